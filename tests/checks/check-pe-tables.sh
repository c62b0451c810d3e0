#!/usr/bin/env bash
# Fails unless the DLL is PE32 for i386, exports exactly the three password functions
# under their plain names, carries a version resource, and imports from Windows
# system DLLs only (no runtime DLL of the compiler).
set -u
objdump=$1 dll=$2
dump=$("$objdump" -p "$dll") || { echo "objdump failed on $dll"; exit 1; }
fail=0

grep -q 'file format pei-i386' <<<"$dump" || { echo "not a PE32 i386 image"; fail=1; }
grep -qE '^Characteristics .*' <<<"$dump" && ! grep -q 'DLL' <<<"$(grep -A12 '^Characteristics' <<<"$dump")" \
    && { echo "image is not marked as a DLL"; fail=1; }

exports=$(awk '/\[Ordinal\/Name Pointer\] Table/{on=1; next} on && NF==0{on=0} on{print $NF}' <<<"$dump" | sort)
expected=$(printf '%s\n' BACheckPasswd NeedToCheckPasswd VelmoraCheckPasswd)
if [ "$exports" != "$expected" ]; then
    echo "exports differ from the three password functions:"; echo "$exports"; fail=1
fi

allowed='^(kernel32|advapi32|bcrypt|shell32|shlwapi|user32|ole32|msvcrt)\.dll$'
imports=$(grep -E '^[[:space:]]*DLL Name:' <<<"$dump" | awk '{print tolower($3)}' | sort -u)
[ -n "$imports" ] || { echo "no import table found"; fail=1; }
while read -r name; do
    [ -z "$name" ] && continue
    grep -qE "$allowed" <<<"$name" || { echo "imports a DLL that is not a Windows system DLL: $name"; fail=1; }
done <<<"$imports"

strings -el "$dll" | grep -qx 'FileVersion' || { echo "no version resource (FileVersion missing)"; fail=1; }

[ $fail -eq 0 ] && echo "exports: $(echo $exports); imports: $(echo $imports)"
exit $fail
