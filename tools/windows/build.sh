#!/usr/bin/env bash
# Builds MORIVANE for Windows x86-64: the dependencies first (build-deps.sh, reused from its
# cache when present), then the program, morivane-tbsk, make-release and the tests, into
# $MORIVANE_WIN_CACHE/build (default ~/.cache/morivane-win64/build).
#
#   tools/windows/build.sh [cmake --build arguments...]
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
cache="${MORIVANE_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/morivane-win64}"
export MORIVANE_WIN_CACHE="$cache"
build="$cache/build"

"$here/build-deps.sh"

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/mingw64.cmake" \
        -DMORIVANE_WIN_PREFIX="$cache/prefix" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DMORIVANE_BUILD_BENCH=OFF
fi
cmake --build "$build" "$@"
echo "Windows build in $build/bin"
