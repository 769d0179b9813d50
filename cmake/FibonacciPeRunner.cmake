# fibonacci_pe_runner: a small 32-bit Linux program, built with the host's own
# C++ compiler whatever this build's target is, that runs a Windows program's
# fibonacci, the very bytes of its .exe, so that callgrind can count them
# (tools/measure/pe_function.py). It needs a Linux host and 32-bit libraries for the
# host compiler (Debian: g++-multilib); without them FIBONACCI_PE_RUNNER is
# empty and the Windows programs' code is not counted. Beside it, the same way, the
# 32-bit timing harness (timing_harness/fibonacci_timing.cpp), which times that code.

set(FIBONACCI_PE_RUNNER "")
set(FIBONACCI_TIMING_HARNESS_32 "")
if(NOT CMAKE_HOST_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()
find_program(FIBONACCI_HOST_CXX NAMES g++ c++ NO_CMAKE_FIND_ROOT_PATH)
if(NOT FIBONACCI_HOST_CXX)
  return()
endif()
set(code_file_header ${PROJECT_SOURCE_DIR}/windows_code_runner/code_file.h)
set(pe_runner_flags -m32 -O2 -g -std=c++20 -Wall -Wextra -Wpedantic -Werror
                    -I${PROJECT_SOURCE_DIR}/windows_code_runner)
set(pe_runner_source ${PROJECT_SOURCE_DIR}/windows_code_runner/pe_function_runner.cpp)
if(NOT DEFINED CACHE{FIBONACCI_HOST_M32})
  execute_process(COMMAND ${FIBONACCI_HOST_CXX} ${pe_runner_flags} ${pe_runner_source}
                          -o ${PROJECT_BINARY_DIR}/CMakeFiles/pe_runner_probe
                  RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(status EQUAL 0)
    set(found ON)
  else()
    set(found OFF)
    message(STATUS "No 32-bit host C++ compiler (Debian: g++-multilib): the Windows programs' code is not counted")
  endif()
  set(FIBONACCI_HOST_M32 ${found} CACHE INTERNAL "Whether the host C++ compiler builds 32-bit Linux programs")
endif()
if(NOT FIBONACCI_HOST_M32)
  return()
endif()
# target: a 32-bit Linux program built from <source> (relative to the project) into pe_runner/.
function(fibonacci_host_m32 target source what)
  set(output ${PROJECT_BINARY_DIR}/pe_runner/${target})
  set(source ${PROJECT_SOURCE_DIR}/${source})
  add_custom_command(OUTPUT ${output}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/pe_runner
                     COMMAND ${FIBONACCI_HOST_CXX} ${pe_runner_flags} ${source} -o ${output}
                     DEPENDS ${source} ${code_file_header}
                     COMMENT "Building the 32-bit Linux ${what}, ${target}" VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${output})
endfunction()
set(FIBONACCI_PE_RUNNER ${PROJECT_BINARY_DIR}/pe_runner/fibonacci_pe_runner)
fibonacci_host_m32(fibonacci_pe_runner windows_code_runner/pe_function_runner.cpp "runner of Windows code")
set(FIBONACCI_TIMING_HARNESS_32 ${PROJECT_BINARY_DIR}/pe_runner/fibonacci_timing_32)
fibonacci_host_m32(fibonacci_timing_32 timing_harness/fibonacci_timing.cpp "timing harness of Windows code")
