#!/usr/bin/env bash
# Brings the PKGBUILD beside this script up to date with the sources, then
# makes .SRCINFO from it with `makepkg --printsrcinfo`:
#   pkgver      the project's version (pkgrel back to 1 when it changes)
#   url         the project's HOMEPAGE_URL
#   sha256sums  the checksum of the source tarball that
#               `cmake --workflow --preset source` makes
# The tarball holds every file outside packaging/arch/, so run this after a
# change to any of them and commit its result with that change; CI builds
# the tarball from the commit and compares. makepkg refuses to run as root;
# as root, .SRCINFO is made as the user nobody.
#
#   bash packaging/arch/update.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/../.."

log=$(mktemp)
trap 'rm -f "$log"' EXIT
cmake --workflow --preset source >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
cache=build/release/CMakeCache.txt
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$cache")
homepage=$(sed -n 's/^CMAKE_PROJECT_HOMEPAGE_URL:STATIC=//p' "$cache")
[[ -n $version && -n $homepage ]] || { echo "no project version or homepage in $cache" >&2; exit 1; }
tarball=build/release/kbcycle-$version.tar.gz
sum=$(sha256sum "$tarball" | cut -d' ' -f1)

recipe=$here/PKGBUILD
old_version=$(sed -n 's/^pkgver=//p' "$recipe")
edits=(-e "s|^pkgver=.*|pkgver=$version|" -e "s|^url=.*|url='$homepage'|"
    -e "s|^sha256sums=.*|sha256sums=('$sum')|")
[[ $old_version == "$version" ]] || edits+=(-e 's|^pkgrel=.*|pkgrel=1|')
sed -i "${edits[@]}" "$recipe"

srcinfo() { (cd "$1" && makepkg --printsrcinfo); }
if ((EUID == 0)); then
    work=$(mktemp -d)
    trap 'rm -f "$log"; rm -rf "$work"' EXIT
    cp "$recipe" "$work/"
    chown -R nobody "$work"
    runuser -u nobody -- bash -c "$(declare -f srcinfo); srcinfo \"\$1\"" _ "$work" >"$here/.SRCINFO"
else
    srcinfo "$here" >"$here/.SRCINFO"
fi
echo "PKGBUILD: pkgver $version, sha256 $sum of $tarball; .SRCINFO made"

# The tarball was made from the working tree; CI makes it from the commit.
pending=$(git status --porcelain --untracked-files=all -- . ':(exclude)packaging/arch' 2>/dev/null || true)
if [[ -n $pending ]]; then
    echo "note: the tarball holds these uncommitted changes; commit them with the PKGBUILD" >&2
    echo "$pending" >&2
fi
