#!/usr/bin/env bash
# The Arch package: packaging/arch/PKGBUILD against the source tarball that
# CPack makes from this commit (version, homepage and checksum), .SRCINFO
# against `makepkg --printsrcinfo`, then makepkg (Debian's package of it) as
# an unprivileged user on that tarball, with check() running the tests, and
# the built package's metadata and file list.
# shellcheck source=.ci/lib.sh
source "$(dirname "$0")/../lib.sh"
recipe=packaging/arch
build=build/release
user=kbcycle-build

cmake --workflow --preset source
version=$(project_field VERSION)
homepage=$(project_field HOMEPAGE_URL)
tarball=$build/kbcycle-$version.tar.gz
[[ -f $tarball ]] || fail "cpack made no $tarball"

# makepkg refuses root: it runs as a user of its own, in a folder it owns.
if ! id -u "$user" >/dev/null 2>&1; then
    useradd --system --user-group --no-create-home --shell /usr/sbin/nologin "$user"
fi
make_tmp
work=$tmp/work
mkdir "$work"
cp "$recipe/PKGBUILD" "$tarball" "$work/"
chown -R "$user:" "$work"
as_user() { # command... (run in $work)
    # shellcheck disable=SC2016 # the inner shell expands them
    runuser -u "$user" -- env HOME="$work" bash -c 'cd "$1" && shift && "$@"' _ "$work" "$@"
}

echo "--- PKGBUILD against the sources"
as_user makepkg --printsrcinfo >"$tmp/srcinfo"
srcinfo_field() { sed -n "s/^\t$1 = //p" "$tmp/srcinfo"; }
[[ $(srcinfo_field pkgver) == "$version" ]] ||
    fail "the PKGBUILD builds version $(srcinfo_field pkgver), the project's is $version"
[[ $(srcinfo_field url) == "$homepage" ]] ||
    fail "the PKGBUILD's url is $(srcinfo_field url), the project's HOMEPAGE_URL is $homepage"
[[ $(srcinfo_field source) == "$homepage/releases/kbcycle-$version.tar.gz" ]] ||
    fail "the PKGBUILD's source is $(srcinfo_field source)"
# The tarball is packed so that its bytes depend on the sources alone
# (cmake/source-tarball.cmake), so the checksum taken when the PKGBUILD was
# last updated holds for this commit's tarball only if no source changed.
sum=$(sha256sum "$tarball" | cut -d' ' -f1)
echo "sha256 of $tarball: $sum"
[[ $(srcinfo_field sha256sums) == "$sum" ]] ||
    fail "the PKGBUILD's sha256sums is $(srcinfo_field sha256sums), not the tarball's;" \
        "run 'bash $recipe/update.sh' and commit the PKGBUILD and .SRCINFO"

# The PKGBUILD is bash that makepkg sources: its variables are read by
# makepkg, and pkgdir is set by it.
shellcheck -s bash -e SC2034,SC2154 "$recipe/PKGBUILD"

echo "--- .SRCINFO"
diff "$recipe/.SRCINFO" "$tmp/srcinfo" ||
    fail "$recipe/.SRCINFO is not what makepkg --printsrcinfo prints; run 'bash $recipe/update.sh'"

echo "--- makepkg"
# --nodeps: there is no pacman database to ask; the build needs cmake and
# GoogleTest, which the CI machine has. makepkg finds the tarball beside the
# PKGBUILD and checks it against sha256sums instead of downloading it.
# The PKGBUILD builds with plain cmake, as an Arch user's makepkg does, not
# through a preset: CI's warnings as errors reach it as makepkg's compiler
# flags, in a build folder that is new on every run.
cxxflags=-O2
if [[ ${KBCYCLE_WERROR^^} =~ ^(ON|1|TRUE|YES|Y)$ ]]; then
    cxxflags+=" -Werror"
fi
status=0
as_user env CXXFLAGS="$cxxflags" makepkg --nodeps >"$tmp/makepkg.log" 2>&1 || status=$?
if ((status != 0)); then
    tail -n 60 "$tmp/makepkg.log" >&2
    fail "makepkg failed with status $status"
fi
# makepkg's steps, and the end of the tests' report (skipped tests included)
awk '/tests passed|tests failed/ { report = 1 } /^==>/ { report = 0 }
    report || /^==>|^ +->|\.\.\. (Passed|FAILED)$/' "$tmp/makepkg.log"
grep -Eq '^ +kbcycle-[^ ]+\.tar\.gz \.\.\. Passed$' "$tmp/makepkg.log" ||
    fail "makepkg did not check the tarball against sha256sums"
grep -q 'Starting check()' "$tmp/makepkg.log" || fail "makepkg did not run check()"
grep -Eq '^100% tests passed, 0 tests failed out of [1-9]' "$tmp/makepkg.log" || fail "check() did not pass the tests"

packages=("$work"/kbcycle-"$version"-*.pkg.tar*)
if ((${#packages[@]} != 1)) || [[ ! -f ${packages[0]} ]]; then
    fail "makepkg made no single package: ${packages[*]}"
fi
package=${packages[0]}
echo "package: $package"

echo "--- metadata"
bsdtar -xOf "$package" .PKGINFO >"$tmp/pkginfo"
grep -v '^#' "$tmp/pkginfo"
pkginfo_field() { sed -n "s/^$1 = //p" "$tmp/pkginfo"; }
[[ $(pkginfo_field pkgname) == kbcycle ]] || fail "pkgname is '$(pkginfo_field pkgname)'"
[[ $(pkginfo_field pkgver) == "$version-$(srcinfo_field pkgrel)" ]] || fail "pkgver is '$(pkginfo_field pkgver)'"
[[ $(pkginfo_field license) == MIT ]] || fail "license is '$(pkginfo_field license)'"
[[ $(pkginfo_field url) == "$homepage" ]] || fail "url is '$(pkginfo_field url)'"
[[ -z $(pkginfo_field depend) ]] || fail "the package depends on $(pkginfo_field depend | tr '\n' ' ')"

echo "--- contents"
bsdtar -tvf "$package"
files=$(bsdtar -tf "$package" | grep -v '/$' | LC_ALL=C sort)
expected=$(LC_ALL=C sort <<EOT
.BUILDINFO
.MTREE
.PKGINFO
usr/bin/kbcycle
usr/share/bash-completion/completions/kbcycle
usr/share/doc/kbcycle/README.md
usr/share/doc/kbcycle/examples/inputs.conf
usr/share/doc/kbcycle/examples/kb_layouts.txt
usr/share/fish/vendor_completions.d/kbcycle.fish
usr/share/licenses/kbcycle/LICENSE
usr/share/man/man1/kbcycle.1.gz
usr/share/zsh/site-functions/_kbcycle
EOT
)
if [[ $files != "$expected" ]]; then
    diff <(echo "$expected") <(echo "$files") >&2 || true
    fail "the package's files are not the expected ones"
fi

root=$tmp/root
mkdir "$root"
bsdtar -xf "$package" -C "$root"
cmp "$root/usr/share/licenses/kbcycle/LICENSE" LICENSE
check_completions "$root/usr/share" zsh/site-functions
gzip -t "$root/usr/share/man/man1/kbcycle.1.gz"
[[ -x $root/usr/bin/kbcycle ]] || fail "usr/bin/kbcycle is not executable"
# No package at run time: the program needs no shared library.
! readelf -d "$root/usr/bin/kbcycle" | grep -q '(NEEDED)' || fail "usr/bin/kbcycle needs shared libraries"
check_installed_program "$root/usr/bin" "$root/usr/share/doc/kbcycle"
echo "package $package: checked"
