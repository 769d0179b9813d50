set terminal pngcairo size 900,560
set output 'fibonacci_calls.png'
set title 'fibonacci: real calls against n'
set xlabel 'n'
set ylabel 'real calls of fibonacci(n)'
set logscale y
set grid
set key outside bottom center maxrows 6 font ',9'
plot 'fibonacci_calls-0.dat' using 1:2 with linespoints title 'the text, 2 F(n + 1) - 1: gcc -O0/-O1; clang -O0/-O1; mingw -O0/-O1; mingw-clang -O0/-O1', 'fibonacci_calls-1.dat' using 1:2 with linespoints title 'gcc -O2/-O3; mingw -O2/-O3', 'fibonacci_calls-2.dat' using 1:2 with linespoints title 'gcc -Os; clang -O2/-O3/-Os; mingw -Os; mingw-clang -O2/-O3/-Os'
