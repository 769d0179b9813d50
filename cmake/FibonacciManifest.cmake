# The manifest of a tree, fibonacci_tree.json: the compiler, every build of
# fibonacci with its exact flags and the files made from it, the programs, the
# runner of Windows code and the tools that read the binaries. The Python tools
# read this rather than repeat a level, a flag or a path.

function(fibonacci_json_string out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

# "$<TARGET_FILE:target>" quoted where the target exists, else null.
function(fibonacci_json_file out target)
  if(TARGET ${target})
    set(${out} "\"$<TARGET_FILE:${target}>\"" PARENT_SCOPE)
  else()
    set(${out} null PARENT_SCOPE)
  endif()
endfunction()

if(MSVC)
  set(family MSVC)
else()
  set(family GNU)
endif()
set(builds "")
foreach(level IN LISTS FIBONACCI_FUNCTION_LEVELS)
  list(JOIN FIBONACCI_LEVEL_${level}_${family} " " flags)
  if(FIBONACCI_LEVEL_${level}_PROFILE_FLAGS)
    list(JOIN FIBONACCI_LEVEL_${level}_PROFILE_FLAGS " " profile_flags)
    string(APPEND flags " ${profile_flags}")
  endif()
  fibonacci_json_string(flags "${flags}")
  fibonacci_json_string(label "${FIBONACCI_LEVEL_${level}_LABEL}")
  set(program null)
  if(level MATCHES "^(opt|noopt)$")
    set(program "\"fibonacci_${level}\"")
  endif()
  set(training null)
  if(FIBONACCI_LEVEL_${level}_PROFILED)
    set(training "\"the counting harness, fibonacci(${FIBONACCI_TRAINING_FIRST}) to fibonacci(${FIBONACCI_TRAINING_LAST}), one call each\"")
  endif()
  fibonacci_json_file(whole fibonacci_${level})
  fibonacci_json_file(harness fibonacci_anatomy_${level})
  fibonacci_json_file(microbenchmark fibonacci_microbenchmark_${level})
  list(APPEND builds "    {\"name\": \"${level}\", \"label\": ${label}, \"flags\": ${flags}, \"program\": ${program}, \"whole_program\": ${whole}, \"function_target\": \"fibonacci_function_${level}\", \"harness\": ${harness}, \"microbenchmark\": ${microbenchmark}, \"training\": ${training}}")
endforeach()
list(JOIN builds ",\n" builds)

# GNU binutils, whatever the compiler: the readers expect their output (source lines,
# demangled names, PE sections).
if(WIN32)
  find_program(FIBONACCI_OBJDUMP NAMES i686-w64-mingw32-objdump objdump)
  find_program(FIBONACCI_NM NAMES i686-w64-mingw32-nm nm)
else()
  find_program(FIBONACCI_OBJDUMP NAMES objdump)
  find_program(FIBONACCI_NM NAMES nm)
endif()
fibonacci_json_string(compiler_path "${CMAKE_CXX_COMPILER}")
fibonacci_json_string(objdump "${FIBONACCI_OBJDUMP}")
fibonacci_json_string(nm "${FIBONACCI_NM}")
if(FIBONACCI_PE_RUNNER)
  fibonacci_json_string(pe_runner "${FIBONACCI_PE_RUNNER}")
else()
  set(pe_runner null)
endif()
if(WIN32)
  set(platform windows)
else()
  set(platform native)
endif()
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/fibonacci_tree.json CONTENT "{
  \"compiler\": {\"id\": \"${CMAKE_CXX_COMPILER_ID}\", \"version\": \"${CMAKE_CXX_COMPILER_VERSION}\", \"path\": ${compiler_path}},
  \"platform\": \"${platform}\",
  \"source\": \"${PROJECT_SOURCE_DIR}/fibonacci.cpp\",
  \"compile_commands\": \"${PROJECT_BINARY_DIR}/compile_commands.json\",
  \"programs\": {\"opt\": \"$<TARGET_FILE:fibonacci_opt>\", \"noopt\": \"$<TARGET_FILE:fibonacci_noopt>\"},
  \"builds\": [
${builds}
  ],
  \"pe_runner\": ${pe_runner},
  \"objdump\": ${objdump},
  \"nm\": ${nm}
}
")
