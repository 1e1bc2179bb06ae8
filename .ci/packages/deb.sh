#!/usr/bin/env bash
# The Debian package of the package build: lintian (Debian's own checker)
# with no error, warning or informational tag, its metadata, its file list,
# its copyright and changelog, its documents with every link leading to a
# packaged file, its dependencies against the shared libraries the binary
# links, the unpacked program run on a copy of the packaged
# examples, with the shells' own loaders finding the packaged completions,
# and the package installed with apt, run from the command path and removed.
# shellcheck source=.ci/lib.sh
source "$(dirname "$0")/../lib.sh"
build=build/package
rm -f "$build"/kbcycle_*.deb
# The README's command for the package.
cmake --workflow --preset deb
version=$(project_field VERSION "$build")
arch=$(dpkg --print-architecture)
deb=$build/kbcycle_${version}_${arch}.deb
[[ -f $deb ]] || fail "cpack made no $deb"
make_tmp

echo "--- lintian"
# Every tag down to the informational and pedantic ones is shown, and the
# package's overrides (O:) with their reasons (N:). Any error (E:), warning
# (W:) or informational tag (I:) fails. (lintian's own --fail-on would count
# a shown override as a tag, so the lines are read instead; its status still
# tells whether it ran.)
lintian --version
lintian --display-info --pedantic --show-overrides "$deb" >"$tmp/lintian.txt" 2>&1 ||
    { cat "$tmp/lintian.txt" >&2; fail "lintian failed"; }
grep -v '^running with root privileges' "$tmp/lintian.txt" || echo "(no tags)"
! grep -q '^[EWI]: ' "$tmp/lintian.txt" || fail "lintian reported the tags above"

echo "--- metadata"
dpkg-deb -I "$deb"
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == kbcycle ]] || fail "Package is '$(field Package)'"
[[ $(field Version) == "$version" ]] || fail "Version is '$(field Version)', the project's is $version"
[[ $(field Architecture) == "$arch" ]] || fail "Architecture is '$(field Architecture)'"
[[ $(field Section) == utils ]] || fail "Section is '$(field Section)'"
[[ $(field Priority) == optional ]] || fail "Priority is '$(field Priority)'"
homepage=$(project_field HOMEPAGE_URL "$build")
[[ $(field Homepage) == "$homepage" ]] || fail "Homepage is '$(field Homepage)', the project's is '$homepage'"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer '$(field Maintainer)' is not 'name <address>'"
description=$(field Description)
synopsis=${description%%$'\n'*}
[[ -n $synopsis && ${#synopsis} -le 80 ]] || fail "the description's first line is empty or too long: '$synopsis'"
(($(wc -l <<<"$description") > 1)) || fail "the description has no long text"

# The binary links the shared C library; every library it needs must come
# from a package named in Depends, with the version dpkg-shlibdeps found, and
# Depends names nothing else.
check_shared_libc "$build/kbcycle"
depends=$(field Depends)
depended=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//; /^$/d' | LC_ALL=C sort -u)
needed_packages=$(objdump -p "$build/kbcycle" | awk '$1 == "NEEDED" { print $2 }' |
    while read -r library; do
        dpkg -S "*/$library" | head -n 1 | cut -d: -f1
    done | LC_ALL=C sort -u)
[[ $depended == "$needed_packages" ]] ||
    fail "Depends names [$(tr '\n' ' ' <<<"$depended")], the binary's libraries" \
        "come from [$(tr '\n' ' ' <<<"$needed_packages")]"
[[ $depends =~ (^|, )libc6\ \(\>=\ [0-9] ]] || fail "Depends does not name libc6 with a version: $depends"

echo "--- contents"
contents=$(dpkg-deb -c "$deb")
echo "$contents"
# type, owner and path of every entry that is not a directory
entries=$(awk '$1 !~ /^d/ { print $1, $2, $6 }' <<<"$contents" | LC_ALL=C sort -k3)
expected=$(LC_ALL=C sort -k3 <<EOT
-rwxr-xr-x root/root ./usr/bin/kbcycle
-rw-r--r-- root/root ./usr/share/man/man1/kbcycle.1.gz
-rw-r--r-- root/root ./usr/share/bash-completion/completions/kbcycle
-rw-r--r-- root/root ./usr/share/zsh/vendor-completions/_kbcycle
-rw-r--r-- root/root ./usr/share/fish/vendor_completions.d/kbcycle.fish
-rw-r--r-- root/root ./usr/share/doc/kbcycle/README.md.gz
-rw-r--r-- root/root ./usr/share/doc/kbcycle/BENCHMARKS.md.gz
-rw-r--r-- root/root ./usr/share/doc/kbcycle/docs/design.md.gz
-rw-r--r-- root/root ./usr/share/doc/kbcycle/docs/packaging.md.gz
-rw-r--r-- root/root ./usr/share/doc/kbcycle/docs/testing.md.gz
-rw-r--r-- root/root ./usr/share/doc/kbcycle/bench/results/runtime.svg
-rw-r--r-- root/root ./usr/share/doc/kbcycle/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/kbcycle/copyright
-rw-r--r-- root/root ./usr/share/lintian/overrides/kbcycle
-rw-r--r-- root/root ./usr/share/doc/kbcycle/examples/inputs.conf
-rw-r--r-- root/root ./usr/share/doc/kbcycle/examples/kb_layouts.txt
EOT
)
if [[ $entries != "$expected" ]]; then
    diff <(echo "$expected") <(echo "$entries") >&2 || true
    fail "the package's files are not the expected ones"
fi
bad_dirs=$(awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root")' <<<"$contents")
[[ -z $bad_dirs ]] || fail "directories that are not drwxr-xr-x root/root: $bad_dirs"

echo "--- unpacked"
root=$tmp/root
dpkg-deb -x "$deb" "$root"
check_packaged_binary "$root/usr/bin/kbcycle"
check_shared_libc "$root/usr/bin/kbcycle"
check_completions "$root/usr/share" zsh/vendor-completions
check_installed_docs "$root" "$root/usr/share/doc/kbcycle" "$root/usr/share/doc/kbcycle/copyright"
cmp "$root/usr/share/doc/kbcycle/bench/results/runtime.svg" bench/results/runtime.svg
cmp "$root/usr/share/doc/kbcycle/copyright" "$build/packaging/copyright"
cmp <(gzip -dc "$root/usr/share/doc/kbcycle/changelog.gz") "$build/packaging/changelog"
cmp "$root/usr/share/lintian/overrides/kbcycle" packaging/debian/lintian-overrides

check_man_page "$root/usr/share/man/man1/kbcycle.1.gz" "$version"
check_installed_program "$root/usr/bin" "$root/usr/share/doc/kbcycle"

echo "--- installed with apt"
installed_status() { dpkg-query -W -f '${db:Status-Status}' kbcycle 2>/dev/null || true; }
[[ $(installed_status) != installed ]] ||
    fail "kbcycle is installed on this machine already; remove it before this stage"
# Removed again however the stage ends.
# shellcheck disable=SC2064 # the folder is known now
trap "apt-get remove -y -qq kbcycle >/dev/null 2>&1 || true; rm -rf '$tmp'" EXIT
# The README's command. Its dependencies are on every Debian system, so apt
# downloads nothing.
apt_run() { # arguments...
    DEBIAN_FRONTEND=noninteractive apt "$@" >"$tmp/apt.log" 2>&1 ||
        { cat "$tmp/apt.log" >&2; fail "apt $* failed"; }
    grep -Ev 'does not have a stable CLI|^\(Reading database|^$' "$tmp/apt.log" || true
}
apt_run install -y "./$deb"
[[ $(installed_status) == installed ]] || fail "apt did not install $deb"
[[ $(dpkg-query -W -f '${Version}' kbcycle) == "$version" ]] || fail "apt installed another version"
check_shared_libc /usr/bin/kbcycle
check_installed_program /usr/bin /usr/share/doc/kbcycle
check_installed_docs "" /usr/share/doc/kbcycle /usr/share/doc/kbcycle/copyright
apt_run remove -y kbcycle
[[ $(installed_status) != installed ]] || fail "apt did not remove kbcycle"
[[ ! -e /usr/bin/kbcycle && ! -e /usr/share/doc/kbcycle ]] || fail "the removed package left its files"
# shellcheck disable=SC2064
trap "rm -rf '$tmp'" EXIT

# The shells' own loaders find the packaged completions (fish completes only
# a command it finds on PATH).
export XDG_DATA_DIRS=$root/usr/share PATH=$root/usr/bin:$PATH
loaded=$(bash -c 'source /usr/share/bash-completion/bash_completion
    __load_completion kbcycle && complete -p kbcycle')
[[ $loaded == "complete -F _kbcycle kbcycle" ]] || fail "bash-completion did not load the packaged completion: $loaded"
# (fish takes its vendor folders from XDG_DATA_DIRS in its own config files,
# which --no-config would skip)
fish_options=$(fish -c 'complete -C "kbcycle -"' | cut -f1 | LC_ALL=C sort | tr '\n' ' ')
[[ $fish_options == "-c -h -l " ]] || fail "fish did not load the packaged completion: '$fish_options'"
# Debian's zsh reads the folder the package puts its completion in.
zsh -fc 'print -l $fpath' | grep -qx /usr/share/zsh/vendor-completions ||
    fail "zsh does not read /usr/share/zsh/vendor-completions"
echo "package $deb: checked"
