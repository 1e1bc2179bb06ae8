#!/bin/sh
# Runs the release build once on a copy of the examples beside it and shows
# the layout line before and after. Run it again and the layout moves on.
# The checkout is found from this script's own path, so it runs from any
# working directory.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
dir=$top/build/release
if [ ! -x "$dir/kbcycle" ]; then
    echo "no $dir/kbcycle: build it first with: cmake --workflow --preset release" >&2
    exit 1
fi
[ -e "$dir/inputs.conf" ] || cp "$top/examples/inputs.conf" "$top/examples/kb_layouts.txt" "$dir/"
printf 'before: '
grep kb_layout "$dir/inputs.conf"
"$dir/kbcycle"
printf 'after:  '
grep kb_layout "$dir/inputs.conf"
echo 'install: see README, Install'
