#!/usr/bin/env bash
# The main job, shown end to end: the reference host plays the agent's uninstaller and
# loads the real rallix.dll under Wine, on a sample agent installed into a demo prefix.
#   demo.sh CROSS-BUILD-DIR      (run through wine-session.sh, which names the prefix)
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/wine-env.sh"

demo_password='velmora-demo'
admin_password='admin-demo'
archiver=$(sed -n 's/^RALLIX_ARCHIVER_EXE:FILEPATH=//p' "$build/CMakeCache.txt")
[ -f "$archiver" ] || { echo "demo: the Windows archiver is missing ($archiver); run make deps" >&2; exit 1; }

drive_c=$WINEPREFIX/drive_c
agent_unix="$drive_c/Program Files/Velmora Agent"
agent_win='C:\Program Files\Velmora Agent\'
config_unix=$drive_c/ProgramData/Velmora/temp/zu/etc/config/fw/svelmora.conf
console_unix=$drive_c/Velmora/console
console_win='C:\Velmora\console'
fleet_key_unix=$drive_c/Velmora/fleet.pem
fleet_key_win='C:\Velmora\fleet.pem'

# Through wine-run.sh: a child the program leaves running keeps no hold on the pipe to tr.
wine_run=$root/scripts/wine-run.sh
host() { (cd "$agent_unix" && "$wine_run" ./rallix-host.exe "$@") 2>&1 | tr -d '\r'; return "${PIPESTATUS[0]}"; }
provision() { (cd "$agent_unix" && "$wine_run" ./rallix-provision.exe "$@") 2>&1 | tr -d '\r'; return "${PIPESTATUS[0]}"; }
feed() { printf '%s\n' "$@"; }
step() { printf '\n=== %s\n' "$*"; }
show() { printf '$ %s\n' "$*"; }

step "Installing the sample agent into $agent_win (host, provisioning tool, rallix.dll, 7z.exe)"
# A fresh agent on every run: no configuration and no archive left from an earlier one.
rm -rf "$drive_c/ProgramData/Velmora" "$console_unix" "$fleet_key_unix"
for folder in appdata appdata. appdata..; do rm -rf "$drive_c/windows/syswow64/config/$folder"; done
mkdir -p "$agent_unix"
cp "$build/bin/rallix-host.exe" "$build/bin/rallix-provision.exe" "$build/bin/rallix.dll" "$agent_unix/"
cp "$archiver" "$agent_unix/7z.exe"
wine reg add 'HKLM\Software\Dorvane\Velmora' /v AppHome /t REG_SZ /d "$agent_win" /f >/dev/null 2>&1

# ---- The administrator's part: rallix-provision sets the password and reports the state.
step "Setting the uninstall password \"$demo_password\" with rallix-provision (pbkdf2-sha256)"
show "printf '$demo_password\\n$demo_password\\n' | rallix-provision set-password"
feed "$demo_password" "$demo_password" | provision set-password
echo "C:\\ProgramData\\Velmora\\temp\\zu\\etc\\config\\fw\\svelmora.conf:"
sed 's/^/    /' "$config_unix" | tr -d '\r'

step "The protection's state, as the administrator sees it"
show "rallix-provision status"
provision status

step "Is an uninstall password needed?"
show "rallix-host need"
host need || true

step "Uninstalling: a wrong password first, then the right one"
show "printf 'wrong-guess\\n$demo_password\\n' | rallix-host check"
status=0; feed wrong-guess "$demo_password" | host check || status=$?
echo "(exit code $status)"

step "Losing the configuration (rallix-provision saved it into the agent's archive)"
rm -rf "$drive_c/ProgramData/Velmora/temp/zu"
echo "deleted C:\\ProgramData\\Velmora\\temp\\zu; the archive is C:\\windows\\system32\\config\\appdata..\\vlmconf.conf"

step "Uninstalling again: rallix restores the configuration with 7z.exe, then asks"
echo "(the archiver runs without a console, its report going to NUL)"
show "printf '$demo_password\\n' | rallix-host check"
status=0; feed "$demo_password" | host check || status=$?
echo "(exit code $status)"
if [ ! -f "$config_unix" ]; then
    echo "demo: the configuration was not restored" >&2
    exit 1
fi
echo "The configuration was restored from the archive:"
echo "C:\\ProgramData\\Velmora\\temp\\zu\\etc\\config\\fw\\svelmora.conf:"
sed 's/^/    /' "$config_unix" | tr -d '\r'

# ---- Unlock codes: the help desk opens this one computer without the password.
step "Unlock codes: a fleet key, made on the administrator's workstation (no rights needed)"
show "rallix-provision unlock-key new --out $fleet_key_win"
mkdir -p "$(dirname "$fleet_key_unix")"
made=$(provision unlock-key new --out "$fleet_key_win")
echo "$made"
unlock_key=$(head -n 1 <<<"$made")
echo "(line 1: the UnlockKey value; line 2: its fingerprint)"

step "Storing its public half on this computer"
show "printf '$demo_password\\n' | rallix-provision unlock-key set VALUE"
feed "$demo_password" | provision unlock-key set "$unlock_key"

step "The user reads this computer's name from the uninstall prompt"
show "rallix-host check"
status=0; host check </dev/null | tee "$WINEPREFIX.demo-name" || status=$?
name=$(sed -n 's/^This computer: //p' "$WINEPREFIX.demo-name")
rm -f "$WINEPREFIX.demo-name"

step "The help desk makes a code for $name, valid for 8 hours"
show "rallix-provision unlock-code --key $fleet_key_win --host $name --valid 8h"
made=$(provision unlock-code --key "$fleet_key_win" --host "$name" --valid 8h)
echo "$made"
code=$(head -n 1 <<<"$made")

step "Uninstalling with the code in place of the password"
show "printf 'CODE\\n' | rallix-host check"
status=0; feed "$code" | host check || status=$?
echo "(exit code $status)"
[ "$status" = 0 ] || { echo "demo: the code for $name was refused" >&2; exit 1; }

step "A code made for another computer opens nothing here"
other=$(provision unlock-code --key "$fleet_key_win" --host OTHER-PC | head -n 1)
show "rallix-provision unlock-code --key $fleet_key_win --host OTHER-PC"
echo "$other"
show "printf 'CODE\\n' | rallix-host check     (three times)"
status=0; feed "$other" "$other" "$other" | host check || status=$?
echo "(exit code $status)"
[ "$status" = 2 ] || { echo "demo: a code for another computer was not refused" >&2; exit 1; }

step "The administrator password of the management console in $console_win"
admin_digest=$(feed "$admin_password" | host digest --admin | tail -n 1)
mkdir -p "$console_unix/dc/config"
printf '{\n  // written by the management console\n  "admin": {"login_safe": {"pwd": "%s"}}\n}\n' "$admin_digest" \
    > "$console_unix/dc/config/sys_account.js"
show "printf 'not-it\\n$admin_password\\n' | rallix-host admin '$console_win'"
status=0; feed not-it "$admin_password" | host admin "$console_win" || status=$?
echo "(exit code $status)"

# ---- Older configurations: a legacy salted MD5 digest is still accepted.
step "A configuration written with the legacy salted MD5 digest, as older agents hold it"
digest=$(feed "$demo_password" | host digest | tail -n 1)
printf '[VelmoraAntiUninstall]\r\nEnable=1\r\nPasswd=%s\r\n' "$digest" > "$config_unix"
sed 's/^/    /' "$config_unix" | tr -d '\r'
show "rallix-provision status"
# Exit 4: protection is on, but the archive does not hold this hand-written configuration.
status=0; provision status | grep -E '^(Protection|Verifier):' || status=$?
echo "(exit code $status: on, but the archive does not hold this configuration)"
[ "$status" = 4 ] || { echo "demo: status did not see the archive out of date" >&2; exit 1; }
show "printf 'wrong-guess\\n$demo_password\\n' | rallix-host check"
status=0; feed wrong-guess "$demo_password" | host check || status=$?
echo "(exit code $status)"

# ---- A fleet rollout: the stored form is made once, and only that line reaches the computers.
step "Fleet rollout: a verifier made with hash, pushed with set-verifier, checked with status --json"
show "printf 'fleet-demo\\nfleet-demo\\n' | rallix-provision hash --rounds 1000"
verifier=$(feed fleet-demo fleet-demo | provision hash --rounds 1000 | tail -n 1)
echo "$verifier"
show "printf '$demo_password\\n%s\\n' VERIFIER | rallix-provision set-verifier"
feed "$demo_password" "$verifier" | provision set-verifier
show "rallix-provision status --json"
status=0; provision status --json || status=$?
echo "(exit code $status)"
[ "$status" = 0 ] || { echo "demo: status --json did not report protection on with the archive current" >&2; exit 1; }
show "printf 'fleet-demo\\n' | rallix-host check"
status=0; feed fleet-demo | host check || status=$?
echo "(exit code $status)"
[ "$status" = 0 ] || { echo "demo: the pushed verifier did not open" >&2; exit 1; }
