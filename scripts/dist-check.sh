#!/usr/bin/env bash
# Proves the release: builds it a second time from a clone of the same commit in another
# folder and compares every binary (unsigned and signed), both archives and their SHA256SUMS
# byte for byte, verifies the signatures and the checksums, checks what the archive holds,
# runs the host from the archive under Wine, and has tests/scripts/dist-in-any-folder.sh
# build it from two more clones in folders of other lengths and depths, reached through
# links. With a time-stamp server the signed files differ by the server's answer, and only
# the unsigned binaries are compared (the folder test signs without one and compares all).
#   dist-check.sh [CMAKE-ARG...]    (after dist.sh with the same arguments)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

say() { printf 'dist-check: %s\n' "$*" >&2; }
die() { printf 'dist-check: error: %s\n' "$*" >&2; exit 1; }

first=$root/build/release
version=$(cat "$first/version.txt" 2>/dev/null) || die "no release build; run make dist first"
archive=$first/dist/rallix-$version-win32.zip
[ -f "$archive" ] || die "$archive is missing; run make dist first"
# The second build is made from the commit, so the first must be too.
[ -z "$(git status --porcelain --untracked-files=no)" ] \
    || die "the checkout has uncommitted changes; the second build could not match"

cache() { sed -n "s/^$1:[A-Z]*=//p" "$first/CMakeCache.txt"; }
pfx=$(cache RALLIX_SIGNING_PFX)
password_file=$(cache RALLIX_SIGNING_PASSWORD_FILE)
ca_file=$(cache RALLIX_SIGNING_CA_FILE)
timestamp_url=$(cache RALLIX_SIGNING_TIMESTAMP_URL)
if [ -z "$pfx" ]; then
    pfx=$root/build/signing/test-signing.pfx
    password_file=$root/build/signing/test-signing.password
    ca_file=$root/build/signing/test-signing.crt
fi
[ -n "$ca_file" ] || die "RALLIX_SIGNING_CA_FILE is not set: the signatures cannot be verified"

work=$(mktemp -d "${TMPDIR:-/tmp}/rallix-dist-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
second=$work/elsewhere/rallix
say "cloning $(git rev-parse --short HEAD) into $second"
git clone -q --no-local "$root" "$second"
git -C "$second" checkout -q "$(git rev-parse HEAD)"
# The third-party pieces are inputs, like the compiler: both builds use the same ones.
mkdir -p "$second/build"
ln -s "$(cd "$root/build/deps" && pwd -P)" "$second/build/deps"

say "building the release a second time"
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct) "$second/scripts/dist.sh" "$@" \
    -DRALLIX_SIGNING_PFX="$pfx" -DRALLIX_SIGNING_PASSWORD_FILE="$password_file" \
    -DRALLIX_SIGNING_CA_FILE="$ca_file" -DRALLIX_SIGNING_TIMESTAMP_URL="$timestamp_url" >"$work/second.log" 2>&1 \
    || { cat "$work/second.log" >&2; die "the second build failed"; }

failures=0
same() { # LABEL FILE-A FILE-B
    if cmp -s "$2" "$3"; then
        say "same bytes: $1"
    else
        say "DIFFERENT: $1 ($2 vs $3)"; failures=$((failures + 1))
    fi
}
for binary in "$first"/dist/unsigned/*; do
    name=$(basename "$binary")
    same "$name before signing" "$binary" "$second/build/release/dist/unsigned/$name"
    [ -n "$timestamp_url" ] \
        || same "$name signed" "$first/dist/rallix-$version-win32/$name" "$second/build/release/dist/rallix-$version-win32/$name"
    verify=(osslsigncode verify -CAfile "$ca_file")
    [ -z "$timestamp_url" ] || verify+=(-TSA-CAfile "$ca_file")
    "${verify[@]}" -in "$first/dist/rallix-$version-win32/$name" >"$work/verify.log" 2>&1 \
        && { [ -z "$timestamp_url" ] || grep -q '^Timestamp Server Signature verification: ok' "$work/verify.log"; } \
        && say "signature verifies: $name" \
        || { cat "$work/verify.log" >&2; say "SIGNATURE FAILS: $name"; failures=$((failures + 1)); }
done
if [ -n "$timestamp_url" ]; then
    say "time-stamped by $timestamp_url: the signed files and archives differ by the time stamp, not compared"
else
    same "release archive" "$archive" "$second/build/release/dist/$(basename "$archive")"
    same "debug archive" "${archive%.zip}-debug.zip" "$second/build/release/dist/$(basename "${archive%.zip}")-debug.zip"
    same "the archives' SHA256SUMS" "$first/dist/SHA256SUMS" "$second/build/release/dist/SHA256SUMS"
fi
(cd "$first/dist" && sha256sum -c --quiet SHA256SUMS) && say "the archives match their SHA256SUMS" \
    || { say "the archives' SHA256SUMS does not match"; failures=$((failures + 1)); }

say "running the host from the archive under Wine"
unzip -q "$archive" -d "$work/unpacked"
host_folder=$work/unpacked/rallix-$version-win32
(cd "$host_folder" && sha256sum -c --quiet SHA256SUMS) || { say "SHA256SUMS does not match"; failures=$((failures + 1)); }
# For administrators: the binaries, their README and the third-party notices, not the developers' README.
expected="README.txt SHA256SUMS THIRD-PARTY-NOTICES.txt rallix-host.exe rallix-provision.exe rallix.dll"
held=$(cd "$host_folder" && ls | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')
[ "$held" = "$expected" ] && say "the archive holds $held" \
    || { say "THE ARCHIVE HOLDS '$held', expected '$expected'"; failures=$((failures + 1)); }
jsoncpp_licence=$(find "$root/build/deps/src" -maxdepth 2 -path '*/libjsoncpp-*/LICENSE' | LC_ALL=C sort | tail -n 1)
if python3 -c 'import sys; sys.exit(open(sys.argv[1]).read() not in open(sys.argv[2]).read().replace("\r", ""))' \
    "$jsoncpp_licence" "$host_folder/THIRD-PARTY-NOTICES.txt"; then
    say "the notices hold jsoncpp's licence"
else
    say "THE NOTICES LACK jsoncpp's licence ($jsoncpp_licence)"; failures=$((failures + 1))
fi
export RALLIX_WINEPREFIX=$first/check-prefix
if ! "$root/scripts/wine-session.sh" "$RALLIX_WINEPREFIX" "$root/scripts/dist-host-check.sh" "$host_folder"; then
    say "the host from the archive failed"; failures=$((failures + 1))
fi

say "building the release in two more folders (tests/scripts/dist-in-any-folder.sh)"
"$root/tests/scripts/dist-in-any-folder.sh" "$@" \
    -DRALLIX_SIGNING_PFX="$pfx" -DRALLIX_SIGNING_PASSWORD_FILE="$password_file" \
    -DRALLIX_SIGNING_CA_FILE="$ca_file" -DRALLIX_SIGNING_TIMESTAMP_URL= \
    || { say "the release differs from one folder to another"; failures=$((failures + 1)); }

[ "$failures" -eq 0 ] || die "$failures check(s) failed"
say "release $version is reproducible, signed and runs"
