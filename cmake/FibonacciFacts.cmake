# What the project's CMake and its Python tools must agree on, here alone: the
# programs' roles and targets, the home platform's tool names and the ranges of
# n that are measured. The project includes it; the tools run it as a script,
# `cmake -P cmake/FibonacciFacts.cmake`, which prints the facts as JSON.

# The two programs: the optimised one, and the baseline the others are measured against.
set(FIBONACCI_PROGRAM_ROLES opt noopt)
set(FIBONACCI_ROLE_opt optimised)
set(FIBONACCI_ROLE_noopt baseline)

# The home platform: 32-bit Windows, by MinGW-w64; GCC of the posix thread model,
# because GoogleTest needs std::mutex.
set(FIBONACCI_MINGW_TRIPLET i686-w64-mingw32)
set(FIBONACCI_MINGW_CXX ${FIBONACCI_MINGW_TRIPLET}-g++-posix)
set(FIBONACCI_MINGW_CC ${FIBONACCI_MINGW_TRIPLET}-gcc-posix)
set(FIBONACCI_MINGW_OBJDUMP ${FIBONACCI_MINGW_TRIPLET}-objdump)
set(FIBONACCI_MINGW_NM ${FIBONACCI_MINGW_TRIPLET}-nm)

# The ranges of n: the report times n = 24 .. 30 (20 .. 22 in a quick run), counts
# n = 0 .. 27 and annotates one call of fibonacci(20); the runner counts a whole
# program to index 32 and fits each index's time from index 40 on; a Windows
# program's own fibonacci is counted for one call of fibonacci(25); a profiled
# build is trained on n = 0 .. 25.
set(FIBONACCI_TIMED_N 24 30)
set(FIBONACCI_QUICK_TIMED_N 20 22)
set(FIBONACCI_COUNTED_N 0 27)
set(FIBONACCI_ANNOTATED_N 20)
set(FIBONACCI_PROGRAM_COUNTED_LAST 32)
set(FIBONACCI_FITTED_FIRST 40)
set(FIBONACCI_EXE_COUNTED_N 25)
set(FIBONACCI_TRAINING_N 0 25)

# [first, last] of a range as a JSON array.
function(fibonacci_json_range out range)
  list(GET range 0 first)
  list(GET range 1 last)
  set(${out} "[${first}, ${last}]" PARENT_SCOPE)
endfunction()

# The facts as one JSON object, built by string(JSON).
function(fibonacci_facts_json out)
  set(json "{}")
  set(roles "{}")
  foreach(level IN LISTS FIBONACCI_PROGRAM_ROLES)
    string(JSON roles SET "${roles}" ${level} "{}")
    string(JSON roles SET "${roles}" ${level} role "\"${FIBONACCI_ROLE_${level}}\"")
    string(JSON roles SET "${roles}" ${level} target "\"fibonacci_${level}\"")
  endforeach()
  string(JSON json SET "${json}" programs "${roles}")
  set(home "{}")
  foreach(tool IN ITEMS TRIPLET CXX CC OBJDUMP NM)
    string(TOLOWER ${tool} key)
    string(JSON home SET "${home}" ${key} "\"${FIBONACCI_MINGW_${tool}}\"")
  endforeach()
  string(JSON json SET "${json}" home_platform "${home}")
  set(ranges "{}")
  foreach(range IN ITEMS TIMED_N QUICK_TIMED_N COUNTED_N TRAINING_N)
    string(TOLOWER ${range} key)
    fibonacci_json_range(value "${FIBONACCI_${range}}")
    string(JSON ranges SET "${ranges}" ${key} "${value}")
  endforeach()
  string(JSON ranges SET "${ranges}" annotated_n ${FIBONACCI_ANNOTATED_N})
  string(JSON ranges SET "${ranges}" program_counted_last ${FIBONACCI_PROGRAM_COUNTED_LAST})
  string(JSON ranges SET "${ranges}" fitted_first ${FIBONACCI_FITTED_FIRST})
  string(JSON ranges SET "${ranges}" exe_counted_n ${FIBONACCI_EXE_COUNTED_N})
  string(JSON json SET "${json}" ranges "${ranges}")
  set(${out} "${json}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  fibonacci_facts_json(facts)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${facts}")
endif()
