#!/usr/bin/env bash
# Installs the Debian packages the build and the checks need, where missing.
set -euo pipefail

packages=(cmake g++ clang make libgtest-dev libbenchmark-dev)
# The format check, the static analysers, memcheck and libFuzzer's runtime.
packages+=(clang-format clang-tidy cppcheck valgrind libclang-rt-14-dev)
# The man page lint, the three shells for the completion tests, shellcheck for
# those scripts, and the tools the Debian package is made with
# (dpkg-shlibdeps and file).
packages+=(mandoc groff-base zsh fish bash-completion dpkg-dev file shellcheck)
# Each package is checked with its distribution's own tool: lintian for the
# .deb; rpm (rpmbuild, for CPack) and rpmlint for the RPM; makepkg for the
# PKGBUILD, which needs pacman's binary to start (it asks no database with
# --nodeps), git to clone the checkout it builds, fakeroot to package and
# bsdtar to unpack the release's tarball and pack.
packages+=(lintian rpm rpmlint makepkg pacman-package-manager git fakeroot libarchive-tools)
# The fault tests: strace injects system-call faults, and ext4 and btrfs
# images are made for the full-disk cases.
packages+=(strace e2fsprogs btrfs-progs)
# bindfs makes a FUSE mount, which the run flushes as it does a network file
# system.
packages+=(bindfs)
# The interpreter and its library judge the Lua configs in the tests and the
# Lua fuzz target; the program itself never links Lua.
packages+=(lua5.4 liblua5.4-dev pkgconf)
# A translated locale, for the test that the program's messages ignore the
# locale (generated below).
packages+=(locales)
missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
if ((${#missing[@]} > 0)); then
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}"
fi

# Debian's locales package generates only the locales named in
# /etc/locale.gen, and none by default.
locale=de_DE.UTF-8
if ! locale -a | grep -qix 'de_DE\.utf-\?8'; then
    echo "generating the locale $locale"
    if grep -q "^# *$locale UTF-8\$" /etc/locale.gen; then
        sed -i "s/^# *$locale UTF-8\$/$locale UTF-8/" /etc/locale.gen
    elif ! grep -q "^$locale UTF-8\$" /etc/locale.gen; then
        echo "$locale UTF-8" >>/etc/locale.gen
    fi
    locale-gen
fi
