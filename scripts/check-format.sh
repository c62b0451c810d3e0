#!/usr/bin/env bash
# Fails when a tracked C++ source differs from what clang-format makes of it with the tree's
# .clang-format, and names the files; run `clang-format -i FILE` to mend one.
#   check-format.sh CLANG-FORMAT SOURCE-ROOT
set -euo pipefail
clang_format=$1 root=$2
cd "$root"
mapfile -t files < <(git ls-files '*.cpp' '*.h')
[ ${#files[@]} -gt 0 ] || { echo "no tracked sources found in $root"; exit 1; }
bad=()
for file in "${files[@]}"; do
    "$clang_format" --dry-run -Werror "$file" >/dev/null 2>&1 || bad+=("$file")
done
if [ ${#bad[@]} -gt 0 ]; then
    printf 'not formatted as .clang-format says (clang-format -i FILE):\n'; printf '  %s\n' "${bad[@]}"
    exit 1
fi
echo "${#files[@]} sources follow .clang-format"
