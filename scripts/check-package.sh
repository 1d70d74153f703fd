#!/usr/bin/env bash
# CI: builds the Debian package and checks it (lintian, desktop-file-validate, appstreamcli),
# installs it on this machine (its Depends only, so that they are shown to be enough), runs the
# installed tool (--version, the window test, the help page from /usr/share/vantrel, the start from
# the desktop menu), then purges it and checks that it left no file behind. The package is purged
# on every way out, a failure included.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -q)
tmp=$(mktemp -d)
installed=false
package_state() { dpkg-query -W -f='${db:Status-Status}' vantrel 2>/dev/null || true; }
cleanup() {
    # Whatever state a failed install left (unpacked, half-configured), the package goes.
    if $installed && [ -n "$(package_state)" ] && [ "$(package_state)" != not-installed ]; then
        "${apt[@]}" purge vantrel >/dev/null || "${sudo[@]}" dpkg --purge --force-all vantrel || true
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT
# The directories the package writes into, listed before the install and after the purge; the
# caches the desktop's triggers rebuild are not the package's.
packaged_dirs=(/usr/bin /usr/share/applications /usr/share/doc /usr/share/icons/hicolor
               /usr/share/man/man1 /usr/share/metainfo /usr/share/vantrel)
file_list() {
    find "${packaged_dirs[@]}" -xdev 2>/dev/null |
        grep -v -E '/(icon-theme|mimeinfo)\.cache$' | sort || true
}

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
icon_name=$(sed -n 's/^Icon=//p' "$tmp/root/usr/share/applications/vantrel.desktop")
for size in 16 32 48 64 128 256; do
    icon="$tmp/root/usr/share/icons/hicolor/${size}x${size}/apps/$icon_name.png"
    [ "$(identify -format '%wx%h' "$icon")" = "${size}x${size}" ] || {
        echo "check-package.sh: $icon is not ${size}x${size}" >&2
        exit 1
    }
done

echo "== install"
if [ -n "$(package_state)" ] && [ "$(package_state)" != not-installed ]; then
    echo "check-package.sh: vantrel is already installed here ($(package_state)): not touching it" >&2
    exit 1
fi
file_list >"$tmp/files-before"
installed=true
"${apt[@]}" install --no-install-recommends "$deb"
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

echo "== purge"
dpkg-query -L vantrel >"$tmp/package-files"
"${apt[@]}" purge vantrel
installed=false
[ "$(package_state)" = not-installed ] || [ -z "$(package_state)" ] || {
    echo "check-package.sh: vantrel is still known to dpkg after the purge: $(package_state)" >&2
    exit 1
}
file_list >"$tmp/files-after"
if ! diff -u "$tmp/files-before" "$tmp/files-after"; then
    echo "check-package.sh: the files above differ before the install and after the purge" >&2
    exit 1
fi
echo "$(grep -c . "$tmp/package-files") paths installed, none left after the purge"
echo "package checked: $deb"
