# GoogleTest: the installed package, or else built here from Debian's googletest
# sources, as the Windows build needs (no GoogleTest is installed for MinGW-w64).

find_package(GTest QUIET)
if(NOT GTest_FOUND)
  set(FIBONACCI_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build when none is installed")
  if(NOT EXISTS ${FIBONACCI_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest not found: install libgtest-dev, or googletest to build it from source")
  endif()
  set(BUILD_GMOCK OFF)
  set(INSTALL_GTEST OFF)
  add_subdirectory(${FIBONACCI_GOOGLETEST_SOURCE} ${CMAKE_CURRENT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  if(NOT TARGET GTest::gtest_main)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
endif()
