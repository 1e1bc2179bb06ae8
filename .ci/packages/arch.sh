#!/usr/bin/env bash
# The Arch packages, made by makepkg (Debian's package of it) as an
# unprivileged user, with no network, in a fresh clone of this commit:
# - packaging/arch/PKGBUILD, as `cd packaging/arch && makepkg` runs it: it
#   clones the repository it sits in, derives pkgver from the commit, builds,
#   runs the tests in check() and packages;
# - the release recipe that packaging/arch/release.sh makes from it, built
#   against the source tarball beside it, whose bytes must be those of the
#   tarball made from this checkout.
# For each package: its metadata, its file list, its documents with every
# link leading to a packaged file, a binary linked to the shared C library,
# and the program run from the package's tree.
# shellcheck source=.ci/lib.sh
source "$(dirname "$0")/../lib.sh"
user=kbcycle-build

# This checkout's tarball, to compare with the one the release script makes.
cmake --workflow --preset source
version=$(project_field VERSION build/package)
homepage=$(project_field HOMEPAGE_URL build/package)
tarball=build/package/kbcycle-$version.tar.gz
[[ -f $tarball ]] || fail "cpack made no $tarball"

# The PKGBUILD is bash that makepkg sources: its variables are read by
# makepkg, which also sets startdir and pkgdir.
shellcheck -s bash -e SC2034,SC2154 packaging/arch/PKGBUILD

# makepkg refuses root: it runs as a user of its own, in folders it owns.
if ! id -u "$user" >/dev/null 2>&1; then
    useradd --system --user-group --no-create-home --shell /usr/sbin/nologin "$user"
fi
make_tmp
# Committed files only, as on a user's fresh clone.
checkout=$tmp/checkout
git clone --quiet --no-hardlinks . "$checkout"
commits=$(git -C "$checkout" rev-list --count HEAD)
commit=$(git -C "$checkout" rev-parse --short=7 HEAD)
mkdir "$tmp/home" "$tmp/release"
chown -R "$user:" "$checkout" "$tmp/home" "$tmp/release"
# Without a network, where the system lets root make a namespace for it;
# the logs are checked for downloads either way.
offline=(unshare --net)
if ! unshare --net true 2>/dev/null; then
    echo "note: no network namespace here; makepkg runs with the network"
    offline=()
fi
as_user() { # folder command...
    # shellcheck disable=SC2016 # the inner shell expands them
    "${offline[@]}" runuser -u "$user" -- env HOME="$tmp/home" \
        bash -c 'cd "$1" && shift && "$@"' _ "$@"
}
# CI's warnings as errors reach the recipes' plain cmake as makepkg's
# compiler flags; both build folders are new on every run.
cxxflags=-O2
if [[ ${KBCYCLE_WERROR^^} =~ ^(ON|1|TRUE|YES|Y)$ ]]; then
    cxxflags+=" -Werror"
fi
jobs=$(nproc)

makepkg_in() { # folder log makepkg-options...
    local folder=$1 log=$2 status=0
    shift 2
    as_user "$folder" env CXXFLAGS="$cxxflags" MAKEFLAGS="-j$jobs" CTEST_PARALLEL_LEVEL="$jobs" \
        makepkg --nodeps "$@" >"$log" 2>&1 || status=$?
    if ((status != 0)); then
        tail -n 60 "$log" >&2
        fail "makepkg in $folder failed with status $status"
    fi
    # makepkg's steps, and the end of the tests' report (skipped tests included)
    awk '/tests passed|tests failed/ { report = 1 } /^==>/ { report = 0 }
        report || /^==>|^ +->|\.\.\. (Passed|FAILED|Skipped)$/' "$log"
    ! grep -q 'Downloading' "$log" || fail "makepkg downloaded something"
}

srcinfo_field() { # file name
    sed -n "s/^\t$2 = //p" "$1"
}

check_package() { # package pkgver
    local package=$1 pkginfo=$tmp/pkginfo root
    echo "--- $package"
    bsdtar -xOf "$package" .PKGINFO >"$pkginfo"
    grep -v '^#' "$pkginfo"
    pkginfo_field() { sed -n "s/^$1 = //p" "$pkginfo" | tr '\n' ' '; }
    [[ $(pkginfo_field pkgname) == "kbcycle " ]] || fail "pkgname is '$(pkginfo_field pkgname)'"
    [[ $(pkginfo_field pkgver) == "$2 " ]] || fail "pkgver is '$(pkginfo_field pkgver)', not $2"
    [[ $(pkginfo_field license) == "MIT " ]] || fail "license is '$(pkginfo_field license)'"
    [[ $(pkginfo_field url) == "$homepage " ]] || fail "url is '$(pkginfo_field url)'"
    # The shared libraries the program links come from these two packages.
    [[ $(pkginfo_field depend) == "gcc-libs glibc " ]] ||
        fail "the package depends on '$(pkginfo_field depend)', not gcc-libs and glibc"

    local files expected
    files=$(bsdtar -tf "$package" | grep -v '/$' | LC_ALL=C sort)
    expected=$(LC_ALL=C sort <<EOT
.BUILDINFO
.MTREE
.PKGINFO
usr/bin/kbcycle
usr/share/bash-completion/completions/kbcycle
usr/share/doc/kbcycle/BENCHMARKS.md
usr/share/doc/kbcycle/README.md
usr/share/doc/kbcycle/bench/results/runtime.svg
usr/share/doc/kbcycle/docs/design.md
usr/share/doc/kbcycle/docs/packaging.md
usr/share/doc/kbcycle/docs/testing.md
usr/share/doc/kbcycle/examples/inputs.conf
usr/share/doc/kbcycle/examples/kb_layouts.txt
usr/share/fish/vendor_completions.d/kbcycle.fish
usr/share/licenses/kbcycle/LICENSE
usr/share/man/man1/kbcycle.1.gz
usr/share/zsh/site-functions/_kbcycle
EOT
)
    if [[ $files != "$expected" ]]; then
        bsdtar -tvf "$package" >&2
        diff <(echo "$expected") <(echo "$files") >&2 || true
        fail "the package's files are not the expected ones"
    fi

    root=$(mktemp -d "$tmp/root.XXXXXX")
    bsdtar -xf "$package" -C "$root"
    cmp "$root/usr/share/licenses/kbcycle/LICENSE" LICENSE
    check_installed_docs "$root" "$root/usr/share/doc/kbcycle" "$root/usr/share/licenses/kbcycle/LICENSE"
    cmp "$root/usr/share/doc/kbcycle/bench/results/runtime.svg" bench/results/runtime.svg
    check_completions "$root/usr/share" zsh/site-functions
    gzip -t "$root/usr/share/man/man1/kbcycle.1.gz"
    [[ -x $root/usr/bin/kbcycle ]] || fail "usr/bin/kbcycle is not executable"
    check_shared_libc "$root/usr/bin/kbcycle"
    check_installed_program "$root/usr/bin" "$root/usr/share/doc/kbcycle"
}

echo "--- PKGBUILD of the checkout"
recipe=$checkout/packaging/arch
as_user "$recipe" makepkg --printsrcinfo >"$tmp/srcinfo"
cat "$tmp/srcinfo"
[[ $(srcinfo_field "$tmp/srcinfo" url) == "$homepage" ]] ||
    fail "the PKGBUILD's url is $(srcinfo_field "$tmp/srcinfo" url), the project's HOMEPAGE_URL is $homepage"
[[ $(srcinfo_field "$tmp/srcinfo" source) == "kbcycle::git+file://$checkout" ]] ||
    fail "the PKGBUILD's source is $(srcinfo_field "$tmp/srcinfo" source), not the checkout it sits in"
[[ $(srcinfo_field "$tmp/srcinfo" sha256sums) == SKIP ]] ||
    fail "the PKGBUILD's sha256sums is $(srcinfo_field "$tmp/srcinfo" sha256sums), not SKIP"

echo "--- makepkg of the checkout"
pkgver=$version.r$commits.g$commit
makepkg_in "$recipe" "$tmp/makepkg.log"
grep -q 'Cloning kbcycle git repo' "$tmp/makepkg.log" || fail "makepkg did not clone the checkout"
grep -qx "==> Updated version: kbcycle $pkgver-1" "$tmp/makepkg.log" ||
    fail "pkgver() did not derive $pkgver from the commit"
grep -q 'Starting check()' "$tmp/makepkg.log" || fail "makepkg did not run check()"
grep -Eq '^100% tests passed, 0 tests failed out of [1-9]' "$tmp/makepkg.log" || fail "check() did not pass the tests"
packages=("$recipe"/kbcycle-"$pkgver"-1-*.pkg.tar*)
if ((${#packages[@]} != 1)) || [[ ! -f ${packages[0]} ]]; then
    fail "makepkg made no single package: ${packages[*]}"
fi
check_package "${packages[0]}" "$pkgver-1"

echo "--- release recipe"
as_user "$checkout" bash packaging/arch/release.sh "$tmp/release"
release=$tmp/release
cat "$release/PKGBUILD"
shellcheck -s bash -e SC2034,SC2154 "$release/PKGBUILD"
# The tarball that is published is made from the release's commit by
# whoever cuts it; its bytes must not depend on the checkout.
sum=$(sha256sum "$tarball" | cut -d' ' -f1)
[[ $(sha256sum "$release/kbcycle-$version.tar.gz" | cut -d' ' -f1) == "$sum" ]] ||
    fail "the fresh clone's tarball differs from this checkout's $tarball (uncommitted changes here?)"
info=$release/.SRCINFO
[[ $(srcinfo_field "$info" pkgver) == "$version" ]] || fail "the release recipe's pkgver is $(srcinfo_field "$info" pkgver)"
[[ $(srcinfo_field "$info" source) == "$homepage/releases/kbcycle-$version.tar.gz" ]] ||
    fail "the release recipe's source is $(srcinfo_field "$info" source)"
[[ $(srcinfo_field "$info" sha256sums) == "$sum" ]] ||
    fail "the release recipe pins $(srcinfo_field "$info" sha256sums), the tarball's sha256 is $sum"
[[ $(srcinfo_field "$info" makedepends) == cmake ]] ||
    fail "the release recipe needs $(srcinfo_field "$info" makedepends | tr '\n' ' ')to build"
! grep -q '^pkgver()' "$release/PKGBUILD" || fail "the release recipe derives its version from a repository"

echo "--- makepkg of the release recipe"
# makepkg finds the tarball beside the recipe and checks it against the
# pinned sha256 instead of downloading it. check() ran on these sources
# above.
makepkg_in "$release" "$tmp/makepkg-release.log" --nocheck
grep -Eq "^ +kbcycle-$version\.tar\.gz \.\.\. Passed$" "$tmp/makepkg-release.log" ||
    fail "makepkg did not check the tarball against the pinned sha256"
packages=("$release"/kbcycle-"$version"-1-*.pkg.tar*)
if ((${#packages[@]} != 1)) || [[ ! -f ${packages[0]} ]]; then
    fail "makepkg made no single package: ${packages[*]}"
fi
check_package "${packages[0]}" "$version-1"
echo "packages of the checkout and the release recipe: checked"
