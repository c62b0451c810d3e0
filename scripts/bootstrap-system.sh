#!/usr/bin/env bash
# Installs the system packages that building and testing need on Debian 12, and with
# the argument "dist" also those that make the release archives.
# Idempotent: installs only what is missing and says what it installs.
set -euo pipefail

say() { printf 'bootstrap: %s\n' "$*"; }
die() { printf 'bootstrap: error: %s\n' "$*" >&2; exit 1; }

[ -r /etc/debian_version ] || die "this script expects Debian 12 (no /etc/debian_version)"
SUDO=
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || die "run as root, or install sudo"
    SUDO=sudo
fi

group=${1:-build}
# Each package with a file that proves it is installed.
case $group in
build) want=(
    "make /usr/bin/make"
    "cmake /usr/bin/cmake"
    "g++ /usr/bin/g++"
    "pkg-config /usr/bin/pkg-config"
    "g++-mingw-w64-i686-posix /usr/bin/i686-w64-mingw32-g++-posix"
    "binutils-mingw-w64-i686 /usr/bin/i686-w64-mingw32-objdump"
    "mingw-w64-i686-dev /usr/share/mingw-w64/include/windows.h"
    "binutils /usr/bin/strings"
    "wine /usr/bin/wine"
    "wine32:i386 /usr/lib/wine/wine"
    "wine64 /usr/lib/wine/wine64"
    "7zip /usr/bin/7zz"
    "dpkg-dev /usr/bin/dpkg-source"
    "googletest /usr/src/googletest/CMakeLists.txt"
    "libjsoncpp-dev /usr/include/jsoncpp/json/json.h"
    "libbenchmark-dev /usr/include/benchmark/benchmark.h"
    "valgrind /usr/bin/valgrind"
    "util-linux /usr/bin/flock"
    "python3-minimal /usr/bin/python3"
    "python3-cryptography /usr/lib/python3/dist-packages/cryptography/__init__.py"
    "openssl /usr/bin/openssl"
    "clang /usr/bin/clang++"
    "clang-format /usr/bin/clang-format"
    "libclang-rt-14-dev /usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a"
    "libssl-dev /usr/include/openssl/evp.h"
    )
    # Node.js may come from elsewhere than Debian; only a missing npm asks Debian for it.
    command -v npm >/dev/null || want+=("npm /usr/bin/npm")
    ;;
dist) want=(
    "zip /usr/bin/zip"
    "unzip /usr/bin/unzip"
    "osslsigncode /usr/bin/osslsigncode"
    "openssl /usr/bin/openssl"
    "git /usr/bin/git"
    )
    ;;
*) die "unknown package group $group (build or dist)" ;;
esac

missing=()
for item in "${want[@]}"; do
    read -r pkg probe <<<"$item"
    [ -e "$probe" ] || missing+=("$pkg")
done

if [ ${#missing[@]} -gt 0 ]; then
    if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
        say "adding the i386 architecture (for wine32)"
        $SUDO dpkg --add-architecture i386
    fi
    say "installing: ${missing[*]}"
    $SUDO apt-get update -q >/dev/null || die "apt-get update failed"
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" \
        || die "apt-get install ${missing[*]} failed"
fi

for item in "${want[@]}"; do
    read -r pkg probe <<<"$item"
    [ -e "$probe" ] || die "package $pkg is installed but $probe is missing"
done
[ "$group" != build ] || command -v node >/dev/null || die "npm is installed but node is missing"
say "system packages present"
