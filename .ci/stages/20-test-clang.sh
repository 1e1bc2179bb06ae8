#!/usr/bin/env bash
# The same tests built with clang, with warnings as errors.
set -euo pipefail
CXXFLAGS=-Werror cmake --workflow --preset test-clang
