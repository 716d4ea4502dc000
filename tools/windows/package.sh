#!/usr/bin/env bash
# Makes the Windows release of the build that tools/windows/build.sh left in the cache:
#
#   MORIVANE-<version>-windows-x86_64.zip   the installation: unpacked anywhere, it is a
#       portable MORIVANE folder (MORIVANE.exe, morivane-tbsk.exe, the DLLs of Qt, MinGW and the
#       bundled libraries, Qt's plugins, licenses/, config/morivane-release.json)
#   MORIVANE-<version>-update.zip           the update package the program installs itself from
#       (its three members, made and checked by make-release)
#
# The program is the one built without the test switches. Written into OUT (default
# $MORIVANE_WIN_CACHE/release), with the folder the installation ZIP holds beside them.
#
#   tools/windows/package.sh [OUT]
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
export MORIVANE_WIN_CACHE="${MORIVANE_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/morivane-win64}"
build="$MORIVANE_WIN_CACHE/build"
out="${1:-$MORIVANE_WIN_CACHE/release}"
source "$here/wine-env.sh"

version=$(sed -n 's/^project(morivane VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
[ -n "$version" ] || { echo "no version in CMakeLists.txt" >&2; exit 1; }
# The build keeps the test switches for its tests and links the program once more without them.
program="$build/installed/MORIVANE.exe"
[ -f "$program" ] || { echo "$program is missing: run tools/windows/build.sh first" >&2; exit 1; }

folder="$out/MORIVANE"
rm -rf "$folder" && mkdir -p "$folder/licenses" "$folder/platforms" "$folder/styles"
cp "$program" "$folder/MORIVANE.exe"
cp "$build/bin/morivane-tbsk.exe" "$folder/"
cp "$prefix/plugins/platforms/qwindows.dll" "$folder/platforms/"
cp "$prefix/plugins/styles/qwindowsvistastyle.dll" "$folder/styles/"
x86_64-w64-mingw32-strip --strip-debug "$folder"/*.exe "$folder"/*/*.dll

# Every DLL the programs and plugins import, found among the built libraries and MinGW's
# runtime; Windows' own DLLs are not found there and stay out.
search=("$prefix/bin" "$mingw_runtime" /usr/x86_64-w64-mingw32/lib)
imports() { x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p'; }
pending=("$folder"/*.exe "$folder"/*/*.dll)
while ((${#pending[@]})); do
    file=${pending[0]}
    pending=("${pending[@]:1}")
    for dll in $(imports "$file"); do
        [ -f "$folder/$dll" ] && continue
        for dir in "${search[@]}"; do
            if [ -f "$dir/$dll" ]; then
                cp "$dir/$dll" "$folder/"
                x86_64-w64-mingw32-strip --strip-debug "$folder/$dll"
                pending+=("$folder/$dll")
                break
            fi
        done
    done
done

# Licences: the program's and the modem notice as the Linux build has them, and every bundled
# library's with where its source is had.
cp "$build/bin/licenses/"* "$folder/licenses/"
cp "$prefix/licenses/"* "$folder/licenses/"
for runtime in COPYING3 COPYING.RUNTIME; do
    [ -f "/usr/share/doc/gcc-mingw-w64-base/$runtime" ] &&
        cp "/usr/share/doc/gcc-mingw-w64-base/$runtime" "$folder/licenses/mingw-w64-gcc_$runtime.txt"
done
cp /usr/share/doc/mingw-w64-common/copyright "$folder/licenses/mingw-w64_copyright.txt" 2>/dev/null || true
{
    echo "MORIVANE $version for Windows x86-64 bundles these libraries, each built from Debian's"
    echo "source package of the version given, with Debian's patches; what the Windows build"
    echo "changed is in MORIVANE's source, tools/windows/build-deps.sh and its patches:"
    echo
    sed -n 's/^    "\([^ ]*\) \([^ ]*\) \([^ "]*\)"$/  \1: \2 \3/p' "$here/build-deps.sh" |
        grep -v '^  googletest:' |
        sed 's|pool:\([^ ]*\) [0-9a-f]*|http://deb.debian.org/debian/pool/main/\1|'
    echo "  MinGW-w64 runtime (libstdc++, libgcc, winpthreads): Debian's gcc-mingw-w64 and"
    echo "  mingw-w64 source packages."
    echo
    echo "Debian's source packages are had with 'apt-get source NAME=VERSION', or from"
    echo "https://snapshot.debian.org/package/NAME/VERSION/. Qt is linked dynamically: its DLLs"
    echo "beside MORIVANE.exe may be replaced by other builds of Qt 6.4. PortAudio is linked"
    echo "into the program."
} >"$folder/licenses/SOURCES.txt"

# The manifest and the update package, by the project's own make-release.
rm -f "$out/MORIVANE-$version-update.zip" "$out/MORIVANE-$version-windows-x86_64.zip"
wine "$build/bin/make-release.exe" build "$folder" "$version" "$out/MORIVANE-$version-update.zip"
# Checked as any older program would check it before updating.
wine "$build/bin/make-release.exe" inspect "$out/MORIVANE-$version-update.zip" --version 0.0 >/dev/null
(cd "$out" && cmake -E tar cf "MORIVANE-$version-windows-x86_64.zip" --format=zip MORIVANE)
ls -l "$out"/*.zip
du -sh "$folder"
