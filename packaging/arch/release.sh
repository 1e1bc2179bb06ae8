#!/usr/bin/env bash
# Makes the Arch recipe of a release, when the release is cut, from the
# PKGBUILD beside this script: the same recipe, but built from the source
# tarball that is published under the project's homepage, with that
# tarball's sha256 pinned, instead of from the repository. Writes the
# recipe, its .SRCINFO and the tarball into FOLDER (build/package/arch-release
# by default):
#
#   bash packaging/arch/release.sh [FOLDER]
#
# Run it on the release's commit, with nothing uncommitted: the tarball's
# bytes depend on the committed sources alone (cmake/source-tarball.cmake),
# so the checksum holds for the tarball anyone makes from that commit.
# makepkg refuses to run as root; as root, .SRCINFO is made as the user
# nobody.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
out=${1:-$top/build/package/arch-release}
cd "$top"

fail() {
    echo "release.sh: $*" >&2
    exit 1
}

# The tarball is made from the working tree, the release from a commit.
# (makepkg writes its pkgver into packaging/arch/PKGBUILD, which the tarball
# does not hold.)
pending=$(git status --porcelain --untracked-files=all -- . ':(exclude)packaging/arch')
[[ -z $pending ]] || fail "uncommitted changes, which the tarball would hold:"$'\n'"$pending"

log=$(mktemp)
trap 'rm -f "$log"' EXIT
cmake --workflow --preset source >"$log" 2>&1 || { cat "$log" >&2; fail "the source tarball was not made"; }
cache=build/package/CMakeCache.txt
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$cache")
[[ -n $version ]] || fail "no project version in $cache"
tarball=build/package/kbcycle-$version.tar.gz
sum=$(sha256sum "$tarball" | cut -d' ' -f1)

# Every edit must find its line once, so that a change to the PKGBUILD that
# the edits no longer fit stops here instead of making a wrong recipe.
# Dropped: the header and the comments above source= and pkgver(), which
# are about the repository; pkgver(); git, needed only to clone.
recipe=$(awk -v version="$version" -v sum="$sum" '
    function edit(name, text) { seen[name]++; print text }
    NR == 1 { print; header = 1; next } # the Maintainer line
    header && /^#/ { next }
    header {
        header = 0
        print "#"
        print "# The recipe of release " version ": builds the source tarball published"
        print "# under the homepage, checked against its sha256. Made by"
        print "# packaging/arch/release.sh from the repository\x27s packaging/arch/PKGBUILD."
    }
    /^#/ { comments = comments $0 "\n"; next }
    /^source=|^pkgver\(\) \{$/ { comments = "" }
    { printf "%s", comments; comments = "" }
    /^pkgver\(\) \{$/ { seen["pkgver()"]++; skipping = 1; next }
    skipping { if ($0 == "}") { skipping = 0; after = 1 } next }
    after { after = 0; if ($0 == "") next }
    /^pkgver=/ { edit("pkgver", "pkgver=" version); next }
    /^pkgrel=/ { edit("pkgrel", "pkgrel=1"); next }
    /^makedepends=.* \x27git\x27/ { sub(/ \x27git\x27/, ""); edit("makedepends", $0); next }
    /^source=/ { edit("source", "source=(\"$url/releases/$pkgname-$pkgver.tar.gz\")"); next }
    /^sha256sums=/ { edit("sha256sums", "sha256sums=(\x27" sum "\x27)"); next }
    /^_sources=/ { edit("_sources", "_sources=$pkgname-$pkgver"); next }
    { print }
    END {
        printf "%s", comments
        n = split("pkgver pkgrel makedepends source sha256sums _sources pkgver()", names, " ")
        for (i = 1; i <= n; i++) {
            if (seen[names[i]] != 1) {
                printf "the PKGBUILD has %d lines for %s, not one\n", seen[names[i]], names[i] >"/dev/stderr"
                failed = 1
            }
        }
        exit failed
    }' "$here/PKGBUILD") || fail "packaging/arch/PKGBUILD no longer fits the edits above"

mkdir -p "$out"
printf '%s\n' "$recipe" >"$out/PKGBUILD"
cp "$tarball" "$out/"

srcinfo() { (cd "$1" && makepkg --printsrcinfo); }
if ((EUID == 0)); then
    work=$(mktemp -d)
    trap 'rm -f "$log"; rm -rf "$work"' EXIT
    cp "$out/PKGBUILD" "$work/"
    chown -R nobody "$work"
    runuser -u nobody -- bash -c "$(declare -f srcinfo); srcinfo \"\$1\"" _ "$work" >"$out/.SRCINFO"
else
    srcinfo "$out" >"$out/.SRCINFO"
fi
echo "release $version: $out/PKGBUILD, .SRCINFO and kbcycle-$version.tar.gz (sha256 $sum)"
