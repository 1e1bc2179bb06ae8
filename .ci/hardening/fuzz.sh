#!/usr/bin/env bash
# Each fuzz target runs for a bounded time from its seed corpus; any crash,
# broken property, leak or timeout fails the stage and leaves the input in
# build/fuzz/findings/. About a minute per target, less with fewer cores;
# KBCYCLE_FUZZ_SECONDS sets it by hand.
# shellcheck source=.ci/lib.sh
source "$(dirname "$0")/../lib.sh"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

cores=$(nproc)
seconds=${KBCYCLE_FUZZ_SECONDS:-$((cores >= 4 ? 60 : 15 * cores))}
targets=(line_format line_reader options clean_path lua)
parallel=$((cores < ${#targets[@]} ? cores : ${#targets[@]}))
export ASAN_OPTIONS=quarantine_size_mb=32:detect_leaks=1
out=build/fuzz/runs
rm -rf "$out" build/fuzz/findings
mkdir -p "$out" build/fuzz/findings

run_target() {
    local target=$1 max_len=4096 dict=()
    [[ $target == line_reader ]] && max_len=1024
    # Lua's tokens: byte mutations alone rarely make the shapes the rule tells apart.
    [[ -f fuzz/$target.dict ]] && dict=(-dict="fuzz/$target.dict")
    mkdir -p "$out/corpus-$target"
    "build/fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len="$max_len" -print_final_stats=1 "${dict[@]}" \
        -artifact_prefix="build/fuzz/findings/$target-" \
        "$out/corpus-$target" "fuzz/corpus/$target" >"$out/$target.log" 2>&1
}

failed=()
running=()
for target in "${targets[@]}"; do
    run_target "$target" &
    running+=("$!:$target")
    if ((${#running[@]} >= parallel)); then
        for entry in "${running[@]}"; do
            wait "${entry%%:*}" || failed+=("${entry#*:}")
        done
        running=()
    fi
done
for entry in "${running[@]}"; do
    wait "${entry%%:*}" || failed+=("${entry#*:}")
done

total=0
for target in "${targets[@]}"; do
    runs=$(grep -oE '^Done [0-9]+ runs' "$out/$target.log" | grep -oE '[0-9]+' || echo 0)
    echo "fuzz_$target: $runs runs in ${seconds}s"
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
echo "fuzz: ${#targets[@]} targets, ${seconds}s each, $total runs, 0 findings"
