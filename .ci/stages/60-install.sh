#!/usr/bin/env bash
# `cmake --install` of the release build: the exact file list under a
# temporary prefix, the zsh folder under /usr, the man page lint-clean and
# carrying the project's version, and the shell completions' tests.
set -euo pipefail
CXXFLAGS=-Werror cmake --workflow --preset release
build=build/release
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ -n $version ]] || { echo "no project version in $build/CMakeCache.txt" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Prints the files and links under $1, relative to it, sorted.
list_files() {
    (cd "$1" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort)
}

check_tree() { # root expected-zsh-folder
    local expected
    expected=$(LC_ALL=C sort <<EOT
bin/kbcycle
share/bash-completion/completions/kbcycle
share/doc/kbcycle/README.md
share/doc/kbcycle/examples/inputs.conf
share/doc/kbcycle/examples/kb_layouts.txt
share/fish/vendor_completions.d/kbcycle.fish
share/man/man1/kbcycle.1
share/$2/_kbcycle
EOT
)
    if [[ $(list_files "$1") != "$expected" ]]; then
        echo "installed files under $1 differ from the expected list:" >&2
        diff <(echo "$expected") <(list_files "$1") >&2 || true
        exit 1
    fi
    [[ -x $1/bin/kbcycle ]] || { echo "$1/bin/kbcycle is not executable" >&2; exit 1; }
    cmp "$1/share/zsh/${2#zsh/}/_kbcycle" completions/_kbcycle
    cmp "$1/share/doc/kbcycle/README.md" README.md
}

echo "--- install into a temporary prefix"
cmake --install "$build" --prefix "$tmp/prefix"
check_tree "$tmp/prefix" zsh/site-functions
# The installed program runs on the installed examples.
mkdir "$tmp/run"
cp "$tmp/prefix/share/doc/kbcycle/examples/"* "$tmp/run/"
(cd "$tmp/run" && PATH=$tmp/prefix/bin:$PATH kbcycle)
grep -qx '    kb_layout = de # switched by kbcycle' "$tmp/run/inputs.conf"

echo "--- install under /usr (into a staging folder)"
DESTDIR=$tmp/staging cmake --install "$build" --prefix /usr
check_tree "$tmp/staging/usr" zsh/vendor-completions

echo "--- man page"
page=$tmp/prefix/share/man/man1/kbcycle.1
lint=$(mandoc -Tlint -W all "$page" 2>&1) || { echo "$lint" >&2; exit 1; }
[[ -z $lint ]] || { echo "$lint" >&2; exit 1; }
warnings=$(groff -man -ww -z "$page" 2>&1)
[[ -z $warnings ]] || { echo "$warnings" >&2; exit 1; }
grep -q "^\.TH KBCYCLE 1 [^ ]* \"kbcycle $version\" " "$page" || {
    echo "the man page does not show version $version" >&2; exit 1; }
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES ENVIRONMENT EXAMPLES NOTES; do
    grep -qx "\.SH $section" "$page" || { echo "the man page has no $section section" >&2; exit 1; }
done
# Its options are the program's: those of the usage text, and -h.
usage_options=$("$build/kbcycle" -h 2>&1 | sed -n 's/^  -\([^ ]*\) .*/\1/p'; echo h)
# (the tag lines of the OPTIONS section: the line after each .TP)
page_options=$(awk '/^\.SH/ { in_options = ($0 == ".SH OPTIONS") }
    in_options && tag && match($0, /\\-[a-z]+/) { print substr($0, RSTART + 2, RLENGTH - 2) }
    { tag = in_options && $0 == ".TP" }' "$page")
if [[ $(LC_ALL=C sort <<<"$usage_options") != $(LC_ALL=C sort <<<"$page_options") ]]; then
    echo "the man page's options ($(tr '\n' ' ' <<<"$page_options")) are not" \
        "the program's ($(tr '\n' ' ' <<<"$usage_options"))" >&2
    exit 1
fi
mandoc -Tutf8 "$page" | sed 's/.\x08//g' | sed -n '1,12p'

echo "--- completions"
shellcheck completions/kbcycle.bash tests/completions_test.sh .ci/stages/60-install.sh .ci/stages/61-deb.sh
KBCYCLE_REQUIRE_SHELLS=1 bash tests/completions_test.sh . "$build/kbcycle"
