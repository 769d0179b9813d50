# What every test of the suite shares, applied once all are added: under Wine,
# one prefix made before any test; everywhere, a share of the machine's
# processors, so that the suite fits whatever machine runs it.
#
# ctest gets the processors of this machine from FIBONACCI_CPUS_FILE (the test
# presets name it); each test takes one, or more where it runs several
# programs at once itself. The count is read at configure time, from the
# processors this process may use (taskset included).

function(fibonacci_processors out)
  execute_process(COMMAND nproc OUTPUT_VARIABLE count OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0 OR NOT count MATCHES "^[0-9]+$")
    cmake_host_system_information(RESULT count QUERY NUMBER_OF_LOGICAL_CORES)
  endif()
  set(${out} ${count} PARENT_SCOPE)
endfunction()

fibonacci_processors(FIBONACCI_PROCESSORS)
set(FIBONACCI_CPUS_FILE ${PROJECT_BINARY_DIR}/cpus.json)
file(WRITE ${FIBONACCI_CPUS_FILE}
     "{\"version\": {\"major\": 1, \"minor\": 0}, \"local\": [{\"cpus\": [{\"id\": \"0\", \"slots\": ${FIBONACCI_PROCESSORS}}]}]}\n")

# How many processors a test that runs a suite of its own may take: half the machine, at most four.
math(EXPR FIBONACCI_NESTED_PROCESSORS "${FIBONACCI_PROCESSORS} / 2")
if(FIBONACCI_NESTED_PROCESSORS LESS 1)
  set(FIBONACCI_NESTED_PROCESSORS 1)
elseif(FIBONACCI_NESTED_PROCESSORS GREATER 4)
  set(FIBONACCI_NESTED_PROCESSORS 4)
endif()

function(fibonacci_finish_test_suite)
  get_property(all_tests DIRECTORY PROPERTY TESTS)
  if(FIBONACCI_WINE AND CMAKE_CROSSCOMPILING_EMULATOR STREQUAL FIBONACCI_WINE)
    # One Wine prefix for the whole suite, made before any test, so that parallel
    # tests do not race to create it; Wine itself says nothing on standard error.
    add_test(NAME wine_prefix COMMAND ${FIBONACCI_WINE} wineboot --init)
    set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine_prefix)
    set_property(TEST ${all_tests} APPEND PROPERTY FIXTURES_REQUIRED wine_prefix)
    list(APPEND all_tests wine_prefix)
    set_property(TEST ${all_tests} APPEND PROPERTY ENVIRONMENT
                 "WINEPREFIX=${CMAKE_CURRENT_BINARY_DIR}/wine" "WINEDEBUG=-all")
  endif()
  foreach(test IN LISTS all_tests)
    get_test_property(${test} RESOURCE_GROUPS groups)
    if(NOT groups)
      set_tests_properties(${test} PROPERTIES RESOURCE_GROUPS "cpus:1")
    endif()
  endforeach()
endfunction()

# A test that cannot run here, shown as skipped with its reason rather than left out unseen.
set(FIBONACCI_SKIP_STATUS 77)
function(fibonacci_skipped_test name reason)
  add_test(NAME ${name} COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/skipped.py "${reason}")
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE ${FIBONACCI_SKIP_STATUS} ${ARGN})
endfunction()

# One entry for each test class of tests/test_<module>.py, tools.<module>.<Class>, labelled
# tools and <module>, so that ctest runs the classes side by side. The classes are read from
# the file, so that a new one is never left out. ARGS go before the class's name; a class
# whose every test skipped (support.main) shows as skipped.
function(fibonacci_python_tests module)
  cmake_parse_arguments(arg "" "TIMEOUT" "ARGS" ${ARGN})
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 300)
  endif()
  set(file ${PROJECT_SOURCE_DIR}/tests/test_${module}.py)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  file(STRINGS ${file} lines REGEX "^class [A-Za-z0-9_]+\\((unittest\\.TestCase|support\\.ToolTestCase)\\):")
  if(NOT lines)
    message(FATAL_ERROR "tests/test_${module}.py holds no test class")
  endif()
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^class ([A-Za-z0-9_]+)\\(.*$" "\\1" class "${line}")
    add_test(NAME tools.${module}.${class} COMMAND ${Python3_EXECUTABLE} ${file} ${arg_ARGS} ${class})
    set_tests_properties(tools.${module}.${class} PROPERTIES LABELS "tools;${module}" TIMEOUT ${arg_TIMEOUT}
                                                             SKIP_RETURN_CODE ${FIBONACCI_SKIP_STATUS})
  endforeach()
endfunction()
