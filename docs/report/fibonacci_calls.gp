set terminal pngcairo size 1000,644
set output 'fibonacci_calls.png'
set title 'fibonacci: real calls against n'
set xlabel 'n'
set ylabel 'real calls of fibonacci(n)'
set logscale y
set grid
set key outside bottom center maxrows 6 font ',8'
plot 'fibonacci_calls-0.dat' using 1:2 with linespoints title 'the text, 2 F(n + 1) - 1: gcc-11 -O0/-O1; gcc-12 -O0/-O1; clang-13 -O0/-O1; clang-14 -O0/-O1; clang-15 -O0; clang-16 -O0; clang-19 -O0; mingw-gcc-12 -O0/-O1; mingw-clang-13 -O0/-O1; mingw-clang-14 -O0/-O1; mingw-clang-15 -O0; mingw-clang-16 -O0; mingw-clang-19 -O0', 'fibonacci_calls-1.dat' using 1:2 with linespoints title 'gcc-11 -O2/-O3/-O2 -march=native/-O2 profile-guided; gcc-12 -O2/-O3/-O2 -march=native/-O2 profile-guided; mingw-gcc-12 -O2/-O3', 'fibonacci_calls-2.dat' using 1:2 with linespoints title 'gcc-11 -Os; gcc-12 -Os; clang-13 -O2/-O3/-Os/-O2 -march=native/-O2 profile-guided; clang-14 -O2/-O3/-Os/-O2 -march=native/-O2 profile-guided; clang-15 -O1/-O2/-O3/-Os/-O2 -march=native/-O2 profile-guided; clang-16 -O1/-O2/-O3/-Os/-O2 -march=native/-O2 profile-guided; clang-19 -O1/-O2/-O3/-Os/-O2 -march=native/-O2 profile-guided; mingw-gcc-12 -Os; mingw-clang-13 -O2/-O3/-Os; mingw-clang-14 -O2/-O3/-Os; mingw-clang-15 -O1/-O2/-O3/-Os; mingw-clang-16 -O1/-O2/-O3/-Os; mingw-clang-19 -O1/-O2/-O3/-Os'
