#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test (they start their own servers on loopback).
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
scripts/install-deps.sh test
scripts/build.sh "$preset"
# A skipped test is listed by CTest as not run. In CI every server is installed, so a skip there
# is a fault of the machine or of the harness, and it fails the run.
out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
ctest --preset "$preset" -j "$(nproc)" --timeout 600 --output-on-failure 2>&1 | tee "$out" || status=$?
if [ "${CI:-}" = true ] && grep -q '^The following tests did not run:' "$out"; then
    echo "CI: these tests did not run (every server is installed here, so none may be skipped):"
    sed -n '/^The following tests did not run:/,/^$/p' "$out" | tail -n +2
    status=1
fi
exit "$status"
