#!/usr/bin/env bash
# Makes the Windows installer (NSIS) and a zip of the same files: the program, the DLLs it
# imports (followed through every DLL's own imports), Qt's platform and style plugins, the help
# page, Qt's Japanese texts and the icon. The last line printed is the installer's path.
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
