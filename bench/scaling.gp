# Plots mireval's wall time and peak memory against the number of sequences and the length.
set terminal pngcairo size 1200,900 noenhanced font ",11"
set output "scaling.png"
set multiplot layout 2,2 title "mireval scaling (see scaling.md for seeds and sets)"
set logscale xy
set grid
set key off
set xlabel "number of sequences"
set ylabel "wall time (s)"
set title "time vs number of sequences"
plot "scaling_count.dat" using 1:2 with linespoints pt 7 lw 2
set ylabel "peak memory (MB)"
set title "peak memory vs number of sequences"
plot "scaling_count.dat" using 1:3 with linespoints pt 7 lw 2
set xlabel "mean sequence length (nt)"
set ylabel "wall time (s)"
set title "time vs length (5 sequences)"
plot "scaling_length.dat" using 1:2 with linespoints pt 7 lw 2
set ylabel "peak memory (MB)"
set title "peak memory vs length (5 sequences)"
plot "scaling_length.dat" using 1:3 with linespoints pt 7 lw 2
unset multiplot
