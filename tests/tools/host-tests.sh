#!/usr/bin/env bash
# The reference host driven the way scripts drive it: passwords on standard input,
# answers in the exit code.
#   host-tests.sh WINE-RUN HOST-EXE WINEPREFIX
set -u
wine_run=$1 host=$2 prefix=$3
failures=0
scratch=$(mktemp)
trap 'rm -f "$scratch"' EXIT

expect() { # NAME EXPECTED-EXIT ACTUAL-EXIT [OUTPUT PATTERN]
    local name=$1 expected=$2 actual=$3
    if [ "$actual" != "$expected" ]; then
        echo "FAIL $name: exit $actual, expected $expected"; failures=$((failures + 1)); return
    fi
    if [ $# -ge 5 ] && ! grep -qE -- "$5" <<<"$4"; then
        echo "FAIL $name: output lacks /$5/:"; echo "$4"; failures=$((failures + 1)); return
    fi
    echo "ok   $name"
}

run() { # STDIN ARGS... -> sets out, status
    local input=$1; shift
    printf '%s' "$input" | "$wine_run" "$host" "$@" >"$scratch" 2>&1
    status=$?
    out=$(tr -d '\r' <"$scratch")
}

# MD5 of "admin-secret" (md5sum).
run $'admin-secret\n' digest --admin
expect "digest --admin prints the unsalted digest" 0 "$status" "$out" '^fa0deb5e70ca0c27c04b717a9c60d657$'

run $'admin-secret\n' digest
expect "digest prints a salted digest of 32 hex digits" 0 "$status" "$out" '^[0-9a-f]{32}$'
salted=$(tail -n 1 <<<"$out")
[ "$salted" != fa0deb5e70ca0c27c04b717a9c60d657 ] && echo "ok   salted digest differs from the plain one" \
    || { echo "FAIL salted digest equals the plain one"; failures=$((failures + 1)); }

run $'\n' digest
expect "digest of an empty password is an error" 64 "$status"

run '' frobnicate
expect "unknown command is a usage error" 64 "$status" "$out" 'usage:'

# Its own folder: the recovery tests remove C:\rallix-test while they run.
folder_unix=$prefix/drive_c/rallix-host-test/admin
rm -rf "$folder_unix"; mkdir -p "$folder_unix/dc/config"
printf '{"admin": {"login_safe": {"pwd": "fa0deb5e70ca0c27c04b717a9c60d657"}}}' > "$folder_unix/dc/config/sys_account.js"

run $'wrong\nadmin-secret\n' admin 'C:\rallix-host-test\admin'
expect "admin accepts the right password on the second attempt" 0 "$status" "$out" 'Wrong password.*1 of 3'

run $'a\nb\nc\nadmin-secret\n' admin 'C:\rallix-host-test\admin'
expect "admin gives up after three wrong passwords" 2 "$status" "$out" 'too many'

run '' admin 'C:\rallix-host-test\admin'
expect "admin without any input refuses" 2 "$status" "$out" 'no password'
rm -rf "$folder_unix"

echo "$failures failed"
[ "$failures" -eq 0 ]
