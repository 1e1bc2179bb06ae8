#!/usr/bin/env bash
# Instructions of one whole run of the release binary, as callgrind counts
# them, on a line-format config and a Lua config of each size, list us de fr.
# Unlike the times of bench/run.sh, the counts do not move with the load of
# the machine, so they show a change of a few per cent.
#
#   bench/callgrind.sh                   300 and 1,000,000 lines
#   bench/callgrind.sh --sizes "300"     other sizes
#   bench/callgrind.sh --binary PATH     that binary instead of the release build
#
# Options: --no-install (never call apt-get). Each run starts in a new
# folder of the same name with a copy of the binary, the list and a fresh
# copy of the config: the line-format config is inputs.conf, found with no
# options as under a key binding; the Lua config is inputs.lua, named with -c.
# The counts move a little with the length of that folder's path, which is
# under $TMPDIR (/tmp when unset): compare runs made with the same one.
# Prints a Markdown table; its last column counts the config's lines that
# the run changed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
sizes="300 1000000"
install=yes
binary=""
while (($# > 0)); do
    case "$1" in
        --sizes) sizes=$2; shift ;;
        --no-install) install=no ;;
        --binary) binary=$(realpath "$2"); shift ;;
        -h | --help) sed -n '2,18p' "$0"; exit 0 ;;
        *) echo "bench/callgrind.sh: unknown argument $1" >&2; exit 2 ;;
    esac
    shift
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kbcycle-callgrind.XXXXXX")
trap 'rm -rf "$work"' EXIT
log="$work/setup.log"
note() { printf '%s\n' "$*" >&2; }
grouped() { sed ':a; s/\B[0-9]\{3\}\>/,&/; ta' <<<"$1"; } # 1234567 -> 1,234,567

if ! command -v valgrind >/dev/null 2>&1; then
    [[ $install == yes && $(id -u) == 0 ]] || { note "bench/callgrind.sh: valgrind is needed"; exit 1; }
    note "installing valgrind"
    { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq valgrind; } >>"$log" 2>&1 ||
        { cat "$log" >&2; exit 1; }
fi

kbcycle=$binary
if [[ -z $kbcycle ]]; then
    note "building the release binary"
    (cd "$root" && cmake --workflow --preset release) >>"$log" 2>&1 || { cat "$log" >&2; exit 1; }
    kbcycle="$root/build/release/kbcycle"
fi

measure() { # FORMAT LINES CONFIG-NAME [OPTION...]
    local format=$1 lines=$2 name=$3
    shift 3
    # One folder for every run: the run walks its paths, so their length
    # shows in the count.
    local dir="$work/run"
    rm -rf "$dir"
    mkdir "$dir"
    python3 "$root/bench/make_config.py" "$lines" "$dir/pristine-$name"
    printf 'us\nde\nfr\n' >"$dir/kb_layouts.txt"
    cp "$kbcycle" "$dir/kbcycle"
    cp "$dir/pristine-$name" "$dir/$name"
    local status=0
    valgrind --tool=callgrind --callgrind-out-file="$dir/callgrind.out" \
        --log-file="$dir/valgrind.log" "$dir/kbcycle" "$@" >/dev/null 2>"$dir/stderr" || status=$?
    if ((status != 0)); then
        note "bench/callgrind.sh: kbcycle exited with status $status on the $format config of $lines lines:"
        cat "$dir/stderr" >&2
        exit 1
    fi
    local collected
    collected=$(sed -n 's/^==[0-9]*== Collected : \([0-9]*\)$/\1/p' "$dir/valgrind.log")
    [[ -n $collected ]] || { note "bench/callgrind.sh: no total in the callgrind log"; cat "$dir/valgrind.log" >&2; exit 1; }
    local changed
    changed=$(diff "$dir/pristine-$name" "$dir/$name" | grep -c '^>' || true)
    printf '| %s | %s | %s | %s | %s |\n' "$format" "$(grouped "$lines")" \
        "$(grouped "$(wc -c <"$dir/pristine-$name")")" "$(grouped "$collected")" "$changed"
}

printf '| Config | Lines | Bytes | Instructions | Lines changed |\n|---|---:|---:|---:|---:|\n'
for lines in $sizes; do
    measure line "$lines" inputs.conf
    measure Lua "$lines" inputs.lua -c inputs.lua
done
