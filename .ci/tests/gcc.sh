#!/usr/bin/env bash
# The README's test command, with warnings as errors.
# shellcheck source=.ci/lib.sh
source "$(dirname "$0")/../lib.sh"
cmake --workflow --preset test
