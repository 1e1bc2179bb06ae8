#!/usr/bin/env bash
# Each fuzz target runs for a bounded time from its seed corpus; any crash,
# broken property, leak or timeout fails the stage and leaves the input in
# build/fuzz/findings/. The stage takes about as long as five targets of a
# minute each, one per core, would (less with fewer cores; KBCYCLE_FUZZ_SECONDS
# sets that minute by hand), but the time goes where the finds are: the Lua
# target, whose rule has the most shapes, runs the whole stage on half the
# cores, and the four small targets share the other half in turn.
# shellcheck source=.ci/lib.sh
source "$(dirname "$0")/../lib.sh"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

cores=$(nproc)
seconds=${KBCYCLE_FUZZ_SECONDS:-$((cores >= 4 ? 60 : 15 * cores))}
small=(line_format line_reader options clean_path)
targets=("${small[@]}" lua)
# The stage's length as when each target had `seconds` on a core of its own.
parallel=$((cores < ${#targets[@]} ? cores : ${#targets[@]}))
stage=$((seconds * ((${#targets[@]} + parallel - 1) / parallel)))
lua_workers=$((cores / 2 > 0 ? cores / 2 : 1))
small_parallel=$((cores - lua_workers > 0 ? cores - lua_workers : 1))
((small_parallel > ${#small[@]})) && small_parallel=${#small[@]}
small_seconds=$((stage / ((${#small[@]} + small_parallel - 1) / small_parallel)))
export ASAN_OPTIONS=quarantine_size_mb=32:detect_leaks=1
root=$(pwd)
out=$root/build/fuzz/runs
rm -rf "$out" build/fuzz/findings
mkdir -p "$out" build/fuzz/findings

run_target() { # TARGET SECONDS WORKERS
    local target=$1 max_len=4096 dict=() jobs=()
    [[ $target == line_reader ]] && max_len=1024
    # Lua's tokens: byte mutations alone rarely make the shapes the rule tells apart.
    [[ -f fuzz/$target.dict ]] && dict=(-dict="$root/fuzz/$target.dict")
    # With several workers libFuzzer writes each one's log to fuzz-N.log in
    # the working folder, and copies it into its own when the worker ends.
    (($3 > 1)) && jobs=(-jobs="$3" -workers="$3")
    mkdir -p "$out/corpus-$target" "$out/$target"
    (cd "$out/$target" &&
        "$root/build/fuzz/fuzz/fuzz_$target" -max_total_time="$2" -timeout=10 -rss_limit_mb=2048 \
            -max_len="$max_len" -print_final_stats=1 "${dict[@]}" "${jobs[@]}" \
            -artifact_prefix="$root/build/fuzz/findings/$target-" \
            "$out/corpus-$target" "$root/fuzz/corpus/$target" >"$out/$target.log" 2>&1)
}

failed=()
run_target lua "$stage" "$lua_workers" &
lua_pid=$!
running=()
for target in "${small[@]}"; do
    run_target "$target" "$small_seconds" 1 &
    running+=("$!:$target")
    if ((${#running[@]} >= small_parallel)); then
        for entry in "${running[@]}"; do
            wait "${entry%%:*}" || failed+=("${entry#*:}")
        done
        running=()
    fi
done
for entry in "${running[@]}"; do
    wait "${entry%%:*}" || failed+=("${entry#*:}")
done
wait "$lua_pid" || failed+=(lua)

total=0
for target in "${targets[@]}"; do
    # With several workers the log repeats each worker's, its own "Done" line
    # among them.
    runs=$(awk '/^Done [0-9]+ runs/ { sum += $2 } END { print sum + 0 }' "$out/$target.log")
    if [[ $target == lua ]]; then
        echo "fuzz_$target: $runs runs in ${stage}s on $lua_workers workers"
    else
        echo "fuzz_$target: $runs runs in ${small_seconds}s"
    fi
    # A target that never got going has tested nothing.
    if ((runs == 0)) && [[ " ${failed[*]} " != *" $target "* ]]; then
        failed+=("$target")
    fi
    total=$((total + runs))
done
if ((${#failed[@]} > 0)); then
    for target in "${failed[@]}"; do
        echo "=== fuzz_$target found something:" >&2
        grep -E -A20 'ERROR|property broken|Test unit written' "$out/$target.log" | head -60 >&2
    done
    echo "fuzz: findings in ${failed[*]}; inputs in build/fuzz/findings/" >&2
    exit 1
fi
echo "fuzz: ${#targets[@]} targets in ${stage}s, the Lua target on $lua_workers workers, $total runs, 0 findings"
