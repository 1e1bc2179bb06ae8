#!/usr/bin/env bash
# The whole-process benchmark at small sizes and few runs, with hyperfine and
# with the plain loop: the three cycles must agree byte for byte and the
# report and plot must come out. The full benchmark does not run here.
set -euo pipefail
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
bash bench/run.sh --quick --out "$out/hyperfine"
bash bench/run.sh --quick --timer loop --out "$out/loop"
for dir in "$out/hyperfine" "$out/loop"; do
    grep -q '^| 300 lines: kbcycle / floor' "$dir/results.md"
    test -s "$dir/runtime.svg"
done
