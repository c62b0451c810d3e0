#!/usr/bin/env bash
# Counts the instructions of one password digest under callgrind, for messages of 16, 64
# and 263 bytes, with the native build of bench/DigestInstructionCount.cpp.
#   count-digest-instructions.sh PROGRAM
set -euo pipefail
program=$1
count=1000
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%-28s %s\n' "PasswdDigest message" "instructions per digest (callgrind)"
for length in 16 64 263; do
    out=$work/callgrind.$length
    valgrind --tool=callgrind --collect-atstart=no --toggle-collect=MeasuredDigests \
        --callgrind-out-file="$out" "$program" "$length" "$count" >"$out.log" 2>&1 \
        || { cat "$out.log" >&2; exit 1; }
    awk -v bytes="$length" -v count="$count" '/^(summary|totals):/ {
        printf "%-28s %.0f\n", bytes " bytes", $2 / count; exit }' "$out"
done
