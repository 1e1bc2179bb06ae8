#!/usr/bin/env bash
# The same tests built with clang, with warnings as errors.
# shellcheck source=.ci/lib.sh
source "$(dirname "$0")/../lib.sh"
cmake --workflow --preset test-clang
