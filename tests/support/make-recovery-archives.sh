#!/bin/sh
# Packs the configuration archives that the recovery tests extract, on the build host
# (the Windows test programs cannot run the host's archiver).
#   make-recovery-archives.sh HOST_7ZZ OUTPUT_FOLDER ARCHIVE_PASSWORD PASSWD_SALT USER_PASSWORD [UNLOCK_KEYS]
# OUTPUT_FOLDER/good.7z holds zu/etc/config/fw/svelmora.conf, protected by ARCHIVE_PASSWORD,
# enabling protection with the salted digest of USER_PASSWORD; wrong-password.7z holds the
# same tree under another password. With UNLOCK_KEYS (the unlock vectors' unlock-keys.tsv) the
# configuration also holds UnlockKey, the value of its FleetKey row.
set -eu
archiver=$1 out=$2 password=$3 salt=$4 user=$5 unlock_keys=${6:-}

rm -rf "$out"
mkdir -p "$out/stage/zu/etc/config/fw"
digest=$(printf '%s%s' "$salt" "$user" | md5sum | cut -c1-32)
configuration="$out/stage/zu/etc/config/fw/svelmora.conf"
printf '[VelmoraAntiUninstall]\r\nEnable=1\r\nPasswd=%s\r\n' "$digest" >"$configuration"
if [ -n "$unlock_keys" ]; then
    key=$(awk -F '\t' '$1 == "FleetKey" { print $2 }' "$unlock_keys")
    [ -n "$key" ] || { echo "no FleetKey row in $unlock_keys" >&2; exit 1; }
    printf 'UnlockKey=%s\r\n' "$key" >>"$configuration"
fi

cd "$out/stage"
"$archiver" a -t7z -bd -p"$password" "$out/good.7z" zu >"$out/good.log"
"$archiver" a -t7z -bd -p"not-$password" "$out/wrong-password.7z" zu >"$out/wrong-password.log"
cp zu/etc/config/fw/svelmora.conf "$out/svelmora.conf"
echo "recovery archives ready in $out"
