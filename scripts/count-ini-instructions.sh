#!/usr/bin/env bash
# Counts the instructions of one whole load (Reload and Close) of the 1 MiB benchmark file
# under callgrind, per load and per byte, with the native build of bench/IniInstructionCount.cpp.
#   count-ini-instructions.sh PROGRAM
set -euo pipefail
program=$1
count=3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out=$work/callgrind.ini
bytes=$(valgrind --tool=callgrind --collect-atstart=no --toggle-collect=CountedLoads \
    --callgrind-out-file="$out" "$program" "$work" "$count" 2>"$out.log") || { cat "$out.log" >&2; exit 1; }
printf '%-28s %s\n' "INI load of" "instructions per load, per byte (callgrind)"
awk -v bytes="$bytes" -v count="$count" '/^(summary|totals):/ {
    printf "%-28s %.0f, %.2f\n", bytes " bytes (1 MiB file)", $2 / count, $2 / count / bytes; exit }' "$out"
