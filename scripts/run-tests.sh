#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test (they start their own servers on loopback).
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
scripts/install-deps.sh test
scripts/build.sh "$preset"
ctest --preset "$preset" -j "$(nproc)" --timeout 600
