#!/bin/sh
# Lays FOLDER/fw/svelmora.conf as a link to /dev/zero, for the test that moves FOLDER/fw into
# the agent's tree of the Wine prefix PREFIX and back. Programs under Wine can neither make
# such a link nor delete it, so a run of that test that was killed leaves the link in the
# agent's tree, where every later test would write into /dev/zero: it is removed first.
#   lay-endless-configuration.sh PREFIX FOLDER
set -eu
prefix=$1
folder=$2
left="$prefix/drive_c/ProgramData/Velmora/temp/zu/etc/config/fw"
if [ -L "$left/svelmora.conf" ]; then
    rm -rf "$left"  # removes the link itself, never what it points to
fi
mkdir -p "$folder/fw"
ln -sfn /dev/zero "$folder/fw/svelmora.conf"
