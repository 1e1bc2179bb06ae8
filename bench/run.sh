#!/usr/bin/env bash
# Whole-process benchmarks of kbcycle against the floor (a static C program
# that reads the config and writes it back, no parsing) and against the two
# scripts a user would write instead, at several config sizes; and, with
# --goals, against the least program that does the job.
#
#   bench/run.sh                 full run; table, raw data and plot to bench/results/
#   bench/run.sh --quick         small sizes, few runs, results to a temporary folder
#   bench/run.sh --goals         each case of the cost of a run, in pairs with its
#                                yardstick; raw data to bench/results/, and the table
#                                between the markers of BENCHMARKS.md rewritten
#   bench/run.sh --goals --quick the same at small sizes and few pairs, BENCHMARKS.md untouched
#   bench/run.sh --goals --baseline  also keeps this run as the "before" column of
#                                later runs (bench/results/goals-baseline.*)
#
# Options: --sizes "300 10000", --runs N (timed runs per command, at least 2),
# --timer auto|hyperfine|loop, --out DIR, --no-install (never call apt-get),
# --no-link (skip the comparison of the ways to link the binary),
# --least FILE (the least program's source; ../shared/least-program.c beside
# the checkout when not given, and skipped with its reason where it is absent).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bench="$root/bench"
sizes="300 10000 100000 1000000"
runs=40
timer=auto
out="$bench/results"
install=yes
link=yes
quick=no
goals=no
baseline=no
least_source="$root/../shared/least-program.c"
least_shown="../shared/least-program.c"
while (($# > 0)); do
    case "$1" in
        --quick) sizes="300 2000" runs=6 link=no out="" quick=yes ;;
        --goals) goals=yes ;;
        --baseline) baseline=yes ;;
        --least) least_source=$2 least_shown=$2; shift ;;
        --sizes) sizes=$2; shift ;;
        --runs) runs=$2; shift ;;
        --timer) timer=$2; shift ;;
        --out) out=$2; shift ;;
        --no-install) install=no ;;
        --no-link) link=no ;;
        -h | --help) sed -n '2,21p' "$0"; exit 0 ;;
        *) echo "bench/run.sh: unknown argument $1" >&2; exit 2 ;;
    esac
    shift
done
if ((runs < 2)); then
    echo "bench/run.sh: --runs must be at least 2" >&2
    exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kbcycle-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
out_is_temporary=no
[[ -n "$out" ]] || out="$work/results" out_is_temporary=yes
mkdir -p "$out"
log="$work/setup.log"
note() { printf '%s\n' "$*" >&2; }

# --- tools -----------------------------------------------------------------
have() { command -v "$1" >/dev/null 2>&1; }
apt_install() {
    [[ $install == yes && $(id -u) == 0 ]] && have apt-get || return 1
    note "installing $*"
    { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@"; } >>"$log" 2>&1
}
# Debian's interpreter, not a wrapper that would add its own start-up time.
python=/usr/bin/python3
[[ -x $python ]] || python=$(command -v python3 || true)
if [[ -z $python ]]; then
    apt_install python3 || { note "bench/run.sh: python3 is needed"; exit 1; }
    python=/usr/bin/python3
fi
have cc || apt_install gcc libc6-dev || { note "bench/run.sh: a C compiler is needed"; exit 1; }
have awk || { note "bench/run.sh: awk is needed"; exit 1; }
# The pairs of --goals are timed by the runner; only the full run needs a
# timer and a plotter.
if [[ $goals == no ]]; then
    if [[ $timer == auto ]]; then
        if have hyperfine || apt_install hyperfine; then timer=hyperfine; else timer=loop; fi
    elif [[ $timer == hyperfine ]] && ! have hyperfine; then
        apt_install hyperfine || { note "bench/run.sh: hyperfine is not available"; exit 1; }
    fi
    plotter=none
    if have gnuplot || apt_install gnuplot-nox; then
        plotter=gnuplot
    elif "$python" -c 'import matplotlib' 2>/dev/null || apt_install python3-matplotlib; then
        plotter=matplotlib
    fi
fi

# --- build -----------------------------------------------------------------
note "building the release binary"
(cd "$root" && cmake --workflow --preset release) >>"$log" 2>&1 || { cat "$log" >&2; exit 1; }
kbcycle="$root/build/release/kbcycle"
cc -O2 -static -o "$work/floor" "$bench/floor.c"
cc -O2 -static -o "$work/runner" "$bench/runner.c"
runner="$work/runner"

machine_info() {
    echo "nproc: $(nproc)"
    echo "cpu: $(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
    echo "kernel: $(uname -sr)"
    echo "temp dir file system: $(df -PT "$work" | awk 'NR == 2 {print $2}') ($(dirname "$work"))"
    echo "compiler: $(c++ --version | head -1)"
}

# --- against the least program (--goals) -------------------------------------
# Each case is a pair of commands run one right after the other, in turns of
# which goes first, so that a slow moment of the machine falls on both; a
# figure is the median over the pairs of the ratio within a pair.
if [[ $goals == yes ]]; then
    if [[ $quick == yes ]]; then
        small=300 large=20000 chain_short=3000 chain_long=30000
        pairs_small=5 pairs_large=5 pairs_chain=5
    else
        small=300 large=1000000 chain_short=30000 chain_long=300000
        pairs_small=201 pairs_large=41 pairs_chain=21
    fi
    note "building the package binary"
    (cd "$root" && cmake --preset package && cmake --build --preset package --target kbcycle) >>"$log" 2>&1 ||
        { tail -20 "$log" >&2; exit 1; }
    package="$root/build/package/kbcycle"
    # Other work on the machine shows in the figures; the load is recorded.
    load_before=$(cut -d' ' -f1 /proc/loadavg)
    if [[ -f $least_source ]]; then
        # Placed as kbcycle is, by cp: the page cache holds a file in the
        # pieces it was written in, and the same bytes start up to 6 % slower
        # as the linker wrote them than as cp copied them (BENCHMARKS.md).
        cc -O2 -static -o "$work/least.built" "$least_source"
        cp "$work/least.built" "$work/least"
        echo "built from $least_shown (cc -O2 -static)" >"$work/least.txt"
    else
        echo "skipped: $least_shown is absent" >"$work/least.txt"
        note "bench/run.sh: the least program is skipped: $least_shown is absent"
    fi

    # A command of a case (a peer): where its config starts from, the file it changes,
    # how many lines it must change, and how it is started.
    declare -A pristine_of target_of changes_of command_of
    peer() { # KEY PRISTINE TARGET CHANGED-LINES COMMAND...
        local key=$1
        pristine_of[$key]=$2 target_of[$key]=$3 changes_of[$key]=$4
        shift 4
        command_of[$key]="$*"
    }
    run_once() { # KEY: prints seconds and peak KiB
        local key=$1 seconds rss status
        # shellcheck disable=SC2086 # the command is split into its words
        read -r seconds rss status < <("$runner" -r "${pristine_of[$key]}" "${target_of[$key]}" -- ${command_of[$key]})
        if [[ $status != 0 ]]; then
            note "bench/run.sh: $key exited with status $status"
            exit 1
        fi
        echo "$seconds $rss"
    }
    # One run of each first: it must change exactly its lines.
    check() { # KEY
        local key=$1 changed
        run_once "$key" >/dev/null
        changed=$(diff "${pristine_of[$key]}" "${target_of[$key]}" | grep -c '^>' || true)
        if [[ $changed != "${changes_of[$key]}" ]]; then
            note "bench/run.sh: $key changed $changed lines, not ${changes_of[$key]}"
            exit 1
        fi
    }
    printf 'case\tlines\tpair\tcommand\tseconds\tmax_rss_kib\n' >"$work/goals.tsv"
    pairs() { # CASE LINES PAIRS KEY-A KEY-B
        local case=$1 lines=$2 count=$3 first=$4 second=$5 i key seconds rss
        check "$first"
        check "$second"
        for ((i = 1; i <= count; i++)); do
            local order=("$first" "$second")
            ((i % 2 == 1)) || order=("$second" "$first")
            for key in "${order[@]}"; do
                read -r seconds rss < <(run_once "$key")
                printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$case" "$lines" "$i" "${key##*/}" "$seconds" "$rss" >>"$work/goals.tsv"
            done
        done
    }
    # A folder with the list and a copy of BINARY (kbcycle finds its files
    # beside itself, as under a key binding).
    folder() { # DIR [BINARY]
        mkdir -p "$1"
        printf 'us\nde\nfr\n' >"$1/kb_layouts.txt"
        cp "${2:-$kbcycle}" "$1/kbcycle"
    }

    for lines in "$small" "$large"; do
        note "  the line format against the least program, $lines lines"
        dir="$work/goals/line-$lines"
        folder "$dir"
        "$python" "$bench/make_config.py" "$lines" "$dir/pristine.conf"
        peer "line-$lines/kbcycle" "$dir/pristine.conf" "$dir/inputs.conf" 1 "$dir/kbcycle"
        if [[ -x $work/least ]]; then
            peer "line-$lines/least" "$dir/pristine.conf" "$dir/least.conf" 1 "$work/least $dir/least.conf"
            pairs line "$lines" "$([[ $lines == "$small" ]] && echo "$pairs_small" || echo "$pairs_large")" \
                "line-$lines/least" "line-$lines/kbcycle"
        fi

        note "  Lua against the line format of the same size, $lines lines"
        dir="$work/goals/lua-$lines"
        folder "$dir"
        "$python" "$bench/make_config.py" "$lines" "$dir/pristine.lua"
        "$python" "$bench/make_config.py" "$lines" "$dir/pristine.conf"
        lua_bytes=$(wc -c <"$dir/pristine.lua") line_bytes=$(wc -c <"$dir/pristine.conf")
        if ((lua_bytes > line_bytes)); then
            "$python" "$bench/make_config.py" "$lines" "$dir/pristine.conf" --bytes "$lua_bytes"
        else
            "$python" "$bench/make_config.py" "$lines" "$dir/pristine.lua" --bytes "$line_bytes"
        fi
        peer "lua-$lines/line" "$dir/pristine.conf" "$dir/inputs.conf" 1 "$dir/kbcycle"
        peer "lua-$lines/lua" "$dir/pristine.lua" "$dir/inputs.lua" 2 "$dir/kbcycle -c inputs.lua"
        pairs lua "$lines" "$([[ $lines == "$small" ]] && echo "$pairs_small" || echo "$pairs_large")" \
            "lua-$lines/line" "lua-$lines/lua"
    done

    note "  a chain of $chain_long variables against $chain_short"
    for definitions in "$chain_short" "$chain_long"; do
        dir="$work/goals/chain-$definitions"
        folder "$dir"
        "$python" "$bench/make_config.py" --chain "$definitions" "$dir/pristine.conf"
        peer "chain/$definitions" "$dir/pristine.conf" "$dir/inputs.conf" 1 "$dir/kbcycle"
    done
    pairs chain "$chain_long" "$pairs_chain" "chain/$chain_short" "chain/$chain_long"

    note "  the package binary against the release binary, $small lines"
    dir="$work/goals/package-$small"
    folder "$dir/release"
    folder "$dir/package" "$package"
    "$python" "$bench/make_config.py" "$small" "$dir/pristine.conf"
    peer "package/release" "$dir/pristine.conf" "$dir/release/inputs.conf" 1 "$dir/release/kbcycle"
    peer "package/package" "$dir/pristine.conf" "$dir/package/inputs.conf" 1 "$dir/package/kbcycle"
    pairs package "$small" "$pairs_small" "package/release" "package/package"

    printf 'lines\tbytes\n' >"$work/goals-sizes.tsv"
    for lines in "$small" "$large"; do
        printf '%s\t%s\n' "$lines" "$(wc -c <"$work/goals/line-$lines/pristine.conf")" >>"$work/goals-sizes.tsv"
    done
    machine="$work/machine.txt"
    {
        machine_info
        echo "commit: $(git -C "$root" describe --always --dirty 2>/dev/null || echo unknown)"
        echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
        echo "load: $load_before before, $(cut -d' ' -f1 /proc/loadavg) after"
        echo "least program: $(cat "$work/least.txt")"
    } >"$machine"
    cp "$work/goals.tsv" "$work/goals-sizes.tsv" "$out/"
    cp "$machine" "$out/goals-machine.txt"
    if [[ $baseline == yes ]]; then
        cp "$work/goals.tsv" "$out/goals-baseline.tsv"
        cp "$work/goals-sizes.tsv" "$out/goals-baseline-sizes.tsv"
        cp "$machine" "$out/goals-baseline.txt"
    fi
    into=()
    [[ $quick == no && $out -ef $bench/results ]] && into=(--into "$root/BENCHMARKS.md")
    "$python" "$bench/summarize.py" --goals "$out" "$machine" "${into[@]}"
    ((${#into[@]} == 0)) || note "the table in BENCHMARKS.md is rewritten"
    [[ $out_is_temporary == yes ]] && note "results were in $out, removed on exit"
    exit 0
fi

# --- configs and the commands ----------------------------------------------
# Every command works on its own copy of the config, restored before each run.
# kbcycle is started by absolute path with its two files beside it, as under
# a key binding.
names=(kbcycle floor sh+awk python3)
command_for() { # NAME DIR
    case "$1" in
        kbcycle) echo "$2/kbcycle" ;;
        floor) echo "$work/floor $2/floor.conf" ;;
        sh+awk) echo "sh $bench/peers/cycle.sh $2/sh.conf $2/kb_layouts.txt" ;;
        python3) echo "$python $bench/peers/cycle.py $2/py.conf $2/kb_layouts.txt" ;;
    esac
}
target_for() { # NAME DIR
    case "$1" in
        kbcycle) echo "$2/inputs.conf" ;;
        floor) echo "$2/floor.conf" ;;
        sh+awk) echo "$2/sh.conf" ;;
        python3) echo "$2/py.conf" ;;
    esac
}

printf 'lines\tbytes\n' >"$work/sizes.tsv"
for lines in $sizes; do
    dir="$work/$lines"
    mkdir -p "$dir"
    "$python" "$bench/make_config.py" "$lines" "$dir/pristine.conf"
    printf 'us\nde\nfr\n' >"$dir/kb_layouts.txt"
    cp "$kbcycle" "$dir/kbcycle"
    printf '%s\t%s\n' "$lines" "$(wc -c <"$dir/pristine.conf")" >>"$work/sizes.tsv"

    # One run of each from the same content: the three cycles must agree byte
    # for byte, the floor must leave the file as it was.
    for name in "${names[@]}"; do
        target=$(target_for "$name" "$dir")
        # shellcheck disable=SC2046 # the command is split into its words
        read -r _ _ status < <("$runner" -r "$dir/pristine.conf" "$target" -- $(command_for "$name" "$dir"))
        if [[ $status != 0 ]]; then
            note "bench/run.sh: $name failed with status $status at $lines lines"
            exit 1
        fi
    done
    cmp -s "$dir/floor.conf" "$dir/pristine.conf" || { note "floor changed the config"; exit 1; }
    grep -qx '    kb_layout = de # switched by kbcycle' "$dir/inputs.conf" ||
        { note "kbcycle did not move us to de at $lines lines"; exit 1; }
    for peer in sh.conf py.conf; do
        cmp "$dir/inputs.conf" "$dir/$peer" || { note "$peer differs from kbcycle's output"; exit 1; }
    done
done
note "outputs agree at every size; timing with $timer, $runs runs per command"

# --- timing ----------------------------------------------------------------
# Commands are interleaved in rounds, so that a slow patch of the machine
# falls on all of them alike.
per_round=$(( runs >= 8 ? 4 : 2 ))
rounds=$(( (runs + per_round - 1) / per_round ))
printf 'command\tlines\tseconds\n' >"$work/times.tsv"
for lines in $sizes; do
    dir="$work/$lines"
    note "  $lines lines"
    for ((round = 1; round <= rounds; round++)); do
        if [[ $timer == hyperfine ]]; then
            args=()
            for name in "${names[@]}"; do
                args+=(--prepare "cp $dir/pristine.conf $(target_for "$name" "$dir")" "$(command_for "$name" "$dir")")
            done
            hyperfine -N --style none --warmup 1 --runs "$per_round" \
                --export-json "$work/round.json" "${args[@]}" >>"$log" 2>&1 ||
                { tail -20 "$log" >&2; exit 1; }
            "$python" - "$work/round.json" "$lines" "${names[@]}" >>"$work/times.tsv" <<'EOF'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
for name, result in zip(sys.argv[3:], results):
    for seconds in result["times"]:
        print(f"{name}\t{sys.argv[2]}\t{seconds:.9f}")
EOF
        else
            for name in "${names[@]}"; do
                target=$(target_for "$name" "$dir")
                cmd=$(command_for "$name" "$dir")
                # shellcheck disable=SC2086 # the command is split into its words
                "$runner" -r "$dir/pristine.conf" "$target" -- $cmd >/dev/null # warm-up
                for ((i = 0; i < per_round; i++)); do
                    # shellcheck disable=SC2086 # the command is split into its words
                    read -r seconds _ _ < <("$runner" -r "$dir/pristine.conf" "$target" -- $cmd)
                    printf '%s\t%s\t%s\n' "$name" "$lines" "$seconds" >>"$work/times.tsv"
                done
            done
        fi
    done
done

# --- peak memory -------------------------------------------------------------
printf 'command\tlines\tmax_rss_kib\n' >"$work/memory.tsv"
for lines in $sizes; do
    dir="$work/$lines"
    for name in "${names[@]}"; do
        for _ in 1 2 3; do
            # shellcheck disable=SC2046 # the command is split into its words
            read -r _ rss _ < <("$runner" -r "$dir/pristine.conf" "$(target_for "$name" "$dir")" -- $(command_for "$name" "$dir"))
            printf '%s\t%s\t%s\n' "$name" "$lines" "$rss" >>"$work/memory.tsv"
        done
    done
done

# --- the ways to link the binary, at the smallest size ----------------------
printf 'link\tseconds\n' >"$work/link.tsv"
if [[ $link == yes ]]; then
    lines=${sizes%% *}
    dir="$work/$lines"
    note "timing the three ways to link kbcycle at $lines lines"
    args=()
    for mode in OFF RUNTIME FULL; do
        if ! cmake -S "$root" -B "$work/build-$mode" -DCMAKE_BUILD_TYPE=Release \
            -DKBCYCLE_STATIC_LINK=$mode >>"$log" 2>&1 ||
            ! cmake --build "$work/build-$mode" --target kbcycle >>"$log" 2>&1; then
            tail -20 "$log" >&2
            exit 1
        fi
        mkdir -p "$dir/$mode"
        cp "$work/build-$mode/kbcycle" "$dir/kb_layouts.txt" "$dir/$mode/"
        args+=(--prepare "cp $dir/pristine.conf $dir/$mode/inputs.conf" "$dir/$mode/kbcycle")
    done
    for ((round = 1; round <= rounds; round++)); do
        if [[ $timer == hyperfine ]]; then
            hyperfine -N --style none --warmup 1 --runs "$per_round" \
                --export-json "$work/round.json" "${args[@]}" >>"$log" 2>&1
            "$python" - "$work/round.json" >>"$work/link.tsv" <<'EOF'
import json, sys
for mode, result in zip(["shared", "static libstdc++/libgcc", "fully static (static-pie)"],
                        json.load(open(sys.argv[1]))["results"]):
    for seconds in result["times"]:
        print(f"{mode}\t{seconds:.9f}")
EOF
        else
            for mode in OFF RUNTIME FULL; do
                label=$(case $mode in OFF) echo shared ;; RUNTIME) echo "static libstdc++/libgcc" ;; FULL) echo "fully static (static-pie)" ;; esac)
                for ((i = 0; i < per_round; i++)); do
                    # shellcheck disable=SC2086 # the command is split into its words
                    read -r seconds _ _ < <("$runner" -r "$dir/pristine.conf" "$dir/$mode/inputs.conf" -- "$dir/$mode/kbcycle")
                    printf '%s\t%s\n' "$label" "$seconds" >>"$work/link.tsv"
                done
            done
        fi
    done
fi

# --- report --------------------------------------------------------------------
machine="$work/machine.txt"
{
    machine_info
    echo "timer: $timer$(have hyperfine && [[ $timer == hyperfine ]] && echo " ($(hyperfine --version))")"
    echo "sh: $(readlink -f "$(command -v sh)"), awk: $(readlink -f "$(command -v awk)"), python: $("$python" --version 2>&1)"
} >"$machine"
cp "$work/times.tsv" "$work/memory.tsv" "$work/sizes.tsv" "$work/link.tsv" "$out/"
"$python" "$bench/summarize.py" "$out" "$machine" | tee "$out/results.md"

case $plotter in
    gnuplot) gnuplot -e "data='$out/medians.tsv'; output='$out/runtime.svg'" "$bench/plot.gp" ;;
    matplotlib) "$python" "$bench/plot.py" "$out/medians.tsv" "$out/runtime.svg" ;;
    none) note "no gnuplot or matplotlib: no plot" ;;
esac
[[ -f "$out/runtime.svg" ]] && note "plot: $out/runtime.svg"
[[ $out_is_temporary == yes ]] && note "results were in $out, removed on exit"
exit 0
