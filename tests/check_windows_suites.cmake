# Configures the project with Wine on the PATH but no MinGW-w64 compiler (a view
# of the PATH without them, and no system folders searched) and checks that the
# Windows suites are left out: they need both.
#
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DCXX_COMPILER=... -P check_windows_suites.cmake

include(${SOURCE_DIR}/cmake/FibonacciFacts.cmake)
set(view ${WORK_DIR}/path)
set(tree ${WORK_DIR}/tree)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${view})
string(REPLACE ":" ";" folders "$ENV{PATH}")
foreach(folder IN LISTS folders)
  # Not "[": a bracket would join the list's entries into one.
  file(GLOB programs LIST_DIRECTORIES false ${folder}/[a-zA-Z0-9_.+-]*)
  foreach(program IN LISTS programs)
    get_filename_component(name ${program} NAME)
    if(NOT name MATCHES "^${FIBONACCI_MINGW_TRIPLET}-" AND NOT IS_SYMLINK ${view}/${name})
      file(CREATE_LINK ${program} ${view}/${name} SYMBOLIC)
    endif()
  endforeach()
endforeach()
if(NOT EXISTS ${view}/wine)
  message("skipped: no wine on the PATH, so nothing can switch the Windows suites on")
  return()
endif()

set(ENV{PATH} ${view})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${tree} -G ${GENERATOR}
                        -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring without MinGW-w64 failed")
endif()
load_cache(${tree} READ_WITH_PREFIX "" FIBONACCI_WINE FIBONACCI_WINDOWS_TESTS)
if(NOT FIBONACCI_WINE)
  message(FATAL_ERROR "wine was not found in the view of the PATH: the check checks nothing")
endif()
if(FIBONACCI_WINDOWS_TESTS)
  message(FATAL_ERROR "the Windows suites are on with Wine (${FIBONACCI_WINE}) and no MinGW-w64 compiler")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
