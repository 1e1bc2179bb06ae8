#!/usr/bin/env bash
# The whole-process benchmark at small sizes and few runs, with hyperfine and
# with the plain loop: the three cycles must agree byte for byte and the
# report and plot must come out. Then the cases against the least program
# in their short form: every case must run and come out in the table (the
# least program's rows say why where ../shared is absent). The full
# benchmarks do not run here.
# shellcheck source=.ci/lib.sh
source "$(dirname "$0")/../lib.sh"
make_tmp
bash bench/run.sh --quick --out "$tmp/hyperfine"
bash bench/run.sh --quick --timer loop --out "$tmp/loop"
for dir in "$tmp/hyperfine" "$tmp/loop"; do
    grep -q '^| 300 lines: kbcycle / floor' "$dir/results.md"
    test -s "$dir/runtime.svg"
done
bash bench/run.sh --goals --quick --out "$tmp/goals"
for row in '300-line line-format config' 'peak memory' 'same byte size, 300 lines' \
    'same byte size, 20,000 lines' 'a chain of 30,000' 'the package build'; do
    grep -q "^| [^|]*$row" "$tmp/goals/goals.md"
done
