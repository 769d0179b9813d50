set terminal pngcairo size 900,560
set output 'fibonacci_per_call.png'
set title 'fibonacci: time per call against n'
set xlabel 'n'
set ylabel 'ns per call (median over the rounds)'
set logscale y
set grid
set key outside bottom center maxrows 6 font ',9'
plot 'fibonacci_per_call-0.dat' using 1:2 with linespoints title 'gcc -O0', 'fibonacci_per_call-1.dat' using 1:2 with linespoints title 'gcc -O1', 'fibonacci_per_call-2.dat' using 1:2 with linespoints title 'gcc -O2', 'fibonacci_per_call-3.dat' using 1:2 with linespoints title 'gcc -O3', 'fibonacci_per_call-4.dat' using 1:2 with linespoints title 'gcc -Os', 'fibonacci_per_call-5.dat' using 1:2 with linespoints title 'clang -O0', 'fibonacci_per_call-6.dat' using 1:2 with linespoints title 'clang -O1', 'fibonacci_per_call-7.dat' using 1:2 with linespoints title 'clang -O2/-O3/-Os'
