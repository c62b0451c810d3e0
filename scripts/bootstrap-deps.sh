#!/usr/bin/env bash
# Fetches and builds the third-party pieces the cross build needs, into DEPS_DIR
# (default build/deps): jsoncpp and Google Benchmark cross-built from Debian's
# source packages, and the Windows console archiver from the npm package 7zip-bin.
# JOBS (default: every core) is the number of parallel compile jobs.
# Idempotent: each piece leaves a stamp and is skipped once it is there.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
DEPS_DIR=${DEPS_DIR:-$root/build/deps}
mkdir -p "$DEPS_DIR"
DEPS_DIR=$(cd "$DEPS_DIR" && pwd)
prefix=$DEPS_DIR/mingw
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

say() { printf 'deps: %s\n' "$*" >&2; }
die() { printf 'deps: error: %s\n' "$*" >&2; exit 1; }

# A private apt configuration whose source lists mirror the system's own binary
# lists as deb-src entries, so `apt-get source` works without touching /etc/apt.
apt_private() {
    local conf=$DEPS_DIR/apt
    if [ ! -f "$conf/.updated" ]; then
        say "preparing a private apt configuration for source packages in $conf"
        rm -rf "$conf"
        mkdir -p "$conf/sources.list.d" "$conf/lists/partial" "$conf/cache/archives/partial"
        : > "$conf/sources.list"
        if [ -f /etc/apt/sources.list ]; then
            sed -nE 's/^[[:space:]]*deb[[:space:]]+/deb-src /p' /etc/apt/sources.list > "$conf/sources.list"
        fi
        local f
        for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
            [ -f "$f" ] || continue
            case $f in
                *.list) sed -nE 's/^[[:space:]]*deb[[:space:]]+/deb-src /p' "$f" > "$conf/sources.list.d/$(basename "$f")" ;;
                *.sources) sed -E 's/^Types:.*/Types: deb-src/' "$f" > "$conf/sources.list.d/$(basename "$f")" ;;
            esac
        done
        grep -rqsE '^(deb-src|Types: deb-src)' "$conf/sources.list" "$conf/sources.list.d" \
            || die "found no Debian source lists under /etc/apt to derive source entries from"
        apt-get "${apt_opts[@]}" update -q >"$conf/update.log" 2>&1 \
            || { cat "$conf/update.log" >&2; die "apt-get update with the private source lists failed"; }
        touch "$conf/.updated"
    fi
}
apt_opts=(
    -o "Dir::Etc::SourceList=$DEPS_DIR/apt/sources.list"
    -o "Dir::Etc::SourceParts=$DEPS_DIR/apt/sources.list.d"
    -o "Dir::State::Lists=$DEPS_DIR/apt/lists"
    -o "Dir::Cache=$DEPS_DIR/apt/cache"
)

# fetch_source PACKAGE -> prints the unpacked source folder
fetch_source() {
    local pkg=$1 dir
    dir=$(ls -d "$DEPS_DIR/src/$pkg"-*/ 2>/dev/null | head -n 1 || true)
    if [ -z "$dir" ] || [ ! -f "$DEPS_DIR/src/.$pkg.fetched" ]; then
        apt_private
        say "fetching Debian's source package $pkg"
        rm -rf "$DEPS_DIR/src/$pkg"-* 
        mkdir -p "$DEPS_DIR/src"
        (cd "$DEPS_DIR/src" && apt-get "${apt_opts[@]}" source -q "$pkg" >"$pkg.log" 2>&1) \
            || { cat "$DEPS_DIR/src/$pkg.log" >&2; die "apt-get source $pkg failed"; }
        touch "$DEPS_DIR/src/.$pkg.fetched"
        dir=$(ls -d "$DEPS_DIR/src/$pkg"-*/ | head -n 1)
    fi
    printf '%s\n' "${dir%/}"
}

toolchain=$root/cmake/toolchain-i686-mingw.cmake

cross_build() { # NAME SOURCE-DIR CMAKE-ARGS...
    local name=$1 src=$2; shift 2
    local bdir=$DEPS_DIR/build/$name
    say "building $name for the target from $src with $jobs jobs (log: $DEPS_DIR/$name.build.log)"
    rm -rf "$bdir"
    cmake -S "$src" -B "$bdir" -G "Unix Makefiles" \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >"$DEPS_DIR/$name.configure.log" 2>&1 \
        || { tail -40 "$DEPS_DIR/$name.configure.log" >&2; die "configuring $name failed"; }
    cmake --build "$bdir" -j "$jobs" >"$DEPS_DIR/$name.build.log" 2>&1 \
        || { tail -40 "$DEPS_DIR/$name.build.log" >&2; die "building $name failed"; }
    cmake --install "$bdir" >"$DEPS_DIR/$name.install.log" 2>&1 \
        || { tail -40 "$DEPS_DIR/$name.install.log" >&2; die "installing $name failed"; }
}

if [ ! -f "$prefix/.jsoncpp" ]; then
    src=$(fetch_source libjsoncpp)
    cross_build jsoncpp "$src" \
        -DJSONCPP_WITH_TESTS=OFF -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF \
        -DJSONCPP_WITH_PKGCONFIG_SUPPORT=OFF -DJSONCPP_WITH_EXAMPLE=OFF \
        -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DBUILD_OBJECT_LIBS=OFF
    touch "$prefix/.jsoncpp"
fi

if [ ! -f "$prefix/.benchmark" ]; then
    src=$(fetch_source benchmark)
    cross_build benchmark "$src" \
        -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF \
        -DBENCHMARK_ENABLE_WERROR=OFF -DBENCHMARK_ENABLE_LTO=OFF \
        -DBENCHMARK_ENABLE_INSTALL=ON -DBENCHMARK_INSTALL_DOCS=OFF -DBUILD_SHARED_LIBS=OFF \
        -DGIT_VERSION=0.0.0
    touch "$prefix/.benchmark"
fi

archiver=$DEPS_DIR/npm/node_modules/7zip-bin/win/ia32/7za.exe
if [ ! -f "$archiver" ]; then
    say "installing the npm package 7zip-bin (Windows console archiver) into $DEPS_DIR/npm"
    mkdir -p "$DEPS_DIR/npm"
    npm install --no-audit --no-fund --loglevel=error --prefix "$DEPS_DIR/npm" 7zip-bin@5 >"$DEPS_DIR/npm.log" 2>&1 \
        || { cat "$DEPS_DIR/npm.log" >&2; die "npm install 7zip-bin failed"; }
    [ -f "$archiver" ] || die "7zip-bin did not provide win/ia32/7za.exe"
fi
say "third-party pieces ready in $DEPS_DIR"
