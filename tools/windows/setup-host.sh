#!/usr/bin/env bash
# Prepares a Debian 12 machine for the Windows build: the deb-src entries of its own suites (so
# that build-deps.sh can fetch Debian's source packages), MinGW-w64 with the posix thread model,
# Wine, and what the dependency builds run on the build machine. Safe to run again.
set -euo pipefail
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)

# deb822 sources: every "Types: deb" entry also gives the sources of its suites.
for list in /etc/apt/sources.list.d/*.sources; do
    [ -f "$list" ] || continue
    grep -q '^Types: deb$' "$list" && "${sudo_cmd[@]}" sed -i 's/^Types: deb$/Types: deb deb-src/' "$list"
done
# One-line sources: a deb-src line beside each deb line that has none.
if [ -f /etc/apt/sources.list ] && grep -q '^deb ' /etc/apt/sources.list; then
    grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' | while read -r line; do
        grep -qxF "$line" /etc/apt/sources.list || echo "$line" | "${sudo_cmd[@]}" tee -a /etc/apt/sources.list >/dev/null
    done
fi

"${sudo_cmd[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends \
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
    wine wine64 dpkg-dev curl autoconf automake libtool cmake ninja-build pkg-config \
    qt6-base-dev qt6-base-dev-tools xvfb xauth
