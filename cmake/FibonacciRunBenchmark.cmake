# The run_benchmark target: runs both programs on a terminal, then sums them up
# (tools/run_benchmark.py), with its cache variables. The Windows programs run
# under the toolchain's emulator, Wine. After the runs, callgrind counts each
# program's own work: natively the programs themselves, index by index; for
# Windows each .exe's own fibonacci, its very bytes, run on Linux.

find_package(Python3 COMPONENTS Interpreter)
set(FIBONACCI_RUNS 1 CACHE STRING "How many times run_benchmark runs each program, interleaved")
set(FIBONACCI_JSON ${PROJECT_BINARY_DIR}/run_benchmark.json CACHE FILEPATH
    "Where run_benchmark saves its result as JSON, after every run (none if empty)")
option(FIBONACCI_DETAILS "run_benchmark shows the counts, every index and the provenance above its answer" OFF)
set(run_options --runs ${FIBONACCI_RUNS})
if(FIBONACCI_JSON)
  # The page, run_benchmark.html, goes beside it.
  list(APPEND run_options --json ${FIBONACCI_JSON})
endif()
if(FIBONACCI_DETAILS)
  list(APPEND run_options --details)
endif()
set(run_depends fibonacci_opt fibonacci_noopt)
# The runner of Windows code: for the Windows summary, and natively for the report.
include(${CMAKE_CURRENT_LIST_DIR}/FibonacciPeRunner.cmake)
if(CMAKE_CROSSCOMPILING)
  list(APPEND run_options --emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
  if(WIN32 AND FIBONACCI_PE_RUNNER)
    list(APPEND run_options --counts --pe-runner ${FIBONACCI_PE_RUNNER})
    list(APPEND run_depends fibonacci_pe_runner)
  endif()
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  list(APPEND run_options --counts)
endif()
if(Python3_FOUND AND (NOT CMAKE_CROSSCOMPILING OR CMAKE_CROSSCOMPILING_EMULATOR))
  add_custom_target(run_benchmark
    # It runs in the build folder, not where its user stands: the files it names are named
    # by their absolute paths, which hold from anywhere.
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/run_benchmark.py --absolute-paths
            --compiler "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION} (${CMAKE_CXX_COMPILER})"
            --compile-commands ${PROJECT_BINARY_DIR}/compile_commands.json
            ${run_options}
            $<TARGET_FILE:fibonacci_opt> $<TARGET_FILE:fibonacci_noopt>
    DEPENDS ${run_depends}
    USES_TERMINAL VERBATIM)
endif()
