#!/usr/bin/env bash
# Runs the benchmarks briefly and prints their figures: start-up of the real binary, and the mail
# client against the private servers.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
/usr/bin/python3 bench/startup_bench.py "$build/vantrel" 5
for b in "$build"/bench/vantrel_*_bench; do
    [ -x "$b" ] || continue
    echo "== $(basename "$b")"
    "$b" --benchmark_counters_tabular=true
done
