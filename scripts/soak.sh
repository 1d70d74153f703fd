#!/usr/bin/env bash
# The full soak of the mail client: 10,000 polls against the private Dovecot every 20 ms while
# mail keeps arriving, a new pause every 100 polls. It prints resident memory along the way and
# fails on any error. .ci/run runs a shorter one within its time budget; run this one before a
# release or after a change to the mail client's sessions.
# Usage: scripts/soak.sh [polls (10000) [interval-ms (20) [polls-per-pause (100)]]]
set -euo pipefail
cd "$(dirname "$0")/.."
polls=${1:-10000}
interval_ms=${2:-20}
polls_per_pause=${3:-100}
scripts/install-deps.sh test
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target vantrel_soak_poll
build/bench/vantrel_soak_poll "$polls" "$interval_ms" "$polls_per_pause"
