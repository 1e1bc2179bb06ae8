#!/usr/bin/env bash
# The whole-process benchmark at small sizes and few runs, with hyperfine and
# with the plain loop: the three cycles must agree byte for byte and the
# report and plot must come out. The full benchmark does not run here.
# shellcheck source=.ci/lib.sh
source "$(dirname "$0")/../lib.sh"
make_tmp
bash bench/run.sh --quick --out "$tmp/hyperfine"
bash bench/run.sh --quick --timer loop --out "$tmp/loop"
for dir in "$tmp/hyperfine" "$tmp/loop"; do
    grep -q '^| 300 lines: kbcycle / floor' "$dir/results.md"
    test -s "$dir/runtime.svg"
done
