# The project's C++ sources, kept to its format (.clang-format) and its static
# checks (.clang-tidy): the format target applies clang-format, the lint tests
# check both.

set(FIBONACCI_LINT_SOURCES
    ${PROJECT_SOURCE_DIR}/fibonacci.cpp
    ${PROJECT_SOURCE_DIR}/counting_harness/fibonacci_counting_harness.cpp
    ${PROJECT_SOURCE_DIR}/windows_code_runner/pe_function_runner.cpp
    ${PROJECT_SOURCE_DIR}/windows_code_runner/code_file.h
    ${PROJECT_SOURCE_DIR}/timing_harness/fibonacci_timing.cpp
    ${PROJECT_SOURCE_DIR}/tests/fibonacci_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/fake_clock.cpp
    ${PROJECT_SOURCE_DIR}/tests/fake_benchmark_windows.cpp
    ${PROJECT_SOURCE_DIR}/tests/calls_out_fixture.cpp
    ${PROJECT_SOURCE_DIR}/tests/wrong_program.cpp)
# Not the GoogleTest file: its framework's headers take minutes to analyse; not the
# Windows fake, which needs windows.h; not a header, which has no compile command of its own.
set(FIBONACCI_TIDY_SOURCES ${FIBONACCI_LINT_SOURCES})
list(REMOVE_ITEM FIBONACCI_TIDY_SOURCES ${PROJECT_SOURCE_DIR}/tests/fibonacci_test.cpp
                                        ${PROJECT_SOURCE_DIR}/tests/fake_benchmark_windows.cpp
                                        ${PROJECT_SOURCE_DIR}/windows_code_runner/code_file.h)

find_program(CLANG_FORMAT clang-format)
find_program(CLANG_TIDY clang-tidy)
if(CLANG_FORMAT AND NOT TARGET format)
  add_custom_target(format COMMAND ${CLANG_FORMAT} -i ${FIBONACCI_LINT_SOURCES}
                    COMMENT "Formatting the sources with clang-format" VERBATIM)
endif()
