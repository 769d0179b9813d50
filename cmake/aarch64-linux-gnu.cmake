# Cross build for 64-bit ARM Linux: Clang for aarch64-linux-gnu against Debian's
# cross libraries for that target (its libstdc++, libgcc and C library; Debian's
# GCC for it cannot be installed beside g++-multilib, which the Windows code's
# runner needs). qemu-aarch64 runs the results against that target's C library,
# so that CTest can test them here: for what they print and compute, never for
# how fast.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(FIBONACCI_AARCH64_TRIPLET aarch64-linux-gnu)
set(FIBONACCI_AARCH64_ROOT /usr/${FIBONACCI_AARCH64_TRIPLET})
set(CMAKE_FIND_ROOT_PATH ${FIBONACCI_AARCH64_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(CMAKE_CXX_COMPILER NAMES clang++ REQUIRED)
# GoogleTest's build asks for C as well.
find_program(CMAKE_C_COMPILER NAMES clang REQUIRED)
set(CMAKE_CXX_COMPILER_TARGET ${FIBONACCI_AARCH64_TRIPLET})
set(CMAKE_C_COMPILER_TARGET ${FIBONACCI_AARCH64_TRIPLET})

find_program(FIBONACCI_QEMU_AARCH64 NAMES qemu-aarch64)
if(FIBONACCI_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FIBONACCI_QEMU_AARCH64} -L ${FIBONACCI_AARCH64_ROOT})
endif()
