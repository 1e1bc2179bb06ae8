#!/usr/bin/env bash
# clang-tidy with the checked-in .clang-tidy over src/ (headers through the
# files that include them); any finding fails the stage.
# shellcheck source=.ci/lib.sh
source "$(dirname "$0")/../lib.sh"
cmake --preset tidy >/dev/null
mapfile -t files < <(find src -type f -name '*.cpp' | sort)
log=build/tidy/clang-tidy.log
status=0
printf '%s\n' "${files[@]}" | xargs -P "$(nproc)" -n 1 clang-tidy -p build/tidy --quiet >"$log" 2>&1 ||
    status=1
findings=$(grep -cE '(warning|error): ' "$log" || true)
if ((status != 0 || findings != 0)); then
    grep -E -A3 '(warning|error): ' "$log" >&2 || cat "$log" >&2
    echo "clang-tidy: $findings findings in src/" >&2
    exit 1
fi
echo "clang-tidy: ${#files[@]} files in src, 0 findings"
