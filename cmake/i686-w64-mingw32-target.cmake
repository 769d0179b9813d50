# What both toolchains of the home platform share: the 32-bit Windows target,
# MinGW-w64's root for headers and libraries, and Wine to run the results, so
# that CTest can test them here.

include(${CMAKE_CURRENT_LIST_DIR}/FibonacciFacts.cmake)

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(FIBONACCI_MINGW_ROOT /usr/${FIBONACCI_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH ${FIBONACCI_MINGW_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(FIBONACCI_WINE NAMES wine)
if(FIBONACCI_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FIBONACCI_WINE})
endif()
