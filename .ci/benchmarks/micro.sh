#!/usr/bin/env bash
# The microbenchmarks build without warnings and run; one short pass each, as
# a check that they work, not as a measurement.
# shellcheck source=.ci/lib.sh
source "$(dirname "$0")/../lib.sh"
cmake --workflow --preset bench
build/bench/bench/kbcycle_micro_benchmarks --benchmark_min_time=0.001
