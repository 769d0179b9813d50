# How fibonacci.cpp is compiled: every build of it that the project measures,
# and the compile options of each target built from it.
#
# The programs exist to show what the optimiser does to plain recursion, so
# each is compiled at exactly its own level whatever the build type: the
# per-config flags that CMake adds (-O3 -DNDEBUG, /O2, /RTC1, ...) are cleared
# for the directory that includes this file, and the level goes last on the
# command line, after anything inherited from CMAKE_CXX_FLAGS.

foreach(config IN ITEMS DEBUG RELEASE RELWITHDEBINFO MINSIZEREL)
  set(CMAKE_CXX_FLAGS_${config} "")
  set(CMAKE_EXE_LINKER_FLAGS_${config} "")
endforeach()

# fibonacci_level(<name> LABEL <label> GNU <flags>... [MSVC <flags>...] [HERE_ONLY] [PROFILED])
#
# One build of fibonacci: its targets are fibonacci_<name> (the whole program),
# fibonacci_function_<name> (the function alone, for the tests and the
# counting harness). LABEL is how the report names it.
# HERE_ONLY: the code is made for the processor that builds it, so that a cross
# build leaves it out; PROFILED: built with the profile of a training run of
# its own instrumented build, natively only, and never as a whole program.
# The build is left out where the compiler has no flags for it.
set(FIBONACCI_FUNCTION_LEVELS "")
macro(fibonacci_level name)
  cmake_parse_arguments(level "HERE_ONLY;PROFILED" "LABEL" "GNU;MSVC" ${ARGN})
  set(FIBONACCI_LEVEL_${name}_GNU ${level_GNU})
  set(FIBONACCI_LEVEL_${name}_MSVC ${level_MSVC})
  set(FIBONACCI_LEVEL_${name}_LABEL "${level_LABEL}")
  set(FIBONACCI_LEVEL_${name}_PROFILED ${level_PROFILED})
  if(MSVC)
    set(level_wanted ${level_MSVC})
  else()
    set(level_wanted ${level_GNU})
  endif()
  if(level_wanted AND NOT ((level_HERE_ONLY OR level_PROFILED) AND CMAKE_CROSSCOMPILING))
    list(APPEND FIBONACCI_FUNCTION_LEVELS ${name})
  endif()
endmacro()

# The programs' two levels, the other levels, then variants of -O2.
fibonacci_level(noopt LABEL -O0 GNU -O0 MSVC /Od)
fibonacci_level(O1 LABEL -O1 GNU -O1)
fibonacci_level(opt LABEL -O2 GNU -O2 MSVC /O2)
fibonacci_level(O3 LABEL -O3 GNU -O3)
fibonacci_level(Os LABEL -Os GNU -Os)
fibonacci_level(march LABEL "-O2 -march=native" GNU -O2 -march=native HERE_ONLY)
fibonacci_level(pgo LABEL "-O2 profile-guided" GNU -O2 PROFILED)

# The training run of a profiled build: the counting harness, once for each n.
list(GET FIBONACCI_TRAINING_N 0 FIBONACCI_TRAINING_FIRST)
list(GET FIBONACCI_TRAINING_N 1 FIBONACCI_TRAINING_LAST)

# Warnings, language level and the build <level> (one of FIBONACCI_FUNCTION_LEVELS, or
# <level>_training, the instrumented build that trains a profiled one) for a target
# built from fibonacci.cpp.
function(fibonacci_compile_options target level)
  string(REGEX REPLACE "_training$" "" base ${level})
  if(MSVC)
    set(family MSVC)
    set(options /W4 /permissive-)
    # One C runtime DLL for every configuration, never the debug one.
    set_target_properties(${target} PROPERTIES MSVC_RUNTIME_LIBRARY MultiThreadedDLL)
    target_compile_definitions(${target} PRIVATE _CRT_SECURE_NO_WARNINGS)
  else()
    set(family GNU)
    # Debug information changes no instruction, and lets a debugger follow the recursion.
    set(options -Wall -Wextra -Wpedantic -g)
  endif()
  if(NOT FIBONACCI_LEVEL_${base}_${family})
    message(FATAL_ERROR "unknown optimisation level '${level}'")
  endif()
  if(MINGW)
    # The C++ runtime goes inside the program: it then needs msvcrt.dll and
    # KERNEL32.dll alone.
    target_link_options(${target} PRIVATE -static-libgcc -static-libstdc++)
  endif()
  target_compile_features(${target} PRIVATE cxx_std_20)
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
  target_compile_options(${target} PRIVATE ${options} ${FIBONACCI_LEVEL_${base}_${family}})
endfunction()

# An object library of fibonacci.cpp at <level>, its main renamed, so that a
# test or a benchmark can link the program's very fibonacci and bring its own main.
function(add_fibonacci_function target level)
  add_library(${target} OBJECT EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/fibonacci.cpp)
  fibonacci_compile_options(${target} ${level})
  target_compile_definitions(${target} PRIVATE main=fibonacci_program_main)
endfunction()

# The profile of a PROFILED level: its instrumented build, linked into the counting
# harness <harness_source> as fibonacci_instrumented_harness_<level>, runs once for each n of the
# training; the profile, made by the target fibonacci_profile_<level>, then goes where
# fibonacci_function_<level> reads it.
function(fibonacci_profile level harness_source)
  set(training fibonacci_function_${level}_training)
  add_fibonacci_function(${training} ${level}_training)
  add_executable(fibonacci_instrumented_harness_${level} EXCLUDE_FROM_ALL ${harness_source})
  target_link_libraries(fibonacci_instrumented_harness_${level} PRIVATE ${training})
  fibonacci_compile_options(fibonacci_instrumented_harness_${level} opt)
  set(run_training $<TARGET_FILE:fibonacci_instrumented_harness_${level}> ${FIBONACCI_TRAINING_FIRST}
                   ${FIBONACCI_TRAINING_LAST})
  set(use_dir ${PROJECT_BINARY_DIR}/CMakeFiles/fibonacci_function_${level}.dir)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # llvm-profdata of the compiler's own LLVM, which reads what its instrumentation writes.
    get_filename_component(compiler ${CMAKE_CXX_COMPILER} REALPATH)
    get_filename_component(llvm_bin ${compiler} DIRECTORY)
    find_program(FIBONACCI_LLVM_PROFDATA llvm-profdata HINTS ${llvm_bin} NO_DEFAULT_PATH)
    if(NOT FIBONACCI_LLVM_PROFDATA)
      find_program(FIBONACCI_LLVM_PROFDATA NAMES llvm-profdata-${CMAKE_CXX_COMPILER_VERSION_MAJOR}
                                                 llvm-profdata)
    endif()
    set(raw ${use_dir}/training.profraw)
    set(profile ${use_dir}/fibonacci.profdata)
    foreach(target IN ITEMS ${training} fibonacci_instrumented_harness_${level})
      target_compile_options(${target} PRIVATE -fprofile-instr-generate)
      target_link_options(${target} PRIVATE -fprofile-instr-generate)
    endforeach()
    add_custom_command(OUTPUT ${profile}
                       COMMAND ${CMAKE_COMMAND} -E env LLVM_PROFILE_FILE=${raw} ${run_training}
                       COMMAND ${FIBONACCI_LLVM_PROFDATA} merge -o ${profile} ${raw}
                       DEPENDS fibonacci_instrumented_harness_${level}
                       COMMENT "Training ${level}: the counting harness, n = ${FIBONACCI_TRAINING_FIRST}..${FIBONACCI_TRAINING_LAST}"
                       VERBATIM)
    set(use -fprofile-instr-use=${profile})
  else()
    # GCC writes the counts beside the instrumented object and reads them beside the one it
    # makes, each named after its object.
    set(written ${PROJECT_BINARY_DIR}/CMakeFiles/${training}.dir/fibonacci.cpp.gcda)
    set(profile ${use_dir}/fibonacci.cpp.gcda)
    foreach(target IN ITEMS ${training} fibonacci_instrumented_harness_${level})
      target_compile_options(${target} PRIVATE -fprofile-generate)
      target_link_options(${target} PRIVATE -fprofile-generate)
    endforeach()
    add_custom_command(OUTPUT ${profile}
                       COMMAND ${CMAKE_COMMAND} -E rm -f ${written}
                       COMMAND ${run_training}
                       COMMAND ${CMAKE_COMMAND} -E copy ${written} ${profile}
                       DEPENDS fibonacci_instrumented_harness_${level}
                       COMMENT "Training ${level}: the counting harness, n = ${FIBONACCI_TRAINING_FIRST}..${FIBONACCI_TRAINING_LAST}"
                       VERBATIM)
    # A missing profile is an error, never a quiet build without one.
    set(use -fprofile-use -Werror=missing-profile)
  endif()
  add_custom_target(fibonacci_profile_${level} DEPENDS ${profile})
  target_compile_options(fibonacci_function_${level} PRIVATE ${use})
  set(FIBONACCI_LEVEL_${level}_PROFILE_FLAGS ${use} PARENT_SCOPE)
  add_dependencies(fibonacci_function_${level} fibonacci_profile_${level})
endfunction()
