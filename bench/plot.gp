# Median run time against config size, log-log, for all four commands.
#   gnuplot -e "data='medians.tsv'; output='runtime.svg'" plot.gp
set terminal svg size 760,500 dynamic font "sans,12" background rgb "white"
set output output
set datafile separator "\t"
set key top left autotitle columnhead
set logscale xy
set format x "10^{%L}"
set xlabel "config size (bytes)"
set ylabel "median wall time per run (ms)"
set title "kbcycle against the floor and two scripts"
set grid xtics ytics mxtics mytics
plot for [col=3:6] data using 2:(column(col) * 1000) with linespoints lw 2 pt 7 title columnhead(col)
