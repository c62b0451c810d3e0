#!/usr/bin/env bash
# Runs the libFuzzer targets of the fuzz build for a number of executions each and reports,
# per target, executions, time, coverage and findings; fails when any target finds anything.
#   fuzz.sh [--fresh] MANIFEST RUNS WORKDIR [TARGET...]
# MANIFEST is the build's fuzzers.list (name, program, folders of starting inputs joined by ':', libFuzzer
# options of the target's own joined by blanks). Each target
# keeps its corpus in WORKDIR/corpus/NAME (grown run after run; --fresh starts it empty), its
# findings in WORKDIR/artifacts/NAME and its logs in WORKDIR/logs/NAME. FUZZ_JOBS (default 1)
# libFuzzer jobs share each target's corpus and split its executions between them.
set -euo pipefail

say() { printf 'fuzz: %s\n' "$*"; }
die() { printf 'fuzz: error: %s\n' "$*" >&2; exit 2; }

fresh=0
if [ "${1:-}" = --fresh ]; then fresh=1; shift; fi
[ $# -ge 3 ] || die "usage: fuzz.sh [--fresh] MANIFEST RUNS WORKDIR [TARGET...]"
manifest=$1 runs=$2 work=$3
shift 3
jobs=${FUZZ_JOBS:-1}
[ -r "$manifest" ] || die "no manifest $manifest (configure and build the fuzz build first)"
[[ $runs =~ ^[1-9][0-9]*$ ]] || die "RUNS must be a positive number, not '$runs'"
[[ $jobs =~ ^[1-9][0-9]*$ ]] || die "FUZZ_JOBS must be a positive number, not '$jobs'"
mkdir -p "$work"
work=$(cd "$work" && pwd)

# Crashes, leaks, sanitizer reports and failed differential checks all end an input with an
# artifact; slow units alone are not findings.
findings_in() { find "$1" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'oom-*' -o -name 'timeout-*' \) | sort; }

fuzz_one() { # NAME PROGRAM INPUT-FOLDERS OPTIONS -> 0 when clean
    local name=$1 program=$2 inputs=$3 own_options=()
    read -r -a own_options <<<"$4"
    local corpus=$work/corpus/$name artifacts=$work/artifacts/$name logs=$work/logs/$name
    [ -x "$program" ] || { say "$name: program $program is missing"; return 1; }
    [ $fresh -eq 0 ] || rm -rf "$corpus"
    rm -rf "$logs"
    mkdir -p "$corpus" "$artifacts" "$logs"
    local input_dirs=() dir
    IFS=: read -r -a input_dirs <<<"$inputs"
    # The repository's input folders are always there; a missing one is the outside corpus of
    # RALLIX_TESTDATA_DIR, which a clone may lack: the target runs without it, except under CI.
    local present=()
    for dir in "${input_dirs[@]}"; do
        if [ -d "$dir" ]; then present+=("$dir"); continue; fi
        if [ "${CI:-}" = true ]; then
            say "$name: input folder $dir is missing (set RALLIX_TESTDATA_DIR)"
            return 1
        fi
        say "$name: input folder $dir is missing (set RALLIX_TESTDATA_DIR); fuzzing without it"
    done
    input_dirs=("${present[@]}")
    local before
    before=$(findings_in "$artifacts")

    # New inputs go to the first folder only, so the input folders are never written.
    local options=(-artifact_prefix="$artifacts/" -print_final_stats=1 -timeout=60 "${own_options[@]}")
    local per_job=$(( (runs + jobs - 1) / jobs )) status=0 started finished
    started=$(date +%s.%N)
    if [ "$jobs" -eq 1 ]; then
        "$program" "${options[@]}" -runs="$runs" "$corpus" "${input_dirs[@]}" >"$logs/fuzz-0.log" 2>&1 || status=$?
    else
        (cd "$logs" && "$program" "${options[@]}" -runs="$per_job" -jobs="$jobs" -workers="$jobs" \
            "$corpus" "${input_dirs[@]}" >"$logs/jobs.log" 2>&1) || status=$?
    fi
    finished=$(date +%s.%N)

    local executions
    executions=$(cat "$logs"/fuzz-*.log | awk '/^stat::number_of_executed_units:/ {sum += $2} END {print sum + 0}')
    # Coverage of the corpus as a whole: every input run once more, which also re-checks it.
    local summary
    if "$program" -runs=0 -timeout=60 -artifact_prefix="$artifacts/" "${own_options[@]}" "$corpus" \
        >"$logs/corpus.log" 2>&1; then
        summary=$(awk '/INITED/ {for (i = 1; i < NF; ++i) if ($i == "cov:" || $i == "ft:" || $i == "corp:") out = out $i " " $(i + 1) " "} END {print out}' "$logs/corpus.log")
    else
        status=1
        summary="corpus run failed"
    fi

    local new count
    new=$(comm -13 <(printf '%s\n' "$before") <(findings_in "$artifacts") | sed '/^$/d')
    count=$(printf '%s' "$new" | grep -c . || true)
    local seconds rate
    seconds=$(awk -v a="$started" -v b="$finished" 'BEGIN {printf "%.1f", b - a}')
    rate=$(awk -v n="$executions" -v a="$started" -v b="$finished" 'BEGIN {printf "%.0f", n / (b - a)}')
    say "$name: $executions executions in $seconds s on $jobs job(s) ($rate/s); ${summary% }; findings: $count"
    if [ "$count" -gt 0 ] || [ "$status" -ne 0 ]; then
        [ -z "$new" ] || printf '%s\n' "$new" | sed 's/^/fuzz:   finding /'
        grep -h -E '^(==[0-9]+==ERROR|SUMMARY:|.*runtime error:|.*differs from OpenSSL)' "$logs"/*.log \
            | awk '!seen[$0]++' | head -n 6 | sed 's/^/fuzz:   /' || true
        say "$name: logs in $logs"
        return 1
    fi
    return 0
}

failed=()
selected=0
while IFS=$'\t' read -r name program inputs own; do
    [ -n "$name" ] || continue
    if [ $# -gt 0 ] && [[ " $* " != *" $name "* ]]; then continue; fi
    selected=$((selected + 1))
    fuzz_one "$name" "$program" "$inputs" "$own" || failed+=("$name")
done <"$manifest"

[ "$selected" -gt 0 ] || die "no target of $manifest matches: $*"
if [ ${#failed[@]} -gt 0 ]; then
    say "findings or failures in: ${failed[*]}"
    exit 1
fi
say "$selected target(s), no findings"
