#!/usr/bin/env bash
# Installs the system packages that building and testing need on Debian 12.
# Idempotent: installs only what is missing and says what it installs.
set -euo pipefail

say() { printf 'bootstrap: %s\n' "$*"; }
die() { printf 'bootstrap: error: %s\n' "$*" >&2; exit 1; }

[ -r /etc/debian_version ] || die "this script expects Debian 12 (no /etc/debian_version)"
if [ "$(id -u)" -ne 0 ]; then
    SUDO=sudo
    command -v sudo >/dev/null || die "run as root, or install sudo"
else
    SUDO=
fi

# Packages, each with the command or file that proves it is there.
want=(
    "make:/usr/bin/make"
    "cmake:/usr/bin/cmake"
    "g++:/usr/bin/g++"
    "clang:/usr/bin/clang++"
    "libclang-rt-14-dev:/usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.asan-x86_64.a"
    "g++-mingw-w64-i686-posix:/usr/bin/i686-w64-mingw32-g++-posix"
    "binutils-mingw-w64-i686:/usr/bin/i686-w64-mingw32-objdump"
    "mingw-w64-i686-dev:/usr/share/mingw-w64/include/windows.h"
    "wine:/usr/bin/wine"
    "wine32:/usr/lib/wine/wine"
    "7zip:/usr/bin/7zz"
    "dpkg-dev:/usr/bin/dpkg-source"
    "googletest:/usr/src/googletest/CMakeLists.txt"
    "libjsoncpp-dev:/usr/include/jsoncpp/json/json.h"
    "nodejs:/usr/bin/node"
    "npm:/usr/bin/npm"
)

missing=()
for item in "${want[@]}"; do
    pkg=${item%%:*}; probe=${item#*:}
    [ -e "$probe" ] || missing+=("$pkg")
done

if [[ " ${missing[*]-} " == *" wine32 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    say "adding the i386 architecture (needed by wine32)"
    $SUDO dpkg --add-architecture i386
    need_update=1
fi

if [ ${#missing[@]} -gt 0 ]; then
    # npm comes with Node.js from other sources; only ask Debian for it when no npm exists.
    if command -v npm >/dev/null; then
        missing=("${missing[@]/npm}")
    fi
    if command -v node >/dev/null; then
        missing=("${missing[@]/nodejs}")
    fi
    pkgs=()
    for p in "${missing[@]}"; do [ -n "$p" ] && pkgs+=("$p:$( [ "$p" = wine32 ] && echo i386 || echo native)"); done
    names=()
    for p in "${pkgs[@]}"; do
        n=${p%%:*}; a=${p#*:}
        if [ "$a" = i386 ]; then names+=("$n:i386"); else names+=("$n"); fi
    done
    if [ ${#names[@]} -gt 0 ]; then
        say "installing: ${names[*]}"
        $SUDO apt-get update -q >/dev/null || die "apt-get update failed"
        DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${names[@]}" \
            || die "apt-get install ${names[*]} failed"
    fi
fi

for item in "${want[@]}"; do
    pkg=${item%%:*}; probe=${item#*:}
    case $pkg in npm) probe=$(command -v npm || echo /nonexistent) ;; nodejs) probe=$(command -v node || echo /nonexistent) ;; esac
    [ -e "$probe" ] || die "package $pkg did not provide $probe"
done
say "system packages present"
