#!/usr/bin/env bash
# The whole test suite with AddressSanitizer and UndefinedBehaviorSanitizer,
# built by g++ and by clang. The tests pass these options on to the program
# they start, so a report in the program is an exit status no test expects.
# shellcheck source=.ci/lib.sh
source "$(dirname "$0")/../lib.sh"
export ASAN_OPTIONS=exitcode=86:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1
export UBSAN_OPTIONS=exitcode=86:halt_on_error=1:print_stacktrace=1
summary=()
for preset in asan asan-clang; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    ctest --preset "$preset" | tee "build/$preset/ctest.log"
    summary+=("$preset: $(grep -E 'tests passed' "build/$preset/ctest.log")")
done
echo "sanitizers: ${summary[*]}"
