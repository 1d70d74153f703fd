#!/usr/bin/env bash
# CI: builds the Debian package and checks it (lintian, desktop-file-validate, appstreamcli),
# installs it on this machine, runs the installed tool (--version, the window test, the help page
# from /usr/share/vantrel), then removes it and checks that it is gone.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -q)
tmp=$(mktemp -d)
installed=false
cleanup() {
    if $installed && dpkg-query -W -f='${Status}' vantrel 2>/dev/null | grep -q 'ok installed'; then
        "${apt[@]}" remove vantrel >/dev/null || true
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT

echo "== build the package"
deb=$(scripts/package.sh | tail -n 1)
version=$(sed -n 's/^project(Vantrel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
echo "$deb (version $version)"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"

echo "== lintian (errors fail; warnings and notes are listed)"
lintian --fail-on error --display-info "$deb"

echo "== desktop entry, AppStream metadata and icons as packaged"
dpkg-deb -x "$deb" "$tmp/root"
desktop-file-validate "$tmp/root/usr/share/applications/vantrel.desktop"
appstreamcli validate --no-net "$tmp/root/usr/share/metainfo/"*.metainfo.xml
appstreamcli validate-tree --no-net "$tmp/root"   # the metadata against the entry and icons
for size in 16 32 48 64 128 256; do
    icon="$tmp/root/usr/share/icons/hicolor/${size}x${size}/apps/vantrel.png"
    [ "$(identify -format '%wx%h' "$icon")" = "${size}x${size}" ] || {
        echo "check-package.sh: $icon is not ${size}x${size}" >&2
        exit 1
    }
done

echo "== install"
installed=true
"${apt[@]}" install --reinstall "$deb"
[ "$(/usr/bin/vantrel --version)" = "Vantrel $version" ] || {
    echo "check-package.sh: /usr/bin/vantrel --version does not print Vantrel $version" >&2
    exit 1
}
env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/vantrel --help >/dev/null

echo "== the window, the help page, the command line and the menu start, from /usr/bin/vantrel"
export VANTREL_BINARY=/usr/bin/vantrel VANTREL_SCREENSHOTS="$tmp/screenshots"
timeout 300 /usr/bin/python3 tests/integration/test_binary_window.py
VANTREL_HELP_PAGE=/usr/share/vantrel/index.html \
    timeout 120 /usr/bin/python3 tests/integration/test_binary_help.py
VANTREL_VERSION=$version VANTREL_DESKTOP_FILE=/usr/share/applications/vantrel.desktop \
    timeout 120 /usr/bin/python3 tests/app/test_command_line.py

echo "== remove"
"${apt[@]}" remove vantrel
installed=false
for gone in /usr/bin/vantrel /usr/share/vantrel/index.html /usr/share/applications/vantrel.desktop; do
    if [ -e "$gone" ]; then
        echo "check-package.sh: $gone is still there after removing the package" >&2
        exit 1
    fi
done
echo "package checked: $deb"
