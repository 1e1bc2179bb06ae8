#!/usr/bin/env bash
# Every test against the program linked fully static, as the release preset
# links it: the whole-program tests then run that binary.
# shellcheck source=.ci/lib.sh
source "$(dirname "$0")/../lib.sh"
cmake --workflow --preset test-static
