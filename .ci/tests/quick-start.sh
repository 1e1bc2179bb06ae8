#!/usr/bin/env bash
# The README's first command: build the release binary and run it on a copy of
# the examples; run twice, the layout must move on each time. The second run
# starts the demo from another folder, which it must not depend on.
# shellcheck source=.ci/lib.sh
source "$(dirname "$0")/../lib.sh"
cmake --workflow --preset release
rm -f build/release/inputs.conf build/release/kb_layouts.txt
first=$(sh examples/demo.sh)
second=$(cd / && sh "$OLDPWD/examples/demo.sh")
printf '%s\n%s\n' "$first" "$second"
expected="before:     kb_layout = us # switched by kbcycle
after:      kb_layout = de # switched by kbcycle
install: see README, Install
before:     kb_layout = de # switched by kbcycle
after:      kb_layout = fr # switched by kbcycle
install: see README, Install"
if [[ "$first"$'\n'"$second" != "$expected" ]]; then
    echo "quick start did not step through the layouts" >&2
    exit 1
fi
