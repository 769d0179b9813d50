# How the benchmark is compiled at its two optimisation levels.
#
# The programs exist to show what the optimiser does to plain recursion, so each
# is compiled at exactly its own level whatever the build type: the per-config
# flags that CMake adds (-O3 -DNDEBUG, /O2, /RTC1, ...) are cleared for the
# directory that includes this file, and the level goes last on the command
# line, after anything inherited from CMAKE_CXX_FLAGS.

foreach(config IN ITEMS DEBUG RELEASE RELWITHDEBINFO MINSIZEREL)
  set(CMAKE_CXX_FLAGS_${config} "")
  set(CMAKE_EXE_LINKER_FLAGS_${config} "")
endforeach()

set(FIBONACCI_LEVEL_opt_GNU -O2)
set(FIBONACCI_LEVEL_noopt_GNU -O0)
set(FIBONACCI_LEVEL_opt_MSVC /O2)
set(FIBONACCI_LEVEL_noopt_MSVC /Od)
# The other levels, for measuring the function alone (never a program).
set(FIBONACCI_LEVEL_O1_GNU -O1)
set(FIBONACCI_LEVEL_O3_GNU -O3)
set(FIBONACCI_LEVEL_Os_GNU -Os)

# The levels at which fibonacci is built for measuring it, in order of the flags.
if(MSVC)
  set(FIBONACCI_FUNCTION_LEVELS noopt opt)
else()
  set(FIBONACCI_FUNCTION_LEVELS noopt O1 opt O3 Os)
endif()

# Warnings, language level and the optimisation level <level> (opt or noopt)
# for a target built from fibonacci.cpp.
function(fibonacci_compile_options target level)
  if(MSVC)
    set(family MSVC)
    set(options /W4 /permissive-)
    # One C runtime DLL for every configuration, never the debug one.
    set_target_properties(${target} PROPERTIES MSVC_RUNTIME_LIBRARY MultiThreadedDLL)
    target_compile_definitions(${target} PRIVATE _CRT_SECURE_NO_WARNINGS)
  else()
    set(family GNU)
    # Debug information changes no instruction, and lets a debugger follow the recursion.
    set(options -Wall -Wextra -Wpedantic -g)
  endif()
  if(NOT DEFINED FIBONACCI_LEVEL_${level}_${family})
    message(FATAL_ERROR "unknown optimisation level '${level}'")
  endif()
  if(MINGW)
    # The C++ runtime goes inside the program: it then needs msvcrt.dll and
    # KERNEL32.dll alone.
    target_link_options(${target} PRIVATE -static-libgcc -static-libstdc++)
  endif()
  target_compile_features(${target} PRIVATE cxx_std_20)
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
  target_compile_options(${target} PRIVATE ${options} ${FIBONACCI_LEVEL_${level}_${family}})
endfunction()

# An object library of fibonacci.cpp at <level>, its main renamed, so that a
# test or a benchmark can link the program's very fibonacci and bring its own main.
function(add_fibonacci_function target level)
  add_library(${target} OBJECT EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/fibonacci.cpp)
  fibonacci_compile_options(${target} ${level})
  target_compile_definitions(${target} PRIVATE main=fibonacci_program_main)
endfunction()
