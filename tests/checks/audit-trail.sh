#!/usr/bin/env bash
# Runs audit-trail.py in the environment every Wine call of this project uses, in the build
# tree's prefix, with a wineserver running (started here when no session holds one).
#   audit-trail.sh WINEPREFIX PYTHON MODE HOST-EXE SCRATCH-FOLDER
set -u
export RALLIX_WINEPREFIX=$1
python=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/wine-env.sh"
rallix_ensure_prefix || exit 1
rallix_ensure_server || exit 1
exec "$python" "$here/audit-trail.py" "$@"
