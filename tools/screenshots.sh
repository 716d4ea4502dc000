#!/usr/bin/env bash
# Renders every window of the program in Japanese and English into docs/screenshots (or the
# folder given), under a private X server and with the audio cable the scenes play through.
#
#   tools/screenshots.sh [OUT_DIR]     (after a build into build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/docs/screenshots}
work=$(mktemp -d)
trap 'bash "$root/tools/audio-cable.sh" stop "$work/cable" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

bash "$root/tools/audio-cable.sh" start "$work/cable"
# One process both plays into the cable and hears it back.
server="unix:$work/cable/native"
cat >"$work/asound.conf" <<ALSA
pcm.cable_out { type asym playback.pcm { type pulse server "$server" device "cable_a" } }
pcm.cable_in { type asym capture.pcm { type pulse server "$server" device "cable_a.monitor" } }
pcm.!default { type asym playback.pcm "cable_out" capture.pcm "cable_in" }
ALSA

mkdir -p "$out"
ALSA_CONFIG_PATH="$work/asound.conf" HOME="$work/cable/client-a" \
    XDG_RUNTIME_DIR="$work/cable/client-a" JACK_NO_START_SERVER=1 \
    xvfb-run -a -s "-screen 0 1600x1000x24" "$root/build/bin/morivane-screenshots" "$out" \
    2> >(grep -v -e '^ALSA lib' -e 'jack' -e 'Jack' -e 'Cannot connect' >&2)
