#!/usr/bin/env bash
# The Wine emulator seen from its caller: exit status, the two output streams and standard
# input pass through, and a child the program leaves running keeps no pipe of the caller's.
#   wine-run-tests.sh WINE-RUN TEST-CHILD-EXE
set -u
wine_run=$1 child=$2
failures=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "FAIL $*"; failures=$((failures + 1)); }

# Wine hands on the low byte of the exit code, and 1 for a non-zero code whose low byte is 0.
while read -r code expected; do
    "$wine_run" "$child" exit "$code" >/dev/null 2>&1
    status=$?
    [ "$status" = "$expected" ] && echo "ok   exit $code gives $expected" || fail "exit $code gave $status, expected $expected"
done <<'EOF'
0 0
1 1
2 2
64 64
255 255
256 1
0xC0000005 5
EOF

"$wine_run" "$child" print to-out printerr to-err print again >"$scratch/out" 2>"$scratch/err"
[ "$(od -An -c "$scratch/out" | tr -s ' ')" = "$(printf 'to-out\r\nagain\r\n' | od -An -c | tr -s ' ')" ] \
    && echo "ok   standard output holds exactly what the program wrote there" \
    || { fail "standard output:"; od -c "$scratch/out"; }
[ "$(od -An -c "$scratch/err" | tr -s ' ')" = "$(printf 'to-err\r\n' | od -An -c | tr -s ' ')" ] \
    && echo "ok   standard error holds exactly what the program wrote there" \
    || { fail "standard error:"; od -c "$scratch/err"; }

# Given one output for both (as CTest gives), the two streams keep their order.
"$wine_run" "$child" print first printerr second print third >"$scratch/both" 2>&1
[ "$(tr -d '\r' <"$scratch/both" | paste -sd ' ')" = "first second third" ] \
    && echo "ok   one output for both streams keeps their order" \
    || { fail "both streams in one output:"; od -c "$scratch/both"; }

# What a program writes just before it ends is copied out too.
steps=()
for line in $(seq 1 1500); do steps+=(print "line-$line"); done
lines=$("$wine_run" "$child" "${steps[@]}" | tr -d '\r')
[ "$(wc -l <<<"$lines")" = 1500 ] && [ "$(tail -n 1 <<<"$lines")" = line-1500 ] \
    && echo "ok   all 1500 lines arrive, the last one included" \
    || fail "got $(wc -l <<<"$lines") of 1500 lines, the last: $(tail -n 1 <<<"$lines")"

answer=$(printf 'typed\r\n' | "$wine_run" cmd /c 'set /p line=&& echo got %line%' 2>&1 | tr -d '\r')
[ "$answer" = "got typed" ] && echo "ok   standard input reaches the program" || fail "standard input: got '$answer'"

# The child sleeps a minute holding whatever output it inherited; reading the program's
# output to its end must not wait for it (the test's time limit is far shorter).
start=$SECONDS
left=$("$wine_run" "$child" spawn 60000 print done | tr -d '\r')
if [ "$(tail -n 1 <<<"$left")" = done ] && [ $((SECONDS - start)) -lt 20 ]; then
    echo "ok   a child left running holds no pipe of the caller"
else
    fail "with a child left running: after $((SECONDS - start)) s, output '$left'"
fi

echo "$failures failed"
[ "$failures" -eq 0 ]
