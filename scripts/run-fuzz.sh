#!/usr/bin/env bash
# Builds the fuzz preset and runs every libFuzzer target for a bounded time, then prints per target
# the executions and the coverage libFuzzer reports. A crash, leak, timeout, out-of-memory or any
# sanitizer report fails the run; the input that caused it is kept in build-fuzz/artifacts/.
# Usage: scripts/run-fuzz.sh [seconds-per-target [processes-per-target [target ...]]]
# Environment: VANTREL_FUZZ_AT_ONCE, how many targets run side by side (default 1). Each target
# still gets its own seconds x processes, so with one core per process the fuzzing per target is
# the same and the wall time shorter; the summary lists the targets in order either way.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
processes=${2:-1}
shift $(($# > 2 ? 2 : $#))
at_once=${VANTREL_FUZZ_AT_ONCE:-1}
build=build-fuzz
[[ $at_once =~ ^[1-9][0-9]*$ ]] || { echo "VANTREL_FUZZ_AT_ONCE must be a positive number" >&2; exit 2; }

scripts/install-deps.sh test
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target vantrel_fuzz

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for t in "$build"/fuzz/fuzz_*; do
        [ -x "$t" ] && [ -f "$t" ] && targets+=("$(basename "$t" | sed 's/^fuzz_//')")
    done
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export LSAN_OPTIONS=suppressions=$PWD/.ci/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
report='(==[0-9]+== ?ERROR: |ERROR: libFuzzer|runtime error: |SUMMARY: [A-Za-z]*Sanitizer|fuzz property broken)'

# One target: its output goes to results/<name>.out and its summary line to results/<name>.line,
# so targets running side by side do not mix their output.
results=$PWD/$build/results
rm -rf "$results" && mkdir -p "$results"
fuzz_target() {
    local name=$1
    local binary=$PWD/$build/fuzz/fuzz_$name
    local seeds=$PWD/fuzz/corpus/$name
    # New inputs go to the build tree's corpus, which later runs start from; the seeds stay as
    # committed.
    local corpus=$PWD/$build/corpus/$name
    local logs=$PWD/$build/logs/$name
    local artifacts=$PWD/$build/artifacts/$name
    mkdir -p "$corpus" "$artifacts"
    rm -rf "$logs" && mkdir -p "$logs"
    local args=(-max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=2048 -timeout=10
                -max_len=65536 -print_final_stats=1 -artifact_prefix="$artifacts/")
    [ -f "fuzz/$name.dict" ] && args+=(-dict="$PWD/fuzz/$name.dict")
    [ -d "$seeds" ] || { echo "no seeds for $name in fuzz/corpus/$name" >&2; return 1; }
    echo "== fuzz_$name: ${seconds} s x $processes"
    local status=0
    if [ "$processes" -gt 1 ]; then
        # Each job writes fuzz-N.log in the current directory and shares the corpus.
        (cd "$logs" && "$binary" "${args[@]}" -jobs="$processes" -workers="$processes" \
            "$corpus" "$seeds" >"$logs/driver.log" 2>&1) || status=$?
    else
        "$binary" "${args[@]}" "$corpus" "$seeds" >"$logs/fuzz-0.log" 2>&1 || status=$?
    fi
    local runs cov ft units result=ok
    runs=$(cat "$logs"/fuzz-*.log | awk '/^stat::number_of_executed_units:/ {s += $2} END {print s + 0}')
    cov=$(cat "$logs"/fuzz-*.log | awk '{for (i = 1; i < NF; i++) if ($i == "cov:" && $(i + 1) > m) m = $(i + 1)}
                                        END {print m + 0}')
    ft=$(cat "$logs"/fuzz-*.log | awk '{for (i = 1; i < NF; i++) if ($i == "ft:" && $(i + 1) > m) m = $(i + 1)}
                                       END {print m + 0}')
    units=$(find "$corpus" -type f | wc -l)
    if [ "$status" -ne 0 ] || grep -qE "$report" "$logs"/*.log ||
        [ -n "$(find "$artifacts" -type f -newer "$logs" -print -quit)" ]; then
        result=FAILED
        grep -hE -A30 "$report" "$logs"/*.log | head -60 || true
        ls -l "$artifacts"
    fi
    printf '%-16s executions %12s  cov %6s  ft %6s  corpus %6s  %s\n' \
        "$name" "$runs" "$cov" "$ft" "$units" "$result" | tee "$results/$name.line"
}

# At most $at_once targets at a time. Each target's output is printed whole, in the targets'
# order, as soon as it and those before it have ended.
failed=()
summary=()
printed=0
print_ended() {
    while [ "$printed" -lt ${#targets[@]} ] && [ -f "$results/${targets[$printed]}.ended" ]; do
        local name=${targets[$printed]} line
        cat "$results/$name.out"
        line=$(cat "$results/$name.line" 2>/dev/null || printf '%-16s did not finish  FAILED' "$name")
        [[ $line == *" ok" ]] || failed+=("$name")
        summary+=("$line")
        printed=$((printed + 1))
    done
}
running=0
for name in "${targets[@]}"; do
    if [ "$running" -ge "$at_once" ]; then
        wait -n || true
        running=$((running - 1))
        print_ended
    fi
    # The target's own shell keeps errexit (a "|| true" here would switch it off inside).
    (set +e; (set -e; fuzz_target "$name") >"$results/$name.out" 2>&1; touch "$results/$name.ended") &
    running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
    wait -n || true
    running=$((running - 1))
    print_ended
done

echo "== fuzz summary (${seconds} s x $processes per target, $at_once at once)"
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz findings in: ${failed[*]} (inputs in $build/artifacts/)" >&2
    exit 1
fi
