#!/usr/bin/env bash
# Builds the Windows program from a clean clone: the libraries (cached outside the clone by
# build-deps.sh), the `windows` preset with warnings as errors, then its unit tests under Wine.
# Usage: scripts/windows/build.sh [--no-tests]   Environment: as build-deps.sh.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# build-deps.sh's last line is the sysroot; the rest is its progress.
sysroot=$("$root/scripts/windows/build-deps.sh" | tee /dev/stderr | tail -n 1)
export VANTREL_WINDOWS_SYSROOT=$sysroot
cd "$root"
cmake --preset windows
cmake --build --preset windows -j"${VANTREL_WINDOWS_JOBS:-$(nproc)}"
if [ "${1:-}" != --no-tests ]; then
    # No tests found is a failure, not a pass.
    ctest --preset windows -j"${VANTREL_WINDOWS_TEST_JOBS:-4}" --no-tests=error
fi
