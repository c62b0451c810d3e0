#!/bin/sh
# Emulator for CTest and the demo: runs one Windows program in the private prefix.
. "$(dirname "$0")/wine-env.sh"
rallix_ensure_prefix || exit 1
rallix_ensure_server || exit 1
exec wine "$@"
