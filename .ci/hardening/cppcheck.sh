#!/usr/bin/env bash
# cppcheck over the program, its tests and the fuzz targets; any finding
# fails the stage.
# shellcheck source=.ci/lib.sh
source "$(dirname "$0")/../lib.sh"
cppcheck --enable=warning,performance,portability --std=c++20 --language=c++ \
    --library=googletest --error-exitcode=1 --inline-suppr --quiet \
    -I src -I tests -I fuzz src tests fuzz
count=$(find src tests fuzz -type f \( -name '*.cpp' -o -name '*.h' \) | wc -l)
echo "cppcheck: $count files in src, tests and fuzz, 0 findings"
