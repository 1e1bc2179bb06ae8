#!/usr/bin/env bash
# The RPM of the package build (CPack's RPM generator, Debian's rpm package):
# rpmlint with no error, its metadata, rpm's own requirements for the shared
# libraries the binary links, its file list with modes and the licence flag
# against Fedora's places, its changelog, its documents with every link
# leading to a packaged file, and the unpacked program run on a copy of the
# packaged examples.
# shellcheck source=.ci/lib.sh
source "$(dirname "$0")/../lib.sh"
build=build/package
rm -f "$build"/kbcycle-*.rpm
# The README's command for the package.
cmake --workflow --preset rpm
version=$(project_field VERSION "$build")
homepage=$(project_field HOMEPAGE_URL "$build")
rpms=("$build"/kbcycle-"$version"-*.rpm)
if ((${#rpms[@]} != 1)) || [[ ! -f ${rpms[0]} ]]; then
    fail "cpack made no single RPM: ${rpms[*]}"
fi
package=${rpms[0]}
make_tmp

echo "--- rpmlint"
# The settings file filters the findings that are right for this package,
# each with its reason; rpmlint's status is non-zero on any other error.
status=0
rpmlint -c packaging/rpm/rpmlint.toml "$package" >"$tmp/rpmlint.txt" 2>&1 || status=$?
cat "$tmp/rpmlint.txt"
((status == 0)) || fail "rpmlint reported errors (status $status)"
grep -Eq '^ *1 packages and 0 specfiles checked; 0 errors,' "$tmp/rpmlint.txt" ||
    fail "rpmlint did not check the package"

echo "--- metadata"
rpm -qip "$package"
query() { rpm -qp --qf "$1" "$package"; }
[[ $(query '%{NAME}') == kbcycle ]] || fail "Name is '$(query '%{NAME}')'"
[[ $(query '%{VERSION}') == "$version" ]] || fail "Version is '$(query '%{VERSION}')', the project's is $version"
[[ $(query '%{LICENSE}') == MIT ]] || fail "License is '$(query '%{LICENSE}')'"
head -n 1 LICENSE | grep -qx 'MIT License' || fail "LICENSE is not the MIT licence the package declares"
[[ $(query '%{URL}') == "$homepage" ]] || fail "URL is '$(query '%{URL}')', the project's is $homepage"
summary=$(query '%{SUMMARY}')
[[ $summary =~ ^[A-Z] && ${#summary} -le 80 ]] || fail "the summary is not capitalised or too long: '$summary'"
query '%{DESCRIPTION}' | grep -q 'kb_layout' || fail "the description is not kbcycle's: $(query '%{DESCRIPTION}')"
[[ $(query '%{PREFIXES}') == "(none)" ]] || fail "the package is relocatable: $(query '%{PREFIXES}')"
# rpm requires each shared library the binary links, by its soname, and
# nothing else but the loader's hash style and rpm's own features.
check_shared_libc "$build/kbcycle"
rpm -qp --requires "$package"
required=$(rpm -qp --requires "$package" | sed -n 's/^\([^ (]*\.so\.[0-9]*\)(.*/\1/p' | LC_ALL=C sort -u)
needed=$(readelf -d "$build/kbcycle" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' | LC_ALL=C sort -u)
[[ $required == "$needed" ]] ||
    fail "the package requires [$(tr '\n' ' ' <<<"$required")], the binary links [$(tr '\n' ' ' <<<"$needed")]"
others=$(rpm -qp --requires "$package" | grep -Ev '^rpmlib\(|^rtld\(GNU_HASH\)$|^[^ (]+\.so\.[0-9]+\(' || true)
[[ -z $others ]] || fail "the package also requires: $others"

echo "--- changelog"
rpm -qp --changelog "$package"
rpm -qp --changelog "$package" | head -n 1 | grep -Eq "^\* [A-Z][a-z]{2} [A-Z][a-z]{2} [0-9]{2} [0-9]{4} .+ <.+> - $version-$(query '%{RELEASE}')$" ||
    fail "the changelog's newest entry is not for $version-$(query '%{RELEASE}')"

echo "--- contents"
# The places are Fedora's: rpm's own macros for the program, manual and
# licence, and the shells' folders of Fedora's packaging guidelines
# (%{bash_completions_dir} and the others, which Debian's rpm does not define).
rpm -qlp "$package" >"$tmp/files"
cat "$tmp/files"
bindir=$(rpm --eval '%{_bindir}')
mandir=$(rpm --eval '%{_mandir}')
licensedir=$(rpm --eval '%{_defaultlicensedir}')
# rpm links the program's build ID to it, when the binary has one.
build_id=$(readelf -n "$build/kbcycle" | sed -n 's/^ *Build ID: //p')
id_links=""
if [[ -n $build_id ]]; then
    id_links="/usr/lib/.build-id
/usr/lib/.build-id/${build_id:0:2}
/usr/lib/.build-id/${build_id:0:2}/${build_id:2}"
fi
expected=$(sed '/^$/d' <<EOT | LC_ALL=C sort
$bindir/kbcycle
$mandir/man1/kbcycle.1.gz
/usr/share/bash-completion/completions/kbcycle
/usr/share/zsh/site-functions/_kbcycle
/usr/share/fish/vendor_completions.d/kbcycle.fish
$licensedir/kbcycle
$licensedir/kbcycle/LICENSE
/usr/share/doc/kbcycle
/usr/share/doc/kbcycle/README.md
/usr/share/doc/kbcycle/BENCHMARKS.md
/usr/share/doc/kbcycle/docs
/usr/share/doc/kbcycle/docs/design.md
/usr/share/doc/kbcycle/docs/packaging.md
/usr/share/doc/kbcycle/docs/testing.md
/usr/share/doc/kbcycle/bench
/usr/share/doc/kbcycle/bench/results
/usr/share/doc/kbcycle/bench/results/runtime.svg
/usr/share/doc/kbcycle/examples
/usr/share/doc/kbcycle/examples/inputs.conf
/usr/share/doc/kbcycle/examples/kb_layouts.txt
$id_links
EOT
)
if [[ $(LC_ALL=C sort "$tmp/files") != "$expected" ]]; then
    diff <(echo "$expected") <(LC_ALL=C sort "$tmp/files") >&2 || true
    fail "the package's files are not the expected ones"
fi
# Owned by root; folders 0755, the program 0755, every other file 0644
# (Fedora asks 0644 of completions).
bad_modes=$(rpm -qp --qf '[%{FILEMODES:perms} %{FILEUSERNAME}:%{FILEGROUPNAME} %{FILENAMES}\n]' "$package" |
    awk -v program="$bindir/kbcycle" '$2 != "root:root" ||
        !($1 ~ /^d/ ? $1 == "drwxr-xr-x" : $1 ~ /^l/ ? 1 : $3 == program ? $1 == "-rwxr-xr-x" : $1 == "-rw-r--r--")')
[[ -z $bad_modes ]] || fail "entries with the wrong mode or owner: $bad_modes"
[[ $(rpm -qp --licensefiles "$package") == "$licensedir/kbcycle/LICENSE" ]] ||
    fail "the licence file is not marked %license: $(rpm -qp --licensefiles "$package")"

echo "--- unpacked"
root=$tmp/root
mkdir "$root"
bsdtar -xf "$package" -C "$root"
cmp "$root$licensedir/kbcycle/LICENSE" LICENSE
check_completions "$root/usr/share" zsh/site-functions
check_installed_docs "$root" "$root/usr/share/doc/kbcycle" "$root$licensedir/kbcycle/LICENSE"
cmp "$root/usr/share/doc/kbcycle/bench/results/runtime.svg" bench/results/runtime.svg
check_man_page "$root$mandir/man1/kbcycle.1.gz" "$version"
check_packaged_binary "$root$bindir/kbcycle"
check_shared_libc "$root$bindir/kbcycle"
check_installed_program "$root$bindir" "$root/usr/share/doc/kbcycle"
echo "package $package: checked"
