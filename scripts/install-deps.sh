#!/usr/bin/env bash
# Installs the Debian 12 packages Vantrel needs to build, run, test and demo.
# Usage: scripts/install-deps.sh [run|test|windows]   (test adds the servers and tools the tests start;
#        windows adds the cross toolchain and Wine that scripts/windows/build-deps.sh needs)
set -euo pipefail

mode=${1:-test}
packages=(build-essential cmake ninja-build pkg-config qt6-base-dev libcups2-dev
          libcurl4-openssl-dev libgmime-3.0-dev libsodium-dev fonts-ipafont-gothic fonts-noto-cjk
          ca-certificates xdg-utils libxcb1-dev qt6-translations-l10n
          # the icons are rendered from one SVG at build time
          librsvg2-bin
          # the local demo and the tests start their own CUPS, Dovecot and SMTP server
          cups-daemon cups-client dovecot-pop3d python3-aiosmtpd openssl
          # a headless machine shows the demo window in Xvfb
          xvfb xauth)
if [ "$mode" = test ]; then
    packages+=(libgtest-dev googletest libbenchmark-dev xvfb xauth xdotool imagemagick
               clang-format desktop-file-utils time xclip python3-xlib x11-utils
               # the package's checks
               lintian appstream
               # the window tests read the window as a screen reader does
               python3-pyatspi at-spi2-core dbus-x11)
fi
if [ "$mode" = windows ]; then
    # mingw-w64 with the posix thread model (Qt and std::thread need it), Wine to run the tests,
    # and what building Debian's sources needs (dpkg-dev for apt-get source, meson for GLib,
    # the autotools for GMime)
    packages+=(g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev wine wine64
               dpkg-dev meson autoconf automake libtool gtk-doc-tools locales)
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
