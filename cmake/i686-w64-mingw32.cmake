# Cross build of the 32-bit Windows console programs with MinGW-w64, which
# links against the system C runtime, msvcrt.dll. Wine runs the results, so
# that CTest can test them here.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

# The posix thread model, because GoogleTest needs std::mutex. The programs use
# no thread, so they still import no winpthread: a test checks their imports.
find_program(CMAKE_CXX_COMPILER NAMES i686-w64-mingw32-g++-posix i686-w64-mingw32-g++ REQUIRED)
# GoogleTest's build asks for C as well.
find_program(CMAKE_C_COMPILER NAMES i686-w64-mingw32-gcc-posix i686-w64-mingw32-gcc REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(FIBONACCI_WINE NAMES wine)
if(FIBONACCI_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FIBONACCI_WINE})
endif()
