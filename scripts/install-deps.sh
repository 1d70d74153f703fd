#!/usr/bin/env bash
# Installs the Debian 12 packages Vantrel needs to build, run, test and demo.
# Usage: scripts/install-deps.sh [run|test]   (test adds the servers and tools the tests start)
set -euo pipefail

mode=${1:-test}
packages=(build-essential cmake ninja-build pkg-config qt6-base-dev libcups2-dev
          libcurl4-openssl-dev libgmime-3.0-dev libsodium-dev fonts-ipafont-gothic fonts-noto-cjk
          ca-certificates xdg-utils
          # the local demo and the tests start their own CUPS, Dovecot and SMTP server
          cups-daemon cups-client dovecot-pop3d python3-aiosmtpd openssl
          # a headless machine shows the demo window in Xvfb
          xvfb xauth)
if [ "$mode" = test ]; then
    packages+=(libgtest-dev googletest libbenchmark-dev xvfb xauth xdotool imagemagick
               clang-format desktop-file-utils time xclip python3-xlib x11-utils
               # the fuzz preset: clang with libFuzzer and the sanitizer runtimes
               clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
# Another install may hold the package lock (parallel builds, unattended upgrades): wait for it.
lock=(-o DPkg::Lock::Timeout=600)
"${sudo[@]}" apt-get "${lock[@]}" update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get "${lock[@]}" install -y -q --no-install-recommends "${missing[@]}"
