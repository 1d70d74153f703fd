#!/usr/bin/env bash
# Builds a Release binary and the Debian package (CPack), and prints the package's path as its
# last line. Install it with: sudo apt-get install ./<that path>
# Usage: scripts/package.sh [build-directory]   (default: build-package)
# DEBFULLNAME and DEBEMAIL, when set, name whoever builds and hands out the package as its
# maintainer; VANTREL_HOMEPAGE, when set, is the web site the package and its AppStream data name.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-package}

scripts/install-deps.sh run >&2
# Debian's own optimisation and hardening flags (fortify, stack protector, relro), as a package
# built by dpkg-buildpackage would get them, and bindnow for a read-only GOT.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
eval "$(dpkg-buildflags --export=sh)"
# Given on every run (CMake reads CXXFLAGS only at the first configure, and CPPFLAGS never).
maintainer="The Vantrel developers <vantrel@vantrel.invalid>"
if [ -n "${DEBEMAIL:-}" ]; then
    maintainer="${DEBFULLNAME:-${DEBEMAIL%@*}} <$DEBEMAIL>"
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
      -DVANTREL_MAINTAINER="$maintainer" -DVANTREL_HOMEPAGE="${VANTREL_HOMEPAGE:-}" \
      -DCMAKE_CXX_FLAGS="$CPPFLAGS $CXXFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" \
      -DVANTREL_BUILD_TESTS=OFF -DVANTREL_BUILD_BENCH=OFF >&2
cmake --build "$build" -j "$(nproc)" >&2
rm -f "$build"/vantrel_*.deb
(cd "$build" && cpack -G DEB) >&2

shopt -s nullglob
packages=("$build"/vantrel_*.deb)
if [ ${#packages[@]} -ne 1 ]; then
    echo "package.sh: expected one vantrel_*.deb in $build, found ${#packages[@]}" >&2
    exit 1
fi
realpath "${packages[0]}"
