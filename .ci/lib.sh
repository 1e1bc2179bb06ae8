# shellcheck shell=bash
# Sourced by .ci/run and by every stage: strict shell settings, the top of
# the tree as the working directory, the build settings of CI, and the
# helpers that more than one stage needs.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# Compiler warnings are errors in every build a stage makes, whether CI or a
# developer runs it: each preset reads this on every configure
# (CMakePresets.json), so a reused build folder cannot lose it.
export KBCYCLE_WERROR=${KBCYCLE_WERROR:-ON}

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Sets tmp to a fresh folder, removed when the stage ends. Other users may
# pass through it, for the stages that run something unprivileged.
make_tmp() {
    tmp=$(mktemp -d)
    # shellcheck disable=SC2064 # the folder is known now
    trap "rm -rf '$tmp'" EXIT
    chmod 755 "$tmp"
}

# project_field NAME [BUILD]: the project's NAME (VERSION, HOMEPAGE_URL) as
# the cache of a build folder holds it (build/release by default).
project_field() {
    local value cache=${2:-build/release}/CMakeCache.txt
    value=$(sed -n "s/^CMAKE_PROJECT_$1:STATIC=//p" "$cache")
    [[ -n $value ]] || fail "no project $1 in $cache"
    echo "$value"
}

# Prints the files and links under $1, relative to it, sorted.
list_files() {
    (cd "$1" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort)
}

# check_man_page PAGE VERSION: the page (plain or gzipped) is lint-clean and
# shows the project's version.
check_man_page() {
    local lint
    lint=$(mandoc -Tlint -W all "$1" 2>&1) || fail "$lint"
    [[ -z $lint ]] || fail "$lint"
    mandoc -Tutf8 "$1" | sed 's/.\x08//g' | grep -q "^kbcycle $2[[:space:]]" ||
        fail "the man page $1 does not show version $2"
}

# check_completions SHARE ZSH_FOLDER: the three completions under a share
# folder, zsh's in the folder given, are the checked-in ones.
check_completions() {
    cmp "$1/bash-completion/completions/kbcycle" completions/kbcycle.bash
    cmp "$1/$2/_kbcycle" completions/_kbcycle
    cmp "$1/fish/vendor_completions.d/kbcycle.fish" completions/kbcycle.fish
}

# check_packaged_binary FILE: stripped, without the .comment section that
# holds the compilers' version strings.
check_packaged_binary() {
    file "$1" | grep -q ', stripped' || fail "the packaged binary $1 is not stripped"
    ! readelf -S "$1" | grep -q '\.comment' || fail "the packaged binary $1 keeps its .comment section"
}

# check_shared_libc FILE: a distribution's package links the shared C
# library, so that the distribution's updates of it reach the program.
check_shared_libc() {
    readelf -d "$1" | grep -Eq '\(NEEDED\) +Shared library: \[libc\.so\.6\]$' ||
        fail "$1 does not link the shared C library (no NEEDED libc.so.6)"
}

# check_installed_program BIN_FOLDER DOC_FOLDER: the installed program,
# started by its bare name from a folder that holds a copy of the installed
# examples, moves the layout one step a run and keeps every other line; a
# failed cycle ends with status 1, a wrong command line with 2, help with 0.
check_installed_program() {
    local bin=$1 run status layout
    run=$(mktemp -d "$tmp/run.XXXXXX")
    mkdir "$run/examples" "$run/empty"
    cp "$2/examples/"* "$run/examples/"
    [[ $(PATH=$bin:$PATH command -v kbcycle) == "$bin/kbcycle" ]] || fail "kbcycle is not found in $bin"
    installed() { # folder arguments...: the installed kbcycle, run in the folder
        (cd "$1" && shift && PATH=$bin:$PATH kbcycle "$@")
    }
    for layout in de fr us; do
        installed "$run/examples"
        grep -qx "    kb_layout = $layout # switched by kbcycle" "$run/examples/inputs.conf" ||
            fail "the layout line did not move to $layout: $(grep kb_layout "$run/examples/inputs.conf")"
        diff <(grep -v kb_layout examples/inputs.conf) <(grep -v kb_layout "$run/examples/inputs.conf") ||
            fail "a line other than the layout line changed"
    done
    cmp "$run/examples/inputs.conf" examples/inputs.conf
    status=0
    installed "$run/empty" >/dev/null || status=$?
    [[ $status == 1 ]] || fail "a run without its files ended with status $status"
    status=0
    installed "$run/empty" -x 2>/dev/null || status=$?
    [[ $status == 2 ]] || fail "an unknown option ended with status $status"
    installed "$run/empty" -h 2>/dev/null || fail "help did not end with status 0"
}

# The link targets of the markdown on stdin, one per line, in order.
link_targets() {
    grep -o '\]([^)]*)' | sed 's/^](//; s/)$//' || true
}

# check_installed_docs ROOT DOC_FOLDER LICENCE: the README, BENCHMARKS.md
# and docs/*.md are in DOC_FOLDER, plain or gzipped, each as in the checkout
# but for its link targets, and every link leads to an installed file: the
# same name, or the gzipped one, and for the README's link to LICENSE the
# file LICENCE. Absolute targets are taken under ROOT, the installed tree's
# top ("" for the system's own).
check_installed_docs() {
    local root=$1 doc=$2 licence=$3 source installed from to file anchor
    installed_text() { if [[ $installed == *.gz ]]; then gzip -dc "$installed"; else cat "$installed"; fi; }
    for source in README.md BENCHMARKS.md docs/design.md docs/packaging.md docs/testing.md; do
        installed=$doc/$source
        [[ -f $installed ]] || installed+=.gz
        [[ -f $installed ]] || fail "$source is not installed in $doc"
        diff <(sed 's/\]([^)]*)/]()/g' "$source") <(installed_text | sed 's/\]([^)]*)/]()/g') >&2 ||
            fail "$installed differs from $source in more than its link targets"
        while read -r from to; do
            [[ $to != \#* ]] || continue
            anchor=${from#"${from%%#*}"}
            case $to in
                /*) file=$root${to%%#*} ;;
                *) file=$(dirname "$installed")/${to%%#*} ;;
            esac
            [[ -e $file ]] || fail "the link ($to) in $installed leads to no installed file"
            if [[ $source == README.md && $from == LICENSE ]]; then
                [[ $file -ef $licence ]] || fail "the link ($to) in $installed does not lead to the licence $licence"
            elif [[ $to != "$from" && $to != "${from%%#*}.gz$anchor" ]]; then
                fail "the link ($from) of $source is ($to) in $installed"
            fi
        done < <(paste -d ' ' <(link_targets <"$source") <(installed_text | link_targets))
    done
}
