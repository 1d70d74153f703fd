#!/usr/bin/env bash
# Makes the Windows installer (NSIS) and a zip of the same files: the program, the DLLs it
# imports (followed through every DLL's own imports), Qt's platform and style plugins, the help
# page, Qt's Japanese texts, the icon, and each library's licence in licenses/. The last line printed is the installer's path.
#
# Usage: scripts/package-windows.sh [--built]
#   --built: package the program already in the build directory (the Windows tests do), instead
#            of building it first with scripts/windows/build.sh --no-tests.
# Environment: VANTREL_WINDOWS_BUILD (default build-windows), and build-deps.sh's.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VANTREL_WINDOWS_BUILD:-$root/build-windows}
if [ "${1:-}" != --built ]; then
    "$root/scripts/windows/build.sh" --no-tests >&2
fi
host=x86_64-w64-mingw32
bin=$build/bin
[ -f "$bin/vantrel.exe" ] || { echo "no $bin/vantrel.exe: build it first (scripts/windows/build.sh)" >&2; exit 1; }

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version=$(cache_value CMAKE_PROJECT_VERSION)
sysroot=$(cache_value VANTREL_WINDOWS_SYSROOT)
[ -n "$version" ] && [ -d "$sysroot/bin" ] || { echo "no version or sysroot in $build/CMakeCache.txt" >&2; exit 1; }
# The Start-menu name is the one the Linux menu shows.
name_ja=$(sed -n 's/^Name\[ja\]=//p' "$root/src/app/resources/vantrel.desktop")
[ -n "$name_ja" ] || { echo "no Name[ja] in vantrel.desktop" >&2; exit 1; }
copyright=$(grep -m1 '^Copyright' "$root/LICENSE")

out=$build/package
stage=$out/vantrel-$version
rm -rf "$out"
mkdir -p "$stage/platforms" "$stage/styles" "$stage/translations"

# Where an imported DLL that we ship comes from: the cross-built libraries, the mingw runtime.
gcc_runtime=$(dirname "$($host-g++-posix -print-file-name=libstdc++-6.dll)")
search=("$sysroot/bin" "$gcc_runtime" "/usr/$host/lib")
# What Windows itself provides: the DLLs Wine implements, and the API sets (api-ms-win-*,
# ext-ms-win-*: contract names the loader maps to system DLLs, never files of their own).
system_dlls=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows

locate_dll() {
    local name=$1 dir found
    for dir in "${search[@]}"; do
        found=$(find "$dir" -maxdepth 1 -type f -iname "$name" -print -quit)
        [ -z "$found" ] || { echo "$found"; return 0; }
    done
    return 1
}

# Follows the imports of every shipped PE file, breadth first, until no new DLL turns up.
declare -A shipped=()
queue=("$bin/vantrel.exe" "$sysroot/plugins/platforms/qwindows.dll"
       "$sysroot/plugins/styles/qwindowsvistastyle.dll")
dlls=()
while [ ${#queue[@]} -gt 0 ]; do
    file=${queue[0]}
    queue=("${queue[@]:1}")
    while read -r name; do
        key=${name,,}
        [ -z "${shipped[$key]:-}" ] || continue
        if path=$(locate_dll "$name"); then
            shipped[$key]=$path
            dlls+=("$path")
            queue+=("$path")
        elif [[ $key == api-ms-win-* || $key == ext-ms-win-* ]] ||
            [ -n "$(find "$system_dlls" -maxdepth 1 -iname "$name" -print -quit)" ]; then
            shipped[$key]=system
        else
            echo "$(basename "$file") imports $name, which is neither built here nor part of Windows" >&2
            exit 1
        fi
    done < <($host-objdump -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p')
done

install -m 644 "$bin/vantrel.exe" "$stage/"
for dll in "${dlls[@]}"; do install -m 644 "$dll" "$stage/"; done
install -m 644 "$sysroot/plugins/platforms/qwindows.dll" "$stage/platforms/"
install -m 644 "$sysroot/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
install -m 644 "$bin/index.html" "$bin/vantrel.ico" "$stage/"
install -m 644 "$bin/translations/qtbase_ja.qm" "$stage/translations/"
install -m 644 "$root/LICENSE" "$stage/LICENSE.txt"

# Each shipped library's copyright and licence, as licenses/<component>.txt: Debian's copyright
# file of the source the library was built from (the unpacked sources beside the sysroot), or of
# the host package the DLL comes from, with the full text of every licence in
# /usr/share/common-licenses that it refers to (a Windows PC has no such folder). A shipped DLL
# of no known component, or a text not found, stops the script.
sources=$(dirname "$sysroot")/src
component_of() {
    case ${1,,} in
    qt6*.dll | qwindows.dll | qwindowsvistastyle.dll) echo Qt ;;
    libcrypto-*.dll | libssl-*.dll) echo OpenSSL ;;
    libcurl*.dll) echo curl ;;
    libglib-*.dll | libgio-*.dll | libgobject-*.dll | libgmodule-*.dll | libgthread-*.dll) echo GLib ;;
    libgmime-*.dll) echo GMime ;;
    libpcre2-*.dll) echo PCRE2 ;;
    libffi-*.dll) echo libffi ;;
    zlib1.dll) echo zlib ;;
    libiconv-*.dll) echo libiconv ;;
    libintl-*.dll) echo libintl ;;
    libstdc++-*.dll | libgcc_s_*.dll) echo GCC-runtime ;;
    libwinpthread-*.dll) echo winpthreads ;;
    *) return 1 ;;
    esac
}
source_dir() {
    local d
    d=$(find "$sources" -maxdepth 1 -mindepth 1 -type d -name "$1-*" | sort | tail -n 1)
    [ -n "$d" ] || { echo "no unpacked source of $1 in $sources for its licence" >&2; exit 1; }
    echo "$d"
}
copyright_of() {
    local package dir
    case $1 in
    Qt) package=qt6-base ;;
    OpenSSL) package=openssl ;;
    curl) package=curl ;;
    GLib) package=glib2.0 ;;
    GMime) package=gmime ;;
    PCRE2) package=pcre2 ;;
    libffi) package=libffi ;;
    zlib) echo /usr/share/doc/libz-mingw-w64/copyright; return ;;
    GCC-runtime) echo /usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright; return ;;
    winpthreads) echo /usr/share/doc/mingw-w64-x86-64-dev/copyright; return ;;
    esac
    dir=$(source_dir "$package") || return 1
    echo "$dir/debian/copyright"
}
write_licence() {
    local component=$1 out=$stage/licenses/$1.txt from refs ref glib
    case $component in
    libiconv)
        # GLib's win_iconv.c, built alone as the iconv GMime calls; its header is its licence.
        glib=$(source_dir glib2.0) || exit 1
        from=$glib/glib/win_iconv.c
        [ -f "$from" ] || { echo "no $from for libiconv's licence" >&2; exit 1; }
        grep -q 'placed in the public domain' "$from" ||
            { echo "$from no longer says it is in the public domain" >&2; exit 1; }
        { echo "libiconv-2.dll is win_iconv.c of GLib ${glib##*/glib2.0-}, built on its own. Its header:"
          echo
          sed -n '1,/\*\//p' "$from"; } >"$out"
        return ;;
    libintl)
        { echo "libintl-8.dll is Vantrel's own code (a gettext that returns its argument, for GLib),"
          echo "under Vantrel's licence:"
          echo
          cat "$root/LICENSE"; } >"$out"
        return ;;
    esac
    from=$(copyright_of "$component") || exit 1
    [ -f "$from" ] || { echo "no copyright file for $component: $from" >&2; exit 1; }
    {
        echo "The copyright and licence of $component, as Debian records them (${from#"$sources/"})."
        echo
        cat "$from"
    } >"$out"
    refs=$(grep -o '/usr/share/common-licenses/[A-Za-z0-9.+-]*[A-Za-z0-9+]' "$from" | sort -u || true)
    for ref in $refs; do
        [ -f "$ref" ] || { echo "$component's copyright refers to $ref, which is missing" >&2; exit 1; }
        { echo; echo "==== $ref ===="; echo; cat "$ref"; } >>"$out"
    done
}
mkdir -p "$stage/licenses"
declare -A licensed=()
for file in "${dlls[@]}" "$sysroot/plugins/platforms/qwindows.dll" \
    "$sysroot/plugins/styles/qwindowsvistastyle.dll"; do
    component=$(component_of "$(basename "$file")") ||
        { echo "no licence known for $(basename "$file"): add its component" >&2; exit 1; }
    [ -n "${licensed[$component]:-}" ] && continue
    licensed[$component]=1
    write_licence "$component"
done
find "$stage" -iname '*.exe' -o -iname '*.dll' | xargs $host-strip --strip-unneeded

# The installer's File lines and the uninstaller's Delete lines, for exactly these files.
files=$out/files.nsh
unfiles=$out/unfiles.nsh
: >"$files"
: >"$unfiles"
while read -r dir; do
    rel=${dir#"$stage"}
    win=${rel//\//\\}
    echo "SetOutPath \"\$INSTDIR$win\"" >>"$files"
    find "$dir" -maxdepth 1 -type f | sort | while read -r f; do
        echo "File \"$f\"" >>"$files"
        echo "Delete \"\$INSTDIR$win\\$(basename "$f")\"" >>"$unfiles"
    done
done < <(find "$stage" -type d | sort)
# Folders last, the deepest first, and only when empty.
find "$stage" -mindepth 1 -type d | sort -r | while read -r dir; do
    rel=${dir#"$stage"}
    echo "RMDir \"\$INSTDIR${rel//\//\\}\"" >>"$unfiles"
done

installer=$out/vantrel-$version-setup.exe
# UTF-8 with a byte order mark: makensis then reads the Japanese name as UTF-8.
printf '\xef\xbb\xbf' >"$out/defines.nsh"
cat >>"$out/defines.nsh" <<NSH
!define VERSION "$version"
!define NAME_JA "$name_ja"
!define COPYRIGHT "$copyright"
!define STAGE "$stage"
!define OUTFILE "$installer"
!define SIZE_KB $(du -sk "$stage" | cut -f1)
!define FILES "$files"
!define UNFILES "$unfiles"
NSH
makensis -V2 -INPUTCHARSET UTF8 -DDEFS="$out/defines.nsh" "$root/packaging/windows/vantrel.nsi" >&2

zip_file=$out/vantrel-$version-win64.zip
(cd "$out" && zip -q -r -X "$zip_file" "vantrel-$version")

echo "shipped DLLs: $(for d in "${dlls[@]}"; do basename "$d"; done | sort | tr '\n' ' ')" >&2
ls -l "$installer" "$zip_file" >&2
echo "$installer"
