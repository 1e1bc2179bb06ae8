#!/usr/bin/env bash
# `cmake --install` of the release build: the exact file list under a
# temporary prefix, under /usr, and with each distribution family's layout
# (zsh folder, licence, Debian's copyright and changelog), the documents
# with every link leading to an installed file, the installed program run
# on its examples, the man page lint-clean and carrying the project's
# version, shellcheck over the shell scripts, and the shell completions'
# tests.
# shellcheck source=.ci/lib.sh
source "$(dirname "$0")/../lib.sh"
cmake --workflow --preset release
build=build/release
version=$(project_field VERSION)
make_tmp

check_tree() { # root layout (debian, or arch and fedora, which agree)
    local expected layout_files
    if [[ $2 == debian ]]; then
        layout_files="share/doc/kbcycle/changelog
share/doc/kbcycle/copyright
share/lintian/overrides/kbcycle
share/zsh/vendor-completions/_kbcycle"
    else
        layout_files="share/licenses/kbcycle/LICENSE
share/zsh/site-functions/_kbcycle"
    fi
    expected=$(LC_ALL=C sort <<EOT
bin/kbcycle
share/bash-completion/completions/kbcycle
share/doc/kbcycle/BENCHMARKS.md
share/doc/kbcycle/README.md
share/doc/kbcycle/bench/results/runtime.svg
share/doc/kbcycle/docs/design.md
share/doc/kbcycle/docs/packaging.md
share/doc/kbcycle/docs/testing.md
share/doc/kbcycle/examples/inputs.conf
share/doc/kbcycle/examples/kb_layouts.txt
share/fish/vendor_completions.d/kbcycle.fish
share/man/man1/kbcycle.1
$layout_files
EOT
)
    if [[ $(list_files "$1") != "$expected" ]]; then
        diff <(echo "$expected") <(list_files "$1") >&2 || true
        fail "installed files under $1 differ from the expected list"
    fi
    [[ -x $1/bin/kbcycle ]] || fail "$1/bin/kbcycle is not executable"
    cmp "$1/share/doc/kbcycle/bench/results/runtime.svg" bench/results/runtime.svg
    if [[ $2 == debian ]]; then
        check_completions "$1/share" zsh/vendor-completions
        cmp "$1/share/lintian/overrides/kbcycle" packaging/debian/lintian-overrides
        check_debian_documents "$1/share/doc/kbcycle"
        check_installed_docs "$1" "$1/share/doc/kbcycle" "$1/share/doc/kbcycle/copyright"
    else
        check_completions "$1/share" zsh/site-functions
        cmp "$1/share/licenses/kbcycle/LICENSE" LICENSE
        check_installed_docs "$1" "$1/share/doc/kbcycle" "$1/share/licenses/kbcycle/LICENSE"
    fi
}

# Debian's copyright file holds LICENSE's copyright line and permission text
# in its machine-readable form, and Debian's own parser reads the changelog
# as this version's.
check_debian_documents() { # doc-folder
    local copyright=$1/copyright
    head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
        fail "$copyright does not name the machine-readable format"
    grep -qx "Copyright: ${license_holder}" "$copyright" ||
        fail "$copyright does not hold 'Copyright: $license_holder'"
    diff <(sed -n '/^License: Expat$/,$p' "$copyright" | tail -n +2 | sed 's/^ //; s/^\.$//') \
        <(tail -n +5 LICENSE) >&2 ||
        fail "the licence text in $copyright is not LICENSE's"
    local parsed
    parsed=$(dpkg-parsechangelog -l "$1/changelog" -S Version)
    [[ $parsed == "$version" ]] ||
        fail "$1/changelog's newest entry is version '$parsed', not $version"
}
license_holder=$(sed -n 's/^Copyright (c) //p' LICENSE)
[[ -n $license_holder ]] || fail "LICENSE has no 'Copyright (c)' line"

echo "--- install into a temporary prefix"
cmake --install "$build" --prefix "$tmp/prefix"
check_tree "$tmp/prefix" arch
check_installed_program "$tmp/prefix/bin" "$tmp/prefix/share/doc/kbcycle"

echo "--- install under /usr (into a staging folder)"
DESTDIR=$tmp/staging cmake --install "$build" --prefix /usr
check_tree "$tmp/staging/usr" debian

# A package build chooses its family at install time, as CPack does.
for layout in arch fedora debian; do
    echo "--- install under /usr with the $layout layout"
    DESTDIR=$tmp/$layout cmake -DKBCYCLE_INSTALL_LAYOUT=$layout -DCMAKE_INSTALL_PREFIX=/usr \
        -P "$build/cmake_install.cmake" >/dev/null
    check_tree "$tmp/$layout/usr" $layout
done
status=0
cmake -DKBCYCLE_INSTALL_LAYOUT=suse -DCMAKE_INSTALL_PREFIX="$tmp/unknown" \
    -P "$build/cmake_install.cmake" >/dev/null 2>&1 || status=$?
[[ $status != 0 ]] || fail "an unknown layout was installed"

echo "--- man page"
page=$tmp/prefix/share/man/man1/kbcycle.1
check_man_page "$page" "$version"
warnings=$(groff -man -ww -z "$page" 2>&1)
[[ -z $warnings ]] || fail "$warnings"
grep -q "^\.TH KBCYCLE 1 [^ ]* \"kbcycle $version\" " "$page" ||
    fail "the man page's title line does not show version $version"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES ENVIRONMENT EXAMPLES NOTES; do
    grep -qx "\.SH $section" "$page" || fail "the man page has no $section section"
done
# Its options are the program's: those of the usage text, and -h.
usage_options=$("$build/kbcycle" -h 2>&1 | sed -n 's/^  -\([^ ]*\) .*/\1/p'; echo h)
# (the tag lines of the OPTIONS section: the line after each .TP)
page_options=$(awk '/^\.SH/ { in_options = ($0 == ".SH OPTIONS") }
    in_options && tag && match($0, /\\-[a-z]+/) { print substr($0, RSTART + 2, RLENGTH - 2) }
    { tag = in_options && $0 == ".TP" }' "$page")
if [[ $(LC_ALL=C sort <<<"$usage_options") != $(LC_ALL=C sort <<<"$page_options") ]]; then
    fail "the man page's options ($(tr '\n' ' ' <<<"$page_options")) are not" \
        "the program's ($(tr '\n' ' ' <<<"$usage_options"))"
fi
mandoc -Tutf8 "$page" | sed 's/.\x08//g' | sed -n '1,12p'

echo "--- shell scripts and completions"
shellcheck -x completions/kbcycle.bash tests/completions_test.sh packaging/arch/release.sh \
    .ci/run .ci/lib.sh .ci/install-deps.sh .ci/*/*.sh bench/*.sh
KBCYCLE_REQUIRE_SHELLS=1 bash tests/completions_test.sh . "$build/kbcycle"
