#!/usr/bin/env bash
# Memcheck over the program itself, driven by the whole-program tests: the
# test harness starts every run through the command in KBCYCLE_TEST_WRAPPER
# (tests/test_support.cpp), each run writes its own memcheck log, and a log
# that is not empty fails the stage, leaks included. Then memcheck over the
# library through the unit tests.
#
# Left out: the 200 runs at once (about 56 MB each under memcheck), the two
# watcher tests and the random configs, which test timing and bytes, not
# memory, and take minutes under memcheck.
# shellcheck source=.ci/lib.sh
source "$(dirname "$0")/../lib.sh"
cmake --preset test >/dev/null
cmake --build --preset test >/dev/null

# valgrind.bin itself: Debian's valgrind is a script whose shell complains
# on stderr when the working directory is gone, which one test arranges.
# shellcheck disable=SC2054 # the commas are in one valgrind option
memcheck=(/usr/bin/valgrind.bin -q --tool=memcheck --vgdb=no --error-exitcode=99
    --leak-check=full --errors-for-leak-kinds=definite,indirect)
make_tmp
# Some runs drop to an unprivileged user, who must write its log here too.
logs=$tmp/logs
mkdir -m 1777 "$logs"

KBCYCLE_TEST_WRAPPER="${memcheck[*]} --log-file=$logs/%p.log" \
    build/test/tests/kbcycle_tests --gtest_brief=1 \
    --gtest_filter='Program.*:ProgramFault.*:-Program.Watcher*:ProgramFault.RunsStartedAtOnceEachTakeOneStep:ProgramFault.RandomConfigs*:ProgramFault.AnEditorSavingEveryMillisecond*' \
    >"$tmp/program.log" 2>&1 || {
    cat "$tmp/program.log" >&2
    fail "a whole-program test failed under memcheck"
}
runs=$(find "$logs" -name '*.log' | wc -l)
((runs > 0)) || fail "no run of the program went through memcheck"
mapfile -t reports < <(find "$logs" -name '*.log' -size +0)
if ((${#reports[@]} > 0)); then
    cat "${reports[@]}" >&2
    fail "memcheck reported errors in ${#reports[@]} of $runs program runs"
fi

# The library code, through the unit tests.
"${memcheck[@]}" build/test/tests/kbcycle_tests --gtest_brief=1 \
    --gtest_filter='-Program.*:ProgramFault.*' >"$tmp/unit.log" 2>&1 || {
    cat "$tmp/unit.log" >&2
    fail "memcheck or a unit test failed"
}
if grep -q '^==[0-9]*==' "$tmp/unit.log"; then
    cat "$tmp/unit.log" >&2
    fail "memcheck reported an error in the unit tests"
fi
unit=$(grep -o '[0-9]* tests\? from [0-9]* test suites\? ran' "$tmp/unit.log" | head -1)
echo "memcheck: $runs program runs from the whole-program tests and the unit tests ($unit), 0 errors"
