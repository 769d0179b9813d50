# Cross build of the 32-bit Windows console programs with Clang, against
# MinGW-w64's headers, C runtime import libraries (msvcrt.dll), libstdc++ and
# linker: the home platform's second compiler. Wine runs the results.

include(${CMAKE_CURRENT_LIST_DIR}/i686-w64-mingw32-target.cmake)

# MinGW-w64 GCC's own libstdc++, of the posix thread model as the GCC build uses.
file(GLOB mingw_gcc_dirs LIST_DIRECTORIES true /usr/lib/gcc/${FIBONACCI_MINGW_TRIPLET}/*-posix)
if(NOT mingw_gcc_dirs)
  message(FATAL_ERROR "MinGW-w64's GCC libraries not found (Debian: g++-mingw-w64-i686)")
endif()
list(SORT mingw_gcc_dirs COMPARE NATURAL ORDER DESCENDING)
list(GET mingw_gcc_dirs 0 mingw_gcc)

find_program(CMAKE_CXX_COMPILER NAMES clang++ REQUIRED)
find_program(CMAKE_C_COMPILER NAMES clang REQUIRED)
set(CMAKE_CXX_COMPILER_TARGET ${FIBONACCI_MINGW_TRIPLET})
set(CMAKE_C_COMPILER_TARGET ${FIBONACCI_MINGW_TRIPLET})
set(CMAKE_SYSROOT ${FIBONACCI_MINGW_ROOT})
# Clang does not find MinGW's libstdc++ on its own here; nothing of the host's /usr/include.
set(CMAKE_CXX_FLAGS_INIT "-nostdinc++ -isystem ${mingw_gcc}/include/c++ -isystem ${mingw_gcc}/include/c++/${FIBONACCI_MINGW_TRIPLET} -isystem ${mingw_gcc}/include/c++/backward")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=bfd -L${mingw_gcc}")
set(CMAKE_RC_COMPILER ${FIBONACCI_MINGW_TRIPLET}-windres)
set(CMAKE_OBJDUMP /usr/bin/${FIBONACCI_MINGW_OBJDUMP})

