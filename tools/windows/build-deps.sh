#!/usr/bin/env bash
# Builds MORIVANE's Windows x86-64 dependencies from Debian's own source packages with Debian's
# MinGW-w64, once, into a cache outside the checkout:
#
#   $MORIVANE_WIN_CACHE (default ~/.cache/morivane-win64)
#     src/      the downloaded source packages
#     work/     unpacked sources and their build folders
#     prefix/   what was built: headers, import libraries, DLLs, Qt's plugins, licence texts
#     stamps/   one per library: the source version and the recipe it was built with
#
# A library is built again only when its source version or its recipe below changes, so a
# second run takes seconds. Needs the deb-src entries of the machine's own suites
# (tools/windows/setup-host.sh adds them and installs the cross compilers and Wine).
#
#   tools/windows/build-deps.sh            build what is missing or out of date
#   tools/windows/build-deps.sh --list     say what would be built, build nothing
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cache="${MORIVANE_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/morivane-win64}"
prefix="$cache/prefix"
jobs="${MORIVANE_WIN_JOBS:-$(nproc)}"
host=x86_64-w64-mingw32
toolchain="$here/mingw64.cmake"
mkdir -p "$cache/src" "$cache/work" "$prefix/licenses" "$cache/stamps"
# One build at a time in a cache.
exec 9>"$cache/.lock"
flock -n 9 || { echo "another build-deps.sh is using $cache" >&2; exit 1; }

# What is built, in build order: name, Debian source package, version. Hamlib's 4.5.4 source is
# not reachable from here; the newer Debian upload's original tarball is, checked by its hash.
libraries=(
    "zlib zlib 1:1.2.13.dfsg-1"
    "nlohmann-json nlohmann-json3 3.11.2-2"
    "googletest googletest 1.12.1-0.2"
    "fftw3 fftw3 3.3.10-1"
    "libsamplerate libsamplerate 0.2.2-3"
    "qtbase qt6-base 6.4.2+dfsg-10"
    "portaudio portaudio19 19.6.0-1.2"
    "libzip libzip 1.7.3-1"
    "hamlib pool:h/hamlib/hamlib_4.6.5.orig.tar.gz 90d6f1dba59417c00f8f4545131c7efd31930cd0e178598980a8210425e3852e"
)

say() { printf '\n== %s\n' "$*" >&2; }

# Unpacks a source into $cache/work/<name>/src and prints that folder.
unpack() {
    local name=$1 package=$2 version=$3
    local dir="$cache/work/$name/src"
    rm -rf "$dir" && mkdir -p "$cache/work/$name"
    if [[ $package == pool:* ]]; then
        local path=${package#pool:} file
        file="$cache/src/$(basename "$path")"
        if [ ! -f "$file" ]; then
            curl -fsSL -o "$file.part" "http://deb.debian.org/debian/pool/main/$path"
            mv "$file.part" "$file"
        fi
        echo "$version  $file" | sha256sum -c --quiet - >&2 ||
            { echo "$file: checksum differs from the pinned one" >&2; exit 1; }
        mkdir -p "$dir"
        tar -xf "$file" -C "$dir" --strip-components=1
    else
        local dsc="$cache/src/${package}_${version#*:}.dsc"
        if [ ! -f "$dsc" ]; then
            (cd "$cache/src" && apt-get source -q --download-only "$package=$version" >&2)
        fi
        # apt checked the .dsc against the archive's signed index; dpkg-source checks the
        # tarballs against the .dsc and applies Debian's patches.
        dpkg-source --no-check -x "$dsc" "$dir" >&2
    fi
    echo "$dir"
}

# Keeps a library's licence texts beside the others, named for the library.
keep_licences() {
    local name=$1 src=$2
    shift 2
    local file
    for file in "$@"; do
        [ -f "$src/$file" ] && cp "$src/$file" "$prefix/licenses/${name}_$(basename "$file" .txt).txt"
    done
    if [ -f "$src/debian/copyright" ]; then
        cp "$src/debian/copyright" "$prefix/licenses/${name}_debian-copyright.txt"
    fi
}

cmake_build() {
    local src=$1 build=$2
    shift 2
    cmake -S "$src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DMORIVANE_WIN_PREFIX="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DCMAKE_BUILD_TYPE=Release "$@" >&2
    cmake --build "$build" -j "$jobs" >&2
    cmake --install "$build" >&2
}

autotools_build() {
    local src=$1 build=$2
    shift 2
    mkdir -p "$build"
    (cd "$build" && PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH="" \
        "$src/configure" --host=$host --prefix="$prefix" --enable-shared --disable-static \
        CC=$host-gcc-posix CXX=$host-g++-posix "$@" >&2 &&
        make -j "$jobs" >&2 && make install >&2)
}

# Debian's source leaves out zlib's win32/ folder: the DLL gets a stand-in resource for its
# version block.
build_zlib() {
    mkdir -p "$1/win32" && echo '1 RCDATA { "zlib" }' >"$1/win32/zlib1.rc"
    cmake_build "$1" "$2" -DZLIB_BUILD_EXAMPLES=OFF
    keep_licences zlib "$1" README
}

build_nlohmann-json() {
    cmake_build "$1" "$2" -DJSON_BuildTests=OFF -DJSON_Install=ON
    keep_licences nlohmann-json "$1" LICENSE.MIT
}

# Linked into the test programs only; never shipped.
build_googletest() {
    cmake_build "$1" "$2" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF
}

# MinGW has none of the aligned allocators FFTW's CMake build looks for; FFTW brings its own.
build_fftw3() {
    cmake_build "$1" "$2" -DENABLE_FLOAT=ON -DENABLE_SSE=ON -DENABLE_SSE2=ON -DENABLE_AVX=ON \
        -DENABLE_THREADS=OFF -DBUILD_TESTS=OFF -DCMAKE_C_FLAGS=-DWITH_OUR_MALLOC -DBUILD_SHARED_LIBS=ON
    keep_licences fftw3 "$1" COPYING
}

build_libsamplerate() {
    cmake_build "$1" "$2" -DBUILD_SHARED_LIBS=ON -DBUILD_TESTING=OFF -DLIBSAMPLERATE_EXAMPLES=OFF
    keep_licences libsamplerate "$1" COPYING
}

# The host APIs Windows operators choose between: WASAPI, WDM-KS, MME and DirectSound (the
# DirectSound headers and import library come with MinGW-w64). ASIO needs Steinberg's SDK.
# PortAudio 19.6 brings stand-ins for the WASAPI headers of old MinGW; today's MinGW-w64 has
# the real ones, which the patch includes instead, and the stand-ins go but for the kernel
# streaming ones that WDM-KS reads.
build_portaudio() {
    patch -d "$1" -p1 <"$here/portaudio-wasapi-mingw.patch" >&2
    (cd "$1/src/hostapi/wasapi/mingw-include" && rm -f audioclient.h devicetopology.h \
        endpointvolume.h functiondiscoverykeys.h mmdeviceapi.h propkeydef.h propsys.h \
        structuredquery.h rpcsal.h sal.h)
    (cd "$1" && autoreconf -fi >&2)
    autotools_build "$1" "$2" --with-winapi=wmme,directx,wasapi,wdmks --with-dxdir=/usr/$host
    keep_licences portaudio "$1" LICENSE.txt
}

build_libzip() {
    cmake_build "$1" "$2" -DBUILD_SHARED_LIBS=ON -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF \
        -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF \
        -DENABLE_ZSTD=OFF -DENABLE_OPENSSL=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF \
        -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=ON
    keep_licences libzip "$1" LICENSE
}

build_hamlib() {
    autotools_build "$1" "$2" --without-libusb --without-readline --without-indi \
        --without-xml-support --without-cxx-binding --disable-winradio --without-perl-binding \
        --without-python-binding --without-tcl-binding --without-lua-binding
    keep_licences hamlib "$1" COPYING.LIB LICENSE
}

# Core, Gui, Widgets, Network and the Windows platform, offscreen platform and style plugins,
# against the build machine's own Qt 6.4 for moc, rcc and uic; what MORIVANE does not use stays
# off. The tablet feature is off (Debian's source lacks its header); OpenGL and Direct2D stay on
# (6.4's Windows platform plugin does not build without OpenGL, nor its DirectWrite font
# database, which Japanese text wants, without Direct2D).
build_qtbase() {
    cmake_build "$1" "$2" -DQT_HOST_PATH=/usr \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DQT_QMAKE_TARGET_MKSPEC=win32-g++ -DBUILD_SHARED_LIBS=ON \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
        -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_icu=OFF -DFEATURE_tabletevent=OFF \
        -DFEATURE_opengl=ON -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF \
        -DFEATURE_xml=OFF -DFEATURE_openssl=OFF -DFEATURE_testlib=OFF -DFEATURE_vulkan=OFF \
        -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF \
        -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_freetype=OFF \
        -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF
    keep_licences qtbase "$1" LICENSES/LGPL-3.0-only.txt LICENSES/GPL-3.0-only.txt
}

list_only=false
[ "${1:-}" = "--list" ] && list_only=true

for entry in "${libraries[@]}"; do
    read -r name package version <<<"$entry"
    recipe=$(declare -f "build_$name" | sha256sum | cut -c1-16)
    want="$package $version $recipe"
    stamp="$cache/stamps/$name"
    if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
        continue
    fi
    if $list_only; then
        echo "would build $name ($package $version)"
        continue
    fi
    say "$name: $package $version"
    start=$SECONDS
    rm -f "$stamp"
    src=$(unpack "$name" "$package" "$version")
    build="$cache/work/$name/build"
    rm -rf "$build"
    "build_$name" "$src" "$build"
    echo "$want" >"$stamp"
    say "$name built in $((SECONDS - start)) s"
done
$list_only || say "dependencies ready in $prefix"
