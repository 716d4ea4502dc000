#!/usr/bin/env bash
# Installs every package needed to build, run and test MORIVANE on Debian 12.
# Safe to run again: packages already present are left as they are.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config git
    qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev qt6-qpa-plugins libgl-dev
    qt6-serialport-dev
    nlohmann-json3-dev zlib1g-dev libfftw3-dev libsamplerate0-dev portaudio19-dev libasound2-dev libasound2-plugins
    libzip-dev libicu-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    clang clang-format libclang-rt-14-dev
    libhamlib-dev libhamlib-utils
    xauth xvfb x11-utils
    pulseaudio pulseaudio-utils
    fonts-ipafont-gothic fonts-dejavu-core
    dpkg-dev file fakeroot lintian desktop-file-utils appstream
    locales
    # The network tests give themselves namespaces (unshare, nsenter) and virtual cables (ip).
    iproute2 util-linux
)

# Node.js (for the independent ADIF reader check) may already come from another
# source that bundles npm; only install Debian's when there is none.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
    sudo_cmd=()
    if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
    "${sudo_cmd[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The independent ADIF reader used by the log tests (tools/adif-check). Installed from the lock
# file, and again only when the lock file is newer than what was installed last.
adif_check="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/adif-check"
if [ -f "$adif_check/package-lock.json" ]; then
    stamp="$adif_check/node_modules/.package-lock.json"
    if [ ! -d "$adif_check/node_modules" ] || [ ! -f "$stamp" ] ||
        [ "$adif_check/package-lock.json" -nt "$stamp" ] ||
        [ "$adif_check/package.json" -nt "$stamp" ]; then
        (cd "$adif_check" && npm ci --no-audit --no-fund)
    fi
fi
