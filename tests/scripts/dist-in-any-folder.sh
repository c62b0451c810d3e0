#!/usr/bin/env bash
# The release rebuilds to the same bytes from any folder. Two clones of the commit build it:
# one in a short folder one level down, started through a link to it and reaching the
# third-party pieces through another, and one five levels down in a folder named by the
# commit id (as CI checkouts are), started from its real path and holding its own copy of
# the pieces. Every file of the two release folders must be the same. GCC names a system
# header by the path it was found under, or by its real path when that is shorter, so the
# two see jsoncpp's headers by different paths, as a checkout and dist-check's clone can.
#   dist-in-any-folder.sh [CMAKE-ARG...]    (dist-check.sh passes the signing settings)
# Not part of make test: it builds the release twice.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
say() { printf 'dist-in-any-folder: %s\n' "$*" >&2; }

commit=$(git -C "$root" rev-parse HEAD)
work=$(mktemp -d "${TMPDIR:-/tmp}/rallix-any-folder.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The pieces are inputs, like the compiler: both clones use the same files, whose real
# folder is longer than the short clone's way to them.
pieces=$work/third-party/pieces/kept/apart/from/both/clones/deps
mkdir -p "$pieces"
cp -a "$root/build/deps/mingw" "$root/build/deps/src" "$pieces/"

clone() { # FOLDER
    git clone -q --no-local "$root" "$1"
    git -C "$1" checkout -q "$commit"
    mkdir -p "$1/build"
}
short=$work/s
clone "$short"
ln -s "$pieces" "$short/build/deps"
ln -s "$short" "$work/l"
deep=$work/$commit/checkouts/of/one/commit/src
clone "$deep"
cp -a "$pieces" "$deep/build/deps"

build() { # LABEL FOLDER-TO-START-FROM [CMAKE-ARG...]
    local label=$1 folder=$2
    shift 2
    say "building the release in the $label clone ($folder)"
    "$folder/scripts/dist.sh" "$@" >"$work/$label.log" 2>&1 || { cat "$work/$label.log" >&2; return 1; }
}
build short "$work/l" "$@"
build deep "$deep" "$@"

# The DWARF strings that name folders and files, to show where two debug files part.
named_paths() { i686-w64-mingw32-objdump --dwarf=rawline --dwarf=info "$1" 2>/dev/null | grep -o '): .*/.*' | sort -u; }

failures=0
first=$short/build/release/dist second=$deep/build/release/dist
# The logs name the folders; everything else must match.
list() { (cd "$1" && find . -type f ! -name '*.log' | LC_ALL=C sort); }
if [ "$(list "$first")" != "$(list "$second")" ]; then
    say "DIFFERENT file lists:"
    diff <(list "$first") <(list "$second") >&2 || true
    failures=$((failures + 1))
fi
while read -r file; do
    if cmp -s "$first/$file" "$second/$file"; then
        say "same bytes: ${file#./}"
    else
        say "DIFFERENT: ${file#./}"
        failures=$((failures + 1))
        case $file in
        *.debug) diff <(named_paths "$first/$file") <(named_paths "$second/$file") | grep '^[<>]' | head -20 >&2 || true ;;
        esac
    fi
done < <(list "$first")
[ "$failures" -eq 0 ] || { say "$failures difference(s) between the two folders"; exit 1; }
say "the release is the same from $short and from $deep"
