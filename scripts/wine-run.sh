#!/bin/sh
# Emulator for CTest and the demo: runs one Windows program in the private prefix, with
# its standard input, its output on this script's stdout and stderr, and its exit status.
#
# Every process the program starts (its children, and Wine's conhost.exe) inherits the
# program's Unix output descriptors and can outlive it by minutes; a pipe handed to the
# program stays open that long, and whoever reads it to its end (CTest, the listing of a
# test program's cases) waits with it. So the program writes into files of its own, which
# are copied out while it runs; the copying ends with the program, and what it left behind
# holds only those files.
. "$(dirname "$0")/wine-env.sh"
rallix_ensure_prefix || exit 1
rallix_ensure_server || exit 1

# Beside the prefix: a run ended at its time limit leaves its files in the build tree.
mkdir -p "$WINEPREFIX.outputs" && outputs=$(mktemp -d "$WINEPREFIX.outputs/run.XXXXXX") || exit 1
: >"$outputs/stdout" && : >"$outputs/stderr" || exit 1

# A background job's input is /dev/null unless it is redirected from a saved copy. Where
# stdout and stderr are one (CTest, 2>&1) one file keeps the two streams in their order.
opened() { stat -L -c %d:%i "/proc/$$/fd/$1" 2>/dev/null; }
exec 3<&0
if [ -n "$(opened 1)" ] && [ "$(opened 1)" = "$(opened 2)" ]; then
    wine "$@" <&3 >"$outputs/stdout" 2>&1 3<&- &
else
    wine "$@" <&3 >"$outputs/stdout" 2>"$outputs/stderr" 3<&- &
fi
program=$!
exec 3<&-

forward() { kill -s "$1" "$program" 2>/dev/null; }
trap 'forward TERM' TERM
trap 'forward INT' INT
trap 'forward HUP' HUP

# tail --pid ends once the program is gone (reaped), after copying what it wrote last.
tail -n +1 -s 0.02 --pid="$program" -f "$outputs/stdout" &
copy_stdout=$!
tail -n +1 -s 0.02 --pid="$program" -f "$outputs/stderr" >&2 &
copy_stderr=$!

# A trapped signal interrupts the wait; wait again until the program itself has ended.
while :; do
    wait "$program"
    status=$?
    kill -0 "$program" 2>/dev/null || break
done
wait "$copy_stdout" "$copy_stderr"
rm -rf "$outputs"
exit "$status"
