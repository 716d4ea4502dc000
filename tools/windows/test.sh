#!/usr/bin/env bash
# Runs the Windows build's tests as Windows programs under Wine (the build from build.sh):
# the tests of shell/, modem/, rig/, qso/, net/ and updater/ that the Windows build has.
#
#   tools/windows/test.sh [ctest arguments...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export MORIVANE_WIN_CACHE="${MORIVANE_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/morivane-win64}"
source "$here/wine-env.sh"
# One Wine server for the whole run rather than one started and stopped per test.
wineserver --persistent=60
ctest --test-dir "$MORIVANE_WIN_CACHE/build" --output-on-failure -j2 "$@"
