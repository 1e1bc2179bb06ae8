#!/bin/sh
# Runs the release build once on a copy of the examples beside it and shows
# the layout line before and after. Run it again and the layout moves on.
set -eu
dir=build/release
[ -e "$dir/inputs.conf" ] || cp examples/inputs.conf examples/kb_layouts.txt "$dir/"
printf 'before: '
grep kb_layout "$dir/inputs.conf"
"$dir/kbcycle"
printf 'after:  '
grep kb_layout "$dir/inputs.conf"
