#!/usr/bin/env bash
# Peak memory of one run on the Lua configs that cost the most memory for
# their size, each of about 60 MB (lines under 65,535 bytes), list "a b":
#
#   bench/lua_memory.sh [--binary PATH] [--other PATH] [--megabytes N]
#
# Prints a Markdown table of the peak resident set (/usr/bin/time's %M) as
# a multiple of the file's size, for the release binary (built unless
# --binary names one) and, with --other, for a second binary beside it.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
binary=""
other=""
megabytes=60
while (($# > 0)); do
    case "$1" in
        --binary) binary=$(realpath "$2"); shift ;;
        --other) other=$(realpath "$2"); shift ;;
        --megabytes) megabytes=$2; shift ;;
        -h | --help) sed -n '2,10p' "$0"; exit 0 ;;
        *) echo "lua_memory.sh: unknown option $1" >&2; exit 2 ;;
    esac
    shift
done
if [[ -z $binary ]]; then
    cmake --preset release -S "$root" >/dev/null
    cmake --build "$root/build/release" --target kbcycle >/dev/null
    binary=$root/build/release/kbcycle
fi
[[ -x /usr/bin/time ]] || { echo "lua_memory.sh: needs /usr/bin/time (package time)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Each side runs from a folder of its own, the way a key binding runs it:
# the binary beside its list, the config named relative to that folder.
for side in this other; do
    mkdir "$work/$side"
    printf 'a\nb\n' >"$work/$side/kb_layouts.txt"
done
cp "$binary" "$work/this/kbcycle"
[[ -n $other ]] && cp "$other" "$work/other/kbcycle"

# name|head|repeated piece (the backquotes are Markdown, for the table)
# shellcheck disable=SC2016
shapes=(
    'back-to-back settings, `kb_layout="a"kb_layout="a"…`||kb_layout="a"'
    'table fields, `t={kb_layout="a",…}`|t={|kb_layout="a",'
    'fields the parse places, `t={a=b,kb_layout="a",…}`|local m="a"kb_layout=m t={|a=b,kb_layout="a",'
    'one variable for every setting, `kb_layout=m kb_layout=m …`|local m="a"|kb_layout=m '
    'a variable for each setting, `local v1="a"kb_layout=v1 …`|local m="a"kb_layout=m |local vN="a"kb_layout=vN '
    'a name for each setting that no line binds, `kb_layout=v1 kb_layout=v2 …`, refused||kb_layout=vN '
    'a global for each setting, `v1="a"kb_layout=v1 …`|local m="a"kb_layout=m |vN="a"kb_layout=vN '
    'blocks, `do end do end …`|local m="a"kb_layout=m |do end '
    'nesting, 190 tables and 190 `do` blocks deep, repeated|local m="a"kb_layout=m |NEST'
    'strings, `x={"a","a",…}`|local m="a"kb_layout=m x={|"a",'
    'requires, `require"m"require"m"…`, refused|kb_layout=1 |require"m"'
)

make_shape() {  # head piece path
    python3 - "$1" "$2" "$3" "$megabytes" <<'PY'
import sys
head, piece, path, megabytes = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
size = megabytes * 1000 * 1000
if piece == "NEST":
    piece = "t=" + "{" * 190 + "}" * 190 + " " + "do " * 190 + "end " * 190
closing = "}" if head.endswith("{") else ""
parts, total, line, n = [head], len(head), 0, 0
while total + len(piece) + len(closing) + 12 < size:
    text = piece.replace("vN", "v%d" % n)
    n += 1
    parts.append(text)
    total += len(text)
    line += len(text)
    if line > 60000 and not closing:
        parts.append("\n")
        total += 1
        line = 0
parts.append(closing + "\n")
with open(path, "w") as out:
    out.write("".join(parts))
PY
}

peak() {  # side
    cp "$work/shape.lua" "$work/$1/desk.lua"
    # The status too: a shape that fails early would measure nothing.
    (cd "$work/$1" && /usr/bin/time -f '%M %x' ./kbcycle -c desk.lua 2>&1 >/dev/null | tail -1)
}

header="| Shape | this build |"
rule="|---|---:|"
if [[ -n $other ]]; then
    header="| Shape | other build | this build |"
    rule="|---|---:|---:|"
fi
echo "$header"
echo "$rule"
for shape in "${shapes[@]}"; do
    IFS='|' read -r name head piece <<<"$shape"
    make_shape "$head" "$piece" "$work/shape.lua"
    kib=$(($(stat -c %s "$work/shape.lua") / 1024))
    row="| $name |"
    for side in other this; do
        [[ $side == other && -z $other ]] && continue
        read -r kilobytes status <<<"$(peak "$side")"
        row+=" $(awk -v p="$kilobytes" -v k="$kib" 'BEGIN { printf "%.2f", p / k }')"
        ((status == 0)) || row+=" (status $status)"
        row+=" |"
    done
    echo "$row"
done
