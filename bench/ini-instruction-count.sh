#!/usr/bin/env bash
# Counts the instructions of a whole load of the 1 MiB benchmark text with callgrind, natively,
# in the optimised build the peer comparison uses (-O2, no sanitizers), and prints them per byte.
#   bench/ini-instruction-count.sh BUILD_FOLDER
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: ini-instruction-count.sh BUILD_FOLDER}
mkdir -p "$out"
command -v valgrind >/dev/null || { echo "valgrind is missing: scripts/bootstrap-system.sh bench" >&2; exit 1; }
${CXX:-g++} -O2 -std=c++17 -I"$root" -o "$out/IniInstructionCount" "$root/bench/IniInstructionCount.cpp" \
    "$root/config/IniFile.cpp" "$root/config/HashTable.cpp"
count=3
bytes=$(valgrind --tool=callgrind --collect-atstart=no --toggle-collect=CountedLoads \
    --callgrind-out-file="$out/callgrind.ini.out" "$out/IniInstructionCount" "$out" $count 2>"$out/callgrind.ini.log")
instructions=$(awk '/^(summary|totals):/ { print $2; exit }' "$out/callgrind.ini.out")
awk -v ir="$instructions" -v n=$count -v b="$bytes" \
    'BEGIN { printf "IniInstructionsPerByte/1MiB %14.0f instructions per load %8.2f per byte\n", ir / n, ir / n / b }'
