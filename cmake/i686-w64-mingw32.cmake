# Cross build of the 32-bit Windows console programs with MinGW-w64, which
# links against the system C runtime, msvcrt.dll. Wine runs the results, so
# that CTest can test them here.

include(${CMAKE_CURRENT_LIST_DIR}/i686-w64-mingw32-target.cmake)

# The posix thread model, because GoogleTest needs std::mutex. The programs use
# no thread, so they still import no winpthread: a test checks their imports.
find_program(CMAKE_CXX_COMPILER NAMES ${FIBONACCI_MINGW_CXX} ${FIBONACCI_MINGW_TRIPLET}-g++ REQUIRED)
# GoogleTest's build asks for C as well.
find_program(CMAKE_C_COMPILER NAMES ${FIBONACCI_MINGW_CC} ${FIBONACCI_MINGW_TRIPLET}-gcc REQUIRED)
