#!/usr/bin/env bash
# Every test against the program linked fully static, as the release preset
# links it: the whole-program tests then run that binary.
set -euo pipefail
CXXFLAGS=-Werror cmake --workflow --preset test-static
