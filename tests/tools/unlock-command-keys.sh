#!/usr/bin/env bash
# rallix-provision's unlock-key new and unlock-code as the administrator runs them, against keys
# that openssl makes; then Python's cryptography checks the key file and the codes:
#   unlock-command-keys.sh WINE-RUN PROVISION-EXE PYTHON FOLDER
# Leaves in FOLDER what UnlockToolTests reads: openssl.pem and openssl-unlock-key.txt (a key
# openssl genpkey made, and its UnlockKey value as openssl prints it), p384-unlock-key.txt.
set -u
wine_run=$1 provision=$2 python=$3 folder=$4
here=$(cd "$(dirname "$0")" && pwd)
failures=0
rm -rf "$folder" && mkdir -p "$folder" || exit 1

expect() { # NAME EXPECTED-EXIT ACTUAL-EXIT [OUTPUT PATTERN]
    local name=$1 expected=$2 actual=$3
    if [ "$actual" != "$expected" ]; then
        echo "FAIL $name: exit $actual, expected $expected: $4"; failures=$((failures + 1)); return
    fi
    if [ $# -ge 5 ] && ! grep -qE -- "$5" <<<"$4"; then
        echo "FAIL $name: output lacks /$5/:"; echo "$4"; failures=$((failures + 1)); return
    fi
    echo "ok   $name"
}

run() { # ARGS... -> sets out (standard output), err, status
    "$wine_run" "$provision" "$@" >"$folder/out" 2>"$folder/err" </dev/null
    status=$?
    out=$(tr -d '\r' <"$folder/out")
    err=$(tr -d '\r' <"$folder/err")
}

win() { printf 'Z:%s' "$1"; }

# ---- unlock-key new: the value and fingerprint openssl computes for the file it wrote.
run unlock-key new --out "$(win "$folder/fleet.pem")"
expect "unlock-key new writes a key" 0 "$status" "$out$err"
value=$(sed -n 1p <<<"$out") fingerprint=$(sed -n 2p <<<"$out")
spki=$(openssl pkey -in "$folder/fleet.pem" -pubout -outform DER | base64 -w0)
[ "$value" = "$spki" ] && echo "ok   line 1 is the UnlockKey value of the key written" \
    || { echo "FAIL line 1 '$value' is not '$spki'"; failures=$((failures + 1)); }
expected=$(openssl pkey -in "$folder/fleet.pem" -pubout -outform DER | sha256sum | cut -c1-16)
[ "$fingerprint" = "$expected" ] && echo "ok   line 2 is the fingerprint" \
    || { echo "FAIL fingerprint '$fingerprint' is not '$expected'"; failures=$((failures + 1)); }
cp "$folder/fleet.pem" "$folder/fleet.before"
run unlock-key new --out "$(win "$folder/fleet.pem")"
expect "unlock-key new refuses to replace a file" 1 "$status" "$err" 'exists: a fleet key is never replaced'
cmp -s "$folder/fleet.pem" "$folder/fleet.before" && echo "ok   the key file is as it was" \
    || { echo "FAIL the key file changed"; failures=$((failures + 1)); }

# ---- unlock-code: each code with the name and E its second line states, for the checker.
: >"$folder/tool-codes.tsv"
for host in helpdesk-pc7 VM; do
    for valid in 90m 8h 31d ""; do
        run unlock-code --key "$(win "$folder/fleet.pem")" --host "$host" ${valid:+--valid "$valid"}
        expect "unlock-code --host $host ${valid:---valid left out}" 0 "$status" "$out$err" \
            "^for ${host^^} until [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2} UTC$"
        code=$(sed -n 1p <<<"$out") until=$(sed -n 2p <<<"$out" | sed 's/^for .* until \(.*\) UTC$/\1/')
        expiry=$(($(date -u -d "$until" +%s) / 60))
        # E is whole minutes from the tool's clock, read a moment before this one.
        left=$((expiry - $(date -u +%s) / 60))
        case $valid in 31d) want=44640 ;; 8h) want=480 ;; 90m) want=90 ;; *) want=1440 ;; esac
        [ "$left" -le "$want" ] && [ "$left" -ge $((want - 2)) ] && echo "ok   it expires in ${valid:-24h}" \
            || { echo "FAIL $host ${valid:-24h}: expires in $left minutes"; failures=$((failures + 1)); }
        printf '%s\t%s\t%s\t%s\n' "$(printf '%s' "${host^^}" | od -An -tx1 | tr -d ' \n')" "$expiry" "$code" \
            "$value" >>"$folder/tool-codes.tsv"
    done
done
"$python" "$here/check-unlock-tool-codes.py" "$folder" || failures=$((failures + 1))

# ---- Keys openssl makes: one P-256 key the DLL tests use, and the ones unlock-code refuses.
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$folder/openssl.pem" 2>/dev/null
openssl pkey -in "$folder/openssl.pem" -pubout -outform DER | base64 -w0 >"$folder/openssl-unlock-key.txt"
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out "$folder/p384.pem" 2>/dev/null
openssl pkey -in "$folder/p384.pem" -pubout -outform DER | base64 -w0 >"$folder/p384-unlock-key.txt"
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -aes256 -pass pass:secret \
    -out "$folder/encrypted.pem" 2>/dev/null
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$folder/rsa.pem" 2>/dev/null
run unlock-code --key "$(win "$folder/openssl.pem")" --host VM --valid 31d
expect "unlock-code signs with a key of openssl genpkey" 0 "$status" "$out$err" '^for VM until'

while IFS='|' read -r name key valid expected pattern; do
    run unlock-code --key "$(win "$folder/$key")" --host VM ${valid:+--valid "$valid"}
    expect "unlock-code refuses $name" "$expected" "$status" "$out$err" "$pattern"
    [ -z "$out" ] || { echo "FAIL $name printed on standard output: $out"; failures=$((failures + 1)); }
done <<'ROWS'
an encrypted key|encrypted.pem||1|is an encrypted key: decrypt it first
another curve|p384.pem||1|is an EC key on another curve
another key type|rsa.pem||1|is not an EC private key
a missing file|missing.pem||1|cannot read the key file
32 days|openssl.pem|32d|64|--valid takes minutes, hours or days
31 days and a minute|openssl.pem|44641m|64|--valid takes
no unit|openssl.pem|24|64|--valid takes
zero|openssl.pem|0h|64|--valid takes
a sign|openssl.pem|+8h|64|--valid takes
ROWS
run unlock-code --key "$(win "$folder/openssl.pem")" --host "a-name-past-fifteen"
expect "unlock-code refuses a name GetComputerNameW never gives" 64 "$status" "$err" '--host takes'

[ "$failures" = 0 ] && echo "all unlock command checks passed" || echo "$failures failures"
exit $((failures != 0))
