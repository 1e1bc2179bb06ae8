#!/usr/bin/env bash
# A held key: RUNS runs of kbcycle started at once, against the same runs one
# after another, on a 300-line config. Prints the wall time of each, and
# checks that both took RUNS steps.
#
#   bench/burst.sh [BINARY] [RUNS]    defaults: build/release/kbcycle, 200
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
binary=${1:-$root/build/release/kbcycle}
runs=${2:-200}
[[ -x $binary ]] || { echo "bench/burst.sh: no binary at $binary (cmake --workflow --preset release)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kbcycle-burst.XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 "$root/bench/make_config.py" 300 "$work/pristine.conf"
printf 'us\nde\nfr\n' >"$work/kb_layouts.txt"
cp "$binary" "$work/kbcycle"
names=(us de fr)
expected="    kb_layout = ${names[runs % 3]} # switched by kbcycle"

milliseconds() { echo $(( $(date +%s%N) / 1000000 )); }
check() { # MODE
    grep -qxF "$expected" "$work/inputs.conf" ||
        { echo "bench/burst.sh: $1: the runs did not take $runs steps" >&2; exit 1; }
}

cp "$work/pristine.conf" "$work/inputs.conf"
start=$(milliseconds)
for ((i = 0; i < runs; i++)); do
    "$work/kbcycle"
done
sequential=$(( $(milliseconds) - start ))
check "one after another"

cp "$work/pristine.conf" "$work/inputs.conf"
start=$(milliseconds)
pids=()
for ((i = 0; i < runs; i++)); do
    "$work/kbcycle" &
    pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do
    wait "$pid" || failed=$((failed + 1))
done
burst=$(( $(milliseconds) - start ))
((failed == 0)) || { echo "bench/burst.sh: $failed runs of the burst failed" >&2; exit 1; }
check "at once"

printf '%s runs one after another: %s ms\n%s runs started at once: %s ms\n' \
    "$runs" "$sequential" "$runs" "$burst"
