#!/usr/bin/env bash
# Memcheck over the program itself on representative runs of each of its
# paths (success, every kind of error, the restore after a failed write, runs
# at once, an unprivileged user), then over the library through the unit
# tests. Any memcheck error, leak included, fails the stage.
#
# The program is started by valgrind directly, not through the whole-program
# tests: valgrind hands its client the executable's path as argv[0], and the
# program finds its files from argv[0], so a copy of the binary sits in the
# directory of each case's files.
# shellcheck source=.ci/lib.sh
source "$(dirname "$0")/../lib.sh"
cmake --preset test >/dev/null
cmake --build --preset test >/dev/null

# shellcheck disable=SC2054 # the commas are in one valgrind option
vg=(valgrind -q --tool=memcheck --vgdb=no --error-exitcode=99 --leak-check=full
    --errors-for-leak-kinds=definite,indirect)
make_tmp
work=$tmp
dir=$work/bin
mkdir "$dir"
cp build/test/kbcycle "$dir/kbcycle"
prog=$dir/kbcycle
runs=0

# check STATUS STDOUT COMMAND...: runs the command, which starts the program
# under memcheck, and compares its exit status and standard output.
check() {
    local want_status=$1 want_out=$2 out status
    shift 2
    set +e
    out=$("$@" 2>"$work/stderr")
    status=$?
    set -e
    if ((status == 99)) || grep -q '^==[0-9]*==' "$work/stderr"; then
        cat "$work/stderr" >&2
        fail "memcheck reported an error for: $*"
    fi
    [[ $status == "$want_status" ]] || fail "status $status, not $want_status, for: $*"
    [[ $out == "$want_out" ]] || fail "unexpected output for: $*: $out"
    runs=$((runs + 1))
}

same() {
    cmp -s "$1" "$2" || fail "$1 differs from $2"
}

cp examples/inputs.conf examples/kb_layouts.txt "$dir/"
err="Error cycling keyboard layout:"

# Success, twice, with the default files beside the binary.
check 0 "" "${vg[@]}" "$prog"
grep -q '^    kb_layout = de # switched by kbcycle$' "$dir/inputs.conf" || fail "first step"
check 0 "" "${vg[@]}" "$prog"
grep -q '^    kb_layout = fr # switched by kbcycle$' "$dir/inputs.conf" || fail "second step"

# An option path, CR LF, Unicode white space, a comment without a space, the
# compact form, and a symbolic link followed to it.
printf 'a\r\n\tkb_layout\xc2\xa0=  us #x\r\n# kb_layout = us\nkb_layout=us' >"$work/other.conf"
check 0 "" "${vg[@]}" "$prog" -c ../other.conf
printf 'a\n kb_layout = de # x\n# kb_layout = us\nkb_layout = de\n' >"$work/expected"
same "$work/other.conf" "$work/expected"
ln -s ../other.conf "$dir/link.conf"
check 0 "" "${vg[@]}" "$prog" --c=link.conf
[[ -L $dir/link.conf ]] || fail "the link was replaced"

# Help and the three option errors.
check 0 "" "${vg[@]}" "$prog" -h
check 2 "" "${vg[@]}" "$prog" -x
check 2 "" "${vg[@]}" "$prog" -l x -c
check 2 "" "${vg[@]}" "$prog" ---c

# Missing files, an empty list, endless input, a directory.
cp "$dir/inputs.conf" "$work/before"
check 1 "$err open $dir/none.txt: no such file or directory" "${vg[@]}" "$prog" -l none.txt
check 1 "$err open $dir/none.conf: no such file or directory" "${vg[@]}" "$prog" -c none.conf
printf '\n \t\n' >"$dir/empty.txt"
check 1 "$err no layout names in $dir/empty.txt" "${vg[@]}" "$prog" -l empty.txt
ln -s /dev/zero "$dir/zero"
too_long="$err line too long: a line may hold at most 65535 bytes"
check 1 "$too_long" "${vg[@]}" "$prog" -l zero
check 1 "$too_long" "${vg[@]}" "$prog" -c zero
check 1 "$err read $dir: is a directory" "${vg[@]}" "$prog" -c=
same "$dir/inputs.conf" "$work/before"

# The longest line that fits, and one byte more.
{ printf 'kb_layout = us\n'; head -c 65535 /dev/zero | tr '\0' x; printf '\n'; } >"$dir/long.conf"
check 0 "" "${vg[@]}" "$prog" -c long.conf
{ head -c 65536 /dev/zero | tr '\0' x; printf '\n'; } >"$dir/toolong.conf"
check 1 "$too_long" "${vg[@]}" "$prog" -c toolong.conf

# A write that fails part way (file size limit between old and new size):
# the old bytes must be put back.
{ printf 'kb_layout = us\n'; head -c 1000 /dev/zero | tr '\0' '#'; printf '\n'; } >"$dir/limit.conf"
cp "$dir/limit.conf" "$work/limit.before"
printf 'us\nan-unusually-long-layout-name\n' >"$dir/long-names.txt"
check 1 "$err write $dir/limit.conf: file too large" \
    bash -c 'trap "" XFSZ; ulimit -f 1; exec "$@"' - "${vg[@]}" "$prog" -c limit.conf -l long-names.txt
same "$dir/limit.conf" "$work/limit.before"

# Runs at once wait for each other's lock: eight runs, eight steps.
printf 'kb_layout = us\n' >"$dir/many.conf"
pids=()
for i in 1 2 3 4 5 6 7 8; do
    "${vg[@]}" "$prog" -c many.conf >"$work/many.$i.out" 2>&1 &
    pids+=($!)
done
for pid in "${pids[@]}"; do
    wait "$pid" || fail "a run at once failed (memcheck error or cycle error)"
done
for i in 1 2 3 4 5 6 7 8; do
    [[ ! -s $work/many.$i.out ]] || fail "a run at once printed: $(cat "$work/many.$i.out")"
done
runs=$((runs + 8))
printf 'kb_layout = fr\n' >"$work/expected"
same "$dir/many.conf" "$work/expected"

# Permission denied, as an unprivileged user where this runs as root.
chmod 600 "$dir/inputs.conf"
if ((EUID == 0)); then
    chmod 644 "$dir/kb_layouts.txt"
    check 1 "$err open $dir/inputs.conf: permission denied" \
        setpriv --reuid=65534 --regid=65534 --clear-groups "${vg[@]}" "$prog"
fi

# The library code, through the unit tests (the whole-program ones start the
# program as shown above).
"${vg[@]}" build/test/tests/kbcycle_tests --gtest_brief=1 \
    --gtest_filter='-Program.*:ProgramFault.*' >"$work/unit.log" 2>&1 ||
    {
        cat "$work/unit.log" >&2
        fail "memcheck or a unit test failed"
    }
grep -q '^==[0-9]*==' "$work/unit.log" && {
    cat "$work/unit.log" >&2
    fail "memcheck reported an error in the unit tests"
}
unit=$(grep -o '[0-9]* tests\? from [0-9]* test suites\? ran' "$work/unit.log" | head -1)
echo "valgrind: $runs program runs and the unit tests ($unit) under memcheck, 0 errors"
