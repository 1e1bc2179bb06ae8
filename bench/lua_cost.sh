#!/usr/bin/env bash
# Wall time of whole runs on a Lua config against runs on a line-format
# config of the same size, paired and interleaved so that the load of the
# machine falls on both alike:
#
#   bench/lua_cost.sh                          300 and 1,000,000 lines
#   bench/lua_cost.sh --sizes "300" --runs 400
#   bench/lua_cost.sh --other BINARY           the Lua runs of BINARY beside
#                                              those of the release binary
#
# Each round runs, in turn, the release binary on the line-format config, on
# the Lua config, and (with --other) BINARY on the Lua config, every run
# from a fresh copy of its pristine config (bench/runner.c restores it,
# untimed). Prints a Markdown table of the medians and their ratios.
# Options: --runs N (rounds, default 200 at 300 lines and 40 above),
# --binary PATH (instead of building build/release/kbcycle).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
sizes="300 1000000"
runs=""
other=""
binary=""
while (($# > 0)); do
    case "$1" in
        --sizes) sizes=$2; shift ;;
        --runs) runs=$2; shift ;;
        --other) other=$(realpath "$2"); shift ;;
        --binary) binary=$(realpath "$2"); shift ;;
        -h | --help) sed -n '2,16p' "$0"; exit 0 ;;
        *) echo "bench/lua_cost.sh: unknown argument $1" >&2; exit 2 ;;
    esac
    shift
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kbcycle-lua-cost.XXXXXX")
trap 'rm -rf "$work"' EXIT
note() { printf '%s\n' "$*" >&2; }

if [[ -z $binary ]]; then
    note "building the release binary"
    (cd "$root" && cmake --workflow --preset release) >"$work/build.log" 2>&1 ||
        { cat "$work/build.log" >&2; exit 1; }
    binary="$root/build/release/kbcycle"
fi
cc -O2 -static -o "$work/runner" "$root/bench/runner.c"

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '| Lines | Line format (ms) | Lua (ms) | Lua / line format |%s\n' \
    "${other:+ Other, Lua (ms) | Other / Lua |}"
printf '|---:|---:|---:|---:|%s\n' "${other:+---:|---:|}"
for lines in $sizes; do
    rounds=${runs:-$((lines <= 1000 ? 200 : 40))}
    for kind in line lua other; do
        [[ $kind == other && -z $other ]] && continue
        dir="$work/$kind"
        rm -rf "$dir"
        mkdir -p "$dir"
        name=inputs.conf
        [[ $kind != line ]] && name=inputs.lua
        python3 "$root/bench/make_config.py" "$lines" "$dir/pristine-$name"
        printf 'us\nde\nfr\n' >"$dir/kb_layouts.txt"
        if [[ $kind == other ]]; then cp "$other" "$dir/kbcycle"; else cp "$binary" "$dir/kbcycle"; fi
        : >"$dir/times"
    done
    for ((round = 0; round < rounds; ++round)); do
        for kind in line lua other; do
            [[ $kind == other && -z $other ]] && continue
            dir="$work/$kind"
            name=inputs.conf
            [[ $kind != line ]] && name=inputs.lua
            read -r seconds _ status < <("$work/runner" -r "$dir/pristine-$name" "$dir/$name" -- \
                "$dir/kbcycle" -c "$name")
            ((status == 0)) || { note "bench/lua_cost.sh: $kind run failed with status $status"; exit 1; }
            echo "$seconds" >>"$dir/times"
        done
    done
    line=$(median <"$work/line/times")
    lua=$(median <"$work/lua/times")
    row=$(awk -v l="$line" -v u="$lua" 'BEGIN { printf "%.3f | %.3f | %.3f", l * 1000, u * 1000, u / l }')
    if [[ -n $other ]]; then
        o=$(median <"$work/other/times")
        row+=$(awk -v u="$lua" -v o="$o" 'BEGIN { printf " | %.3f | %.3f", o * 1000, o / u }')
    fi
    printf '| %s | %s |\n' "$lines" "$row"
done
