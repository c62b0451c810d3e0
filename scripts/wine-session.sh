#!/usr/bin/env bash
# Runs a command (a CTest run, the demo) with one persistent wineserver for the
# private prefix, and stops that server when the command ends, however it ends.
#   wine-session.sh PREFIX COMMAND [ARG...]
set -u
export RALLIX_WINEPREFIX=$1; shift
. "$(dirname "$0")/wine-env.sh"
rallix_ensure_prefix || exit 1
stop_server() { wineserver -k >/dev/null 2>&1 || true; }
trap stop_server EXIT
RALLIX_WINESERVER_LINGER= rallix_ensure_server
"$@"
