#!/usr/bin/env bash
# The sources are formatted as .clang-format says.
# shellcheck source=.ci/lib.sh
source "$(dirname "$0")/../lib.sh"
dirs=()
for dir in src tests fuzz bench; do
    [[ -d $dir ]] && dirs+=("$dir")
done
mapfile -t files < <(find "${dirs[@]}" -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
if ! clang-format --dry-run --Werror "${files[@]}"; then
    echo "format: the files above are not formatted; clang-format -i fixes them" >&2
    exit 1
fi
echo "format: ${#files[@]} files in ${dirs[*]}, all formatted"
