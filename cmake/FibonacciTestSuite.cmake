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
