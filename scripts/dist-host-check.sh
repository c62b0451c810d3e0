#!/usr/bin/env bash
# The signed host and DLL of an unpacked release, run under Wine against a configuration
# that asks for a password: the DLL loads and answers.
#   dist-host-check.sh UNPACKED-FOLDER    (run through wine-session.sh)
set -euo pipefail
folder=$1
. "$(dirname "$0")/wine-env.sh"

config=$WINEPREFIX/drive_c/ProgramData/Velmora/temp/zu/etc/config/fw/svelmora.conf
# Through wine-run.sh: a child the program leaves running keeps no hold on the pipe to tr.
wine_run=$(cd "$(dirname "$0")" && pwd)/wine-run.sh
host() { (cd "$folder" && "$wine_run" ./rallix-host.exe "$@") 2>&1 | tr -d '\r'; return "${PIPESTATUS[0]}"; }
failures=0
expect() { # NAME EXPECTED ACTUAL
    if [ "$2" = "$3" ]; then echo "ok   $1"; else echo "FAIL $1: exit $3, expected $2"; failures=$((failures + 1)); fi
}

digest=$(printf 'release-check\n' | host digest | tail -n 1)
[[ $digest =~ ^[0-9a-f]{32}$ ]] || { echo "FAIL digest: '$digest'"; exit 1; }
mkdir -p "$(dirname "$config")"
printf '[VelmoraAntiUninstall]\r\nEnable=1\r\nPasswd=%s\r\n' "$digest" >"$config"

status=0; host need >/dev/null || status=$?
expect "need: a password is needed" 0 "$status"
status=0; printf 'wrong\nrelease-check\n' | host check >/dev/null || status=$?
expect "check: the right password is accepted after a wrong one" 0 "$status"
status=0; printf 'a\nb\nc\n' | host check >/dev/null || status=$?
expect "check: three wrong passwords are refused" 2 "$status"
rm -f "$config"
[ "$failures" -eq 0 ]
