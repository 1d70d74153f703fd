#!/usr/bin/env bash
# Builds the fuzz preset and runs every libFuzzer target for a bounded time, then prints per target
# the executions and the coverage libFuzzer reports. A crash, leak, timeout, out-of-memory or any
# sanitizer report fails the run; the input that caused it is kept in build-fuzz/artifacts/.
# Usage: scripts/run-fuzz.sh [seconds-per-target [processes-per-target [target ...]]]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
processes=${2:-1}
shift $(($# > 2 ? 2 : $#))
build=build-fuzz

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

failed=()
summary=()
for name in "${targets[@]}"; do
    binary=$PWD/$build/fuzz/fuzz_$name
    seeds=$PWD/fuzz/corpus/$name
    # New inputs go to the build tree's corpus, which later runs start from; the seeds stay as
    # committed.
    corpus=$PWD/$build/corpus/$name
    logs=$PWD/$build/logs/$name
    artifacts=$PWD/$build/artifacts/$name
    mkdir -p "$corpus" "$artifacts"
    rm -rf "$logs" && mkdir -p "$logs"
    args=(-max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=2048 -timeout=10
          -max_len=65536 -print_final_stats=1 -artifact_prefix="$artifacts/")
    [ -f "fuzz/$name.dict" ] && args+=(-dict="$PWD/fuzz/$name.dict")
    [ -d "$seeds" ] || { echo "no seeds for $name in fuzz/corpus/$name" >&2; exit 1; }
    echo "== fuzz_$name: ${seconds} s x $processes"
    status=0
    if [ "$processes" -gt 1 ]; then
        # Each job writes fuzz-N.log in the current directory and shares the corpus.
        (cd "$logs" && "$binary" "${args[@]}" -jobs="$processes" -workers="$processes" \
            "$corpus" "$seeds" >"$logs/driver.log" 2>&1) || status=$?
    else
        "$binary" "${args[@]}" "$corpus" "$seeds" >"$logs/fuzz-0.log" 2>&1 || status=$?
    fi
    runs=$(cat "$logs"/fuzz-*.log | awk '/^stat::number_of_executed_units:/ {s += $2} END {print s + 0}')
    cov=$(cat "$logs"/fuzz-*.log | awk '{for (i = 1; i < NF; i++) if ($i == "cov:" && $(i + 1) > m) m = $(i + 1)}
                                        END {print m + 0}')
    ft=$(cat "$logs"/fuzz-*.log | awk '{for (i = 1; i < NF; i++) if ($i == "ft:" && $(i + 1) > m) m = $(i + 1)}
                                       END {print m + 0}')
    units=$(find "$corpus" -type f | wc -l)
    result=ok
    if [ "$status" -ne 0 ] || grep -qE "$report" "$logs"/*.log ||
        [ -n "$(find "$artifacts" -type f -newer "$logs" -print -quit)" ]; then
        result=FAILED
        failed+=("$name")
        grep -hE -A30 "$report" "$logs"/*.log | head -60 >&2 || true
        ls -l "$artifacts" >&2
    fi
    line=$(printf '%-16s executions %12s  cov %6s  ft %6s  corpus %6s  %s' \
        "$name" "$runs" "$cov" "$ft" "$units" "$result")
    echo "$line"
    summary+=("$line")
done

echo "== fuzz summary (${seconds} s x $processes per target)"
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz findings in: ${failed[*]} (inputs in $build/artifacts/)" >&2
    exit 1
fi
