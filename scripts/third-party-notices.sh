#!/usr/bin/env bash
# Prints the notices of the third-party code that the shipped binaries contain: jsoncpp, from
# the Debian source the build compiled (build/deps/src), and the mingw-w64 runtime with its
# winpthreads and GCC's runtime libraries, all linked statically, from the installed Debian
# packages' copyright files.
#   third-party-notices.sh DEPS-DIR VERSION
set -euo pipefail
deps=$1 version=$2
die() { printf 'third-party-notices: error: %s\n' "$*" >&2; exit 1; }

jsoncpp_dir=$(find "$deps/src" -maxdepth 1 -type d -name 'libjsoncpp-*' | LC_ALL=C sort | tail -n 1)
[ -n "$jsoncpp_dir" ] && [ -f "$jsoncpp_dir/LICENSE" ] || die "no jsoncpp source with a LICENSE below $deps/src; run make deps"
runtime_copyright=/usr/share/doc/mingw-w64-i686-dev/copyright
[ -f "$runtime_copyright" ] || die "$runtime_copyright is missing (package mingw-w64-i686-dev)"
package_version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo unknown; }

title="Third-party software in rallix $version"
printf '%s\n%s\n\n' "$title" "$(printf '%s' "$title" | sed 's/./=/g')"
cat <<EOF
The binaries of this release contain, linked statically:

- jsoncpp ${jsoncpp_dir##*/libjsoncpp-}, from Debian's source package libjsoncpp: it reads the
  administrator account file. Public domain, or the MIT licence.
- The mingw-w64 runtime with its winpthreads library, Debian's mingw-w64
  $(package_version mingw-w64-i686-dev). The licences below.
- libstdc++ and libgcc, Debian's GCC $(package_version gcc-mingw-w64-i686-posix-runtime). The GNU General
  Public License version 3 with the GCC Runtime Library Exception 3.1, which places no
  condition on programs compiled with GCC.

Their notices follow.


jsoncpp
-------

EOF
cat "$jsoncpp_dir/LICENSE"
cat <<'EOF'


mingw-w64 runtime and winpthreads
---------------------------------

From the Debian package's copyright file: the runtime's parts (mingw-w64-crt) and winpthreads,
with the licences they name.

EOF
# Debian's machine-readable copyright file: paragraphs separated by blank lines. The first pass
# prints the paragraphs of the linked libraries and notes the licences they name; the second
# prints those licences' stand-alone paragraphs.
awk '
    BEGIN { RS = ""; FS = "\n" }
    FNR == NR {
        linked = $1 == "Files: *" || $1 ~ /^Files: mingw-w64-crt\// ||
                 ($1 ~ /^Files: mingw-w64-libraries\/winpthreads\// && $1 !~ /tests_pthread/)
        if (!linked) next
        print $0 "\n"
        for (i = 1; i <= NF; i++) {
            if ($i !~ /^License: /) continue
            count = split($i, words, " ")  # "License: A and B" names two
            for (w = 2; w <= count; w++) if (words[w] != "and" && words[w] != "or") wanted[words[w]] = 1
        }
        next
    }
    $1 ~ /^License: / { split($1, name, " "); if (name[2] in wanted) print $0 "\n" }
' "$runtime_copyright" "$runtime_copyright"
