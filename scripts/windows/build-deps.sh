#!/usr/bin/env bash
# Cross-builds the Windows libraries Vantrel needs from Debian's own source packages, into a
# sysroot cached outside the clone and keyed by this script's content (and the files it uses):
# a second run with the same content only checks a stamp.
#
# Usage: scripts/windows/build-deps.sh [component...]   (no component: all of them)
#   components: toolchain sources libffi pcre2 libintl libiconv glib gmime openssl curl gtest
#               qtbase
# Environment: VANTREL_WINDOWS_CACHE (default ~/.cache/vantrel-windows), VANTREL_WINDOWS_JOBS
# (default: the cores there are, nproc). The last line printed is the sysroot's path.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
toolchain=$root/cmake/mingw-w64-x86_64.cmake
key=$(cat "${BASH_SOURCE[0]}" "$toolchain" "$here"/libintl/* "$here"/patches/* | sha256sum |
    cut -c1-16)
cache=${VANTREL_WINDOWS_CACHE:-$HOME/.cache/vantrel-windows}/$key
sysroot=$cache/sysroot
jobs=${VANTREL_WINDOWS_JOBS:-$(nproc)}
host=x86_64-w64-mingw32
mkdir -p "$cache/stamps" "$cache/src" "$cache/build" "$sysroot"

if [ $# -eq 0 ] && [ -f "$cache/stamps/all" ]; then
    echo "$sysroot"
    exit 0
fi

export CC=$host-gcc-posix CXX=$host-g++-posix AR=$host-gcc-ar-posix RANLIB=$host-gcc-ranlib-posix
# Debian's mingw zlib keeps its zlib.pc beside the mingw runtime, outside the sysroot.
export PKG_CONFIG_LIBDIR=$sysroot/lib/pkgconfig:/usr/$host/lib/pkgconfig PKG_CONFIG_PATH=
# Programs built for Windows during the build (meson's checks, GMime's iconv probe) run under
# Wine in a prefix of their own, finding the sysroot's and the mingw runtime's DLLs.
export WINEPREFIX=$cache/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
gcc_runtime=$(dirname "$($CXX -print-file-name=libstdc++-6.dll)")
export WINEPATH="$sysroot/bin;$gcc_runtime;/usr/$host/lib"

log() { printf '%s [%s] %s\n' "$(date +%T)" "$1" "$2"; }

# Runs a component once; its stamp records that it finished.
step() {
    local name=$1
    if [ -f "$cache/stamps/$name" ]; then
        log "$name" "done before"
        return
    fi
    local start=$SECONDS
    log "$name" "start"
    "build_$name"
    touch "$cache/stamps/$name"
    log "$name" "finished in $((SECONDS - start)) s"
}

# The directory apt-get source unpacked a package into.
srcdir() {
    local d
    d=$(find "$cache/src" -maxdepth 1 -mindepth 1 -type d -name "$1-*" | sort | tail -n 1)
    [ -n "$d" ] || { echo "no source for $1 in $cache/src" >&2; exit 1; }
    echo "$d"
}

build_toolchain() {
    "$root/scripts/install-deps.sh" windows
    # The Windows tests run Wine in a Japanese locale, which gives the ANSI code page CP932.
    locale -a | grep -qix 'ja_JP.utf8' || localedef -i ja_JP -f UTF-8 ja_JP.UTF-8
    wineboot -i >/dev/null 2>&1 || true
}

# The sources come from the archive this machine already uses: its deb entries, as deb-src.
build_sources() {
    local list=/etc/apt/sources.list.d/vantrel-deb-src.sources
    if ! grep -rqs '^Types:.*deb-src\|^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
        sed -n '/^Types:/,$p' /etc/apt/sources.list.d/debian.sources \
            | sed 's/^Types: deb$/Types: deb-src/' >"$list"
        apt-get -o DPkg::Lock::Timeout=600 update -q
    fi
    # The archive does not serve every security update's source (pcre2's, at the time of
    # writing): fall back to the release's own version of that package, and say so.
    local p
    for p in qt6-base curl glib2.0 gmime libffi pcre2 openssl; do
        (cd "$cache/src" && apt-get -o DPkg::Lock::Timeout=600 source -q "$p") ||
            { log sources "$p: the newest source is not served, using bookworm's own";
              (cd "$cache/src" && apt-get -o DPkg::Lock::Timeout=600 source -q "$p/bookworm"); }
    done
}

autotools() {
    local src=$1 name=$2
    shift 2
    rm -rf "$cache/build/$name"
    mkdir -p "$cache/build/$name"
    # Files a component prepared for its configure (GMime's iconv-detect.h).
    [ ! -d "$cache/build/$name-pre" ] || cp -a "$cache/build/$name-pre/." "$cache/build/$name/"
    (cd "$cache/build/$name" &&
        "$src/configure" --host=$host --prefix="$sysroot" --enable-shared --disable-static \
            CPPFLAGS="-I$sysroot/include" LDFLAGS="-L$sysroot/lib" "$@" &&
        make -j"$jobs" && make install)
}

build_libffi() { autotools "$(srcdir libffi)" libffi --disable-docs; }

build_pcre2() { autotools "$(srcdir pcre2)" pcre2 --enable-pcre2-16 --disable-pcre2grep-libz; }

# Debian has no mingw gettext; GLib only needs the calls to exist (messages stay untranslated).
build_libintl() {
    install -D -m 644 "$here/libintl/libintl.h" "$sysroot/include/libintl.h"
    mkdir -p "$sysroot/bin" "$sysroot/lib"
    $CC -O2 -shared -I"$here/libintl" -o "$sysroot/bin/libintl-8.dll" "$here/libintl/libintl.c" \
        -Wl,--out-implib,"$sysroot/lib/libintl.dll.a"
}

# GMime calls iconv itself: GLib's own Windows iconv (over the Win32 code pages) serves as a DLL.
build_libiconv() {
    local glib
    glib=$(srcdir glib2.0)
    mkdir -p "$cache/build/libiconv"
    cat >"$sysroot/include/iconv.h" <<'H'
#ifndef VANTREL_WIN_ICONV_H
#define VANTREL_WIN_ICONV_H
#include <stddef.h>
#ifdef __cplusplus
extern "C" {
#endif
typedef void *iconv_t;
__declspec(dllimport) iconv_t iconv_open(const char *tocode, const char *fromcode);
__declspec(dllimport) int iconv_close(iconv_t cd);
__declspec(dllimport) size_t iconv(iconv_t cd, char **inbuf, size_t *inbytesleft,
                                   char **outbuf, size_t *outbytesleft);
#ifdef __cplusplus
}
#endif
#endif
H
    $CC -O2 -shared -DMAKE_DLL -o "$sysroot/bin/libiconv-2.dll" "$glib/glib/win_iconv.c" \
        -Wl,--out-implib,"$sysroot/lib/libiconv.dll.a"
}

build_glib() {
    local src cross=$cache/build/glib-cross.ini
    src=$(srcdir glib2.0)
    cat >"$cross" <<INI
[binaries]
c = '$CC'
cpp = '$CXX'
ar = '$AR'
strip = '$host-strip'
windres = '$host-windres'
pkgconfig = 'pkg-config'
exe_wrapper = 'wine'

[properties]
pkg_config_libdir = '$PKG_CONFIG_LIBDIR'

[built-in options]
c_args = ['-I$sysroot/include']
c_link_args = ['-L$sysroot/lib']
cpp_args = ['-I$sysroot/include']
cpp_link_args = ['-L$sysroot/lib']

[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
INI
    rm -rf "$cache/build/glib"
    meson setup "$cache/build/glib" "$src" --cross-file "$cross" --prefix "$sysroot" \
        --buildtype release --default-library shared --wrap-mode nofallback \
        -Dtests=false -Dinstalled_tests=false -Dman=false -Dgtk_doc=false \
        -Dlibmount=disabled -Dselinux=disabled -Dxattr=false -Dnls=disabled
    ninja -C "$cache/build/glib" -j"$jobs"
    ninja -C "$cache/build/glib" install
}

build_gmime() {
    local src
    src=$(srcdir gmime)
    # Debian's source carries no generated configure (Debian's rules touch ChangeLog too).
    if [ ! -x "$src/configure" ]; then
        touch "$src/ChangeLog"
        (cd "$src" && autoreconf -fi)
    fi
    # Which charset names the iconv answers to is probed by running a program: build it for
    # Windows and run it under Wine, as configure cannot when cross-compiling.
    local pre=$cache/build/gmime-pre
    rm -rf "$pre"
    mkdir -p "$pre"
    $CC -O2 -I"$sysroot/include" -o "$pre/iconv-detect.exe" "$src/iconv-detect.c" \
        -L"$sysroot/lib" -liconv
    (cd "$pre" && wine ./iconv-detect.exe >/dev/null && rm iconv-detect.exe)
    [ -s "$pre/iconv-detect.h" ]
    autotools "$src" gmime --disable-crypto --without-libidn --disable-introspection \
        --disable-vala --disable-gtk-doc --disable-glibtest \
        ac_cv_have_iconv_detect_h=yes
}

# The POP3 client's TLS: the same OpenSSL code as on Linux (trusting the Windows certificate
# store's roots, which the program loads itself).
build_openssl() {
    local src
    src=$(srcdir openssl)
    rm -rf "$cache/build/openssl"
    mkdir -p "$cache/build/openssl"
    (cd "$cache/build/openssl" &&
        RC=$host-windres "$src/Configure" mingw64 shared no-tests no-engine no-module \
            --prefix="$sysroot" --libdir=lib --openssldir="$sysroot/ssl" &&
        make -j"$jobs" build_sw && make install_sw)
}

cmake_build() {
    local name=$1 src=$2
    shift 2
    rm -rf "$cache/build/$name"
    cmake -G Ninja -S "$src" -B "$cache/build/$name" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DVANTREL_WINDOWS_SYSROOT="$sysroot" -DCMAKE_INSTALL_PREFIX="$sysroot" \
        -DCMAKE_BUILD_TYPE=Release "$@"
    cmake --build "$cache/build/$name" -j"$jobs"
    cmake --install "$cache/build/$name"
}

# Schannel: the Windows certificate store and TLS. Our fix on top of Debian's source: the SMTP
# client hands libcurl a socket it connected itself, and libcurl 7.88 would connect it again,
# which Winsock refuses.
build_curl() {
    local src
    src=$(srcdir curl)
    patch -d "$src" -p1 -N -r - <"$here/patches/curl-already-connected.patch" ||
        patch -d "$src" -p1 -R --dry-run <"$here/patches/curl-already-connected.patch" >/dev/null
    cmake_build curl "$src" -DBUILD_SHARED_LIBS=ON -DBUILD_CURL_EXE=OFF \
        -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
        -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_ZLIB=ON \
        -DCURL_DISABLE_LDAP=ON -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
}

build_gtest() { cmake_build gtest /usr/src/googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON; }

# The host's Qt of the same version supplies moc, rcc and uic. Debian's source drops the wintab
# headers (no tablet events); Direct2D stays on, the Windows platform plugin needs it, but not
# Direct2D 1.1, which only adds the separate direct2d platform plugin (a tenth of Qt's build).
# Qt Network is not used (the mail client has its own sockets), nor its TLS and TUIO plugins.
build_qtbase() {
    cmake_build qtbase "$(srcdir qt6-base)" -DQT_HOST_PATH=/usr \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DFEATURE_pkg_config=OFF \
        -DFEATURE_opengl=OFF -DFEATURE_dynamicgl=OFF -DFEATURE_vulkan=OFF -DFEATURE_dbus=OFF -DFEATURE_sql=OFF \
        -DFEATURE_direct2d1_1=OFF -DFEATURE_network=OFF \
        -DFEATURE_printsupport=OFF -DFEATURE_xml=OFF -DFEATURE_icu=OFF -DFEATURE_glib=OFF \
        -DFEATURE_openssl=OFF -DFEATURE_tabletevent=OFF -DFEATURE_system_zlib=OFF \
        -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF \
        -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF
}

all=(toolchain sources libffi pcre2 libintl libiconv glib gmime openssl curl gtest qtbase)
if [ $# -gt 0 ]; then
    for c in "$@"; do step "$c"; done
else
    for c in "${all[@]}"; do step "$c"; done
fi
complete=1
for c in "${all[@]}"; do [ -f "$cache/stamps/$c" ] || complete=0; done
if [ $complete = 1 ] && [ ! -f "$cache/stamps/all" ]; then
    du -sh "$sysroot" | sed 's/^/installed: /'
    touch "$cache/stamps/all"
fi
echo "$sysroot"
