#!/usr/bin/env bash
# Installs the Debian 12 packages Vantrel needs to build, run, test and demo.
# Usage: scripts/install-deps.sh [run|test|windows]   (test adds the servers and tools the tests start;
#        windows adds the cross toolchain and Wine that scripts/windows/build-deps.sh needs)
set -euo pipefail

mode=${1:-test}
packages=(build-essential cmake ninja-build pkg-config qt6-base-dev libcups2-dev
          libcurl4-openssl-dev libssl-dev libgmime-3.0-dev libsodium-dev fonts-ipafont-gothic fonts-noto-cjk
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
               # the menu start as a GLib desktop reads and launches the entry
               python3-gi gir1.2-glib-2.0
               # the fuzz preset: clang with libFuzzer and the sanitizer runtimes
               clang libclang-rt-14-dev
               # the package's checks
               lintian appstream
               # the window tests read the window as a screen reader does
               python3-pyatspi at-spi2-core dbus-x11
               # the real submission server of the mail tests (run from a private config), and the
               # certificates of the misbehaving one
               postfix python3-cryptography
               # a second real POP3 server beside Dovecot (APOP in its greeting, no SASL)
               mailutils-pop3d
               # the phone's reply in the road tests is written by a real mail program
               s-nail)
fi
if [ "$mode" = windows ]; then
    # mingw-w64 with the posix thread model (Qt and std::thread need it), Wine to run the tests,
    # and what building Debian's sources needs (dpkg-dev for apt-get source, meson for GLib,
    # the autotools for GMime)
    packages+=(g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev wine wine64
               dpkg-dev meson autoconf automake libtool gtk-doc-tools locales
               # the installer, and its icon in several sizes from the one SVG
               nsis zip imagemagick
               # the window test under Wine reads the window back from Xvfb
               xdotool python3-xlib)
fi

# Courier's POP3 server conflicts with dovecot-pop3d as a package: the tests run it unpacked.
courier_root=/opt/vantrel/courier-root
courier_debs=(courier-pop courier-base courier-authlib libcourier-unicode4 libgamin0)

# The Windows tests run Wine in a Japanese locale, which gives the ANSI code page CP932.
japanese_locale() {
    [ "$mode" = windows ] || return 0
    locale -a | grep -qix 'ja_JP.utf8' || "${sudo[@]}" localedef -i ja_JP -f UTF-8 ja_JP.UTF-8
}

unpack_courier() {
    [ "$mode" = test ] || return 0
    [ -x "$courier_root/usr/lib/courier/courier/courierpop3d" ] && return 0
    local work
    work=$(mktemp -d)
    (cd "$work" && chmod 755 . && "${sudo[@]}" apt-get "${lock[@]}" download -q "${courier_debs[@]}")
    "${sudo[@]}" mkdir -p "$courier_root"
    for deb in "$work"/*.deb; do "${sudo[@]}" dpkg -x "$deb" "$courier_root"; done
    "${sudo[@]}" rm -rf "$work"
}

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
# Another install may hold the package lock (parallel builds, unattended upgrades): wait for it.
lock=(-o DPkg::Lock::Timeout=600)
if [ ${#missing[@]} -eq 0 ]; then
    unpack_courier
    japanese_locale
    exit 0
fi

# Postfix asks for a mail setup when installed: none, the tests bring their own config.
if [[ " ${missing[*]} " == *" postfix "* ]]; then
    echo "postfix postfix/main_mailer_type select No configuration" |
        "${sudo[@]}" debconf-set-selections
fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get "${lock[@]}" update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get "${lock[@]}" install -y -q --no-install-recommends "${missing[@]}"
unpack_courier
japanese_locale
