#!/usr/bin/env bash
# Builds the release: the shipped binaries from the release preset, stripped, with their
# debug information split into .debug files, stamped with the commit's time, signed.
#   dist.sh [CMAKE-ARG...]    (run from the checkout; make dist passes CMAKE_ARGS)
# Writes build/release/dist/rallix-<version>-win32.zip, rallix-<version>-win32-debug.zip and
# SHA256SUMS of the two. Refuses a checkout with uncommitted changes: a release is one commit.
# Two runs on one commit give the same bytes wherever the checkout lies, given the same
# signing certificate and no time-stamp server; SOURCE_DATE_EPOCH defaults to the commit's time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

say() { printf 'dist: %s\n' "$*" >&2; }
die() { printf 'dist: error: %s\n' "$*" >&2; exit 1; }

build=$root/build/release
triple=i686-w64-mingw32
for tool in "$triple-objcopy" "$triple-strip" zip sha256sum osslsigncode openssl perl; do
    command -v "$tool" >/dev/null || die "$tool is missing; run scripts/bootstrap-system.sh dist"
done

git -C "$root" rev-parse --verify -q HEAD >/dev/null 2>&1 \
    || die "$root is not a git checkout with a commit: a release is built from a commit"
# Untracked files are left out: the build reads only what the tracked files name.
[ -z "$(git -C "$root" status --porcelain --untracked-files=no)" ] \
    || die "the checkout has uncommitted changes; commit them first (a release is built from a commit)"

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null) \
        || die "no commit to take the time from; set SOURCE_DATE_EPOCH"
fi
export SOURCE_DATE_EPOCH
# Everything the toolchain and zip see must not depend on who builds where.
export TZ=UTC LC_ALL=C
umask 022

say "configuring the release build in $build"
mkdir -p "$build"
cmake --preset release "$@" >"$build/configure.log" 2>&1 || { cat "$build/configure.log" >&2; die "configure failed"; }
read -r -a targets <"$build/shipped-targets.txt"
say "building ${targets[*]}"
cmake --build "$build" -j "${JOBS:-2}" --target "${targets[@]}" >"$build/build.log" 2>&1 \
    || { tail -40 "$build/build.log" >&2; die "build failed"; }
version=$(cat "$build/version.txt")

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
pfx=$(cache RALLIX_SIGNING_PFX)
password_file=$(cache RALLIX_SIGNING_PASSWORD_FILE)
ca_file=$(cache RALLIX_SIGNING_CA_FILE)
timestamp_url=$(cache RALLIX_SIGNING_TIMESTAMP_URL)
if [ -z "$pfx" ]; then
    # A throwaway certificate, made once per build tree: it proves the signing step, not
    # who made the binaries. Valid from long before any commit, so the signing time
    # (the commit's) lies inside its validity.
    signing=$root/build/signing
    pfx=$signing/test-signing.pfx password_file=$signing/test-signing.password ca_file=$signing/test-signing.crt
    if [ ! -f "$pfx" ]; then
        say "making a throwaway test signing certificate in $signing"
        mkdir -p "$signing/ca"
        (
            cd "$signing"
            umask 077
            openssl rand -hex 24 >test-signing.password
            : >ca/index.txt
            echo 01 >ca/serial
            cat >ca/openssl.cnf <<'CONF'
[ca]
default_ca = test_ca
[test_ca]
dir = ca
database = $dir/index.txt
serial = $dir/serial
new_certs_dir = $dir
default_md = sha256
policy = anything
unique_subject = no
copy_extensions = none
[anything]
commonName = supplied
[req]
distinguished_name = dn
prompt = no
[dn]
CN = rallix test signing (not trusted)
[code_signing]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
CONF
            openssl req -new -newkey rsa:3072 -nodes -keyout test-signing.key -config ca/openssl.cnf \
                -out ca/request.csr 2>/dev/null
            openssl ca -batch -selfsign -config ca/openssl.cnf -keyfile test-signing.key -in ca/request.csr \
                -startdate 20000101000000Z -enddate 20991231235959Z -extensions code_signing \
                -notext -out test-signing.crt 2>/dev/null
            openssl pkcs12 -export -inkey test-signing.key -in test-signing.crt -out test-signing.pfx \
                -passout file:test-signing.password
        ) || die "making the test certificate failed"
    fi
fi
[ -f "$pfx" ] || die "signing certificate $pfx is missing"
[ -f "$password_file" ] || die "the file with the certificate's password ($password_file) is missing"

out=$build/dist
stage=$out/rallix-$version-win32
debug_stage=$out/rallix-$version-win32-debug
unsigned=$out/unsigned
rm -rf "$out"
mkdir -p "$stage" "$debug_stage" "$unsigned"

# The PE header's time stamp is the commit's time; the linker left it at 0.
stamp_pe() {
    perl -e '
        my ($file, $time) = @ARGV;
        open(my $f, "+<:raw", $file) or die "$file: $!";
        seek($f, 0x3c, 0); read($f, my $offset, 4); $offset = unpack("V", $offset);
        seek($f, $offset, 0); read($f, my $magic, 4);
        $magic eq "PE\0\0" or die "$file: not a PE image";
        seek($f, $offset + 8, 0); print $f pack("V", $time);
        close($f) or die "$file: $!";' "$1" "$SOURCE_DATE_EPOCH"
}

# The signature against RALLIX_SIGNING_CA_FILE, and a time stamp against the same file: osslsigncode
# reports a time stamp it cannot verify but still succeeds.
verify_signature() { # FILE LOG
    if [ -z "$timestamp_url" ]; then
        osslsigncode verify -CAfile "$ca_file" -in "$1" >"$2" 2>&1
    else
        osslsigncode verify -CAfile "$ca_file" -TSA-CAfile "$ca_file" -in "$1" >"$2" 2>&1 \
            && grep -q '^Timestamp Server Signature verification: ok' "$2"
    fi
}

while read -r binary; do
    name=$(basename "$binary")
    say "stripping and signing $name"
    # The debug link names the .debug file and holds its checksum, so it is added in the
    # folder where the debug file lies under its shipped name.
    "$triple-objcopy" --only-keep-debug "$binary" "$debug_stage/$name.debug"
    "$triple-strip" --strip-all "$binary" -o "$unsigned/$name"
    (cd "$debug_stage" && "$triple-objcopy" --add-gnu-debuglink="$name.debug" "$unsigned/$name")
    stamp_pe "$unsigned/$name"
    # A time stamp (RFC 3161) keeps the signature valid after the certificate expires; the
    # server's answer differs from one signing to the next.
    timestamp=()
    [ -z "$timestamp_url" ] || timestamp=(-ts "$timestamp_url")
    osslsigncode sign -pkcs12 "$pfx" -readpass "$password_file" -h sha256 -n "rallix $version" \
        -time "$SOURCE_DATE_EPOCH" "${timestamp[@]}" -in "$unsigned/$name" -out "$stage/$name" \
        >"$out/sign-$name.log" 2>&1 \
        || { cat "$out/sign-$name.log" >&2; die "signing $name failed"; }
    if [ -n "$ca_file" ]; then
        verify_signature "$stage/$name" "$out/verify-$name.log" \
            || { cat "$out/verify-$name.log" >&2; die "the signature of $name does not verify"; }
    fi
done <"$build/shipped-binaries.txt"

# For administrators, in the line ends Notepad shows on every Windows: their README, and the
# notices of the third-party code the binaries contain. The project has no licence file to ship.
crlf() { sed 's/\r*$/\r/'; }
crlf <docs/ADMINISTRATORS.md >"$stage/README.txt"
"$root/scripts/third-party-notices.sh" "$root/build/deps" "$version" | crlf >"$stage/THIRD-PARTY-NOTICES.txt" \
    || die "writing the third-party notices failed"
(cd "$stage" && sha256sum $(ls | LC_ALL=C sort) >SHA256SUMS)
(cd "$debug_stage" && sha256sum $(ls | LC_ALL=C sort) >SHA256SUMS)

# zip keeps names, times and permissions: all fixed, in one order, with no extra fields.
pack() {
    local folder=$1 name
    name=$(basename "$folder")
    find "$folder" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
    chmod 0644 "$folder"/*
    (cd "$out" && find "$name" -print | LC_ALL=C sort | zip -X -D -q "$name.zip" -@)
}
pack "$stage"
pack "$debug_stage"
(cd "$out" && sha256sum "rallix-$version-win32.zip" "rallix-$version-win32-debug.zip" >SHA256SUMS)
say "wrote $out/rallix-$version-win32.zip, $out/rallix-$version-win32-debug.zip and $out/SHA256SUMS"
ls -l "$stage" >&2
