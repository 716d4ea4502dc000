#!/usr/bin/env bash
# A real-time virtual audio cable for tests and trials without sound cards: a private PulseAudio
# daemon with two null sinks, "cable_a" and "cable_b" (48 kHz, mono, float), paced in real time.
# Station A plays into cable_a and hears cable_b; station B the other way round. Each station sees
# the cable through its own ALSA configuration file, so PortAudio's ALSA host API lists it as the
# ordinary devices "cable_out" (Audio OUT) and "cable_in" (Audio IN).
#
#   tools/audio-cable.sh start DIR   starts the daemon; writes DIR/alsa-a.conf and DIR/alsa-b.conf
#   tools/audio-cable.sh stop DIR    stops the daemon started in DIR and removes its socket
#
# A station runs with ALSA_CONFIG_PATH=DIR/alsa-a.conf (or -b), and with HOME and
# XDG_RUNTIME_DIR of its own (DIR/client-a, DIR/client-b are made for that), so that the
# PulseAudio client library writes nothing into the real home folder.
set -euo pipefail

usage() {
    echo "usage: $0 start|stop DIR" >&2
    exit 2
}
[ $# -eq 2 ] || usage
command=$1
dir=$(mkdir -p "$2" && cd "$2" && pwd)

daemon_env=(env -i PATH=/usr/bin:/bin HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run")

stop_daemon() {
    [ -f "$dir/pulse.pid" ] || return 0
    local pid
    pid=$(cat "$dir/pulse.pid")
    rm -f "$dir/pulse.pid"
    # Only the process this script started, never one found by name.
    if kill -0 "$pid" 2>/dev/null; then
        kill -TERM "$pid" 2>/dev/null || true
        for _ in $(seq 100); do
            # A zombie has exited: its state letter is Z.
            state=$(ps -o stat= -p "$pid" 2>/dev/null || true)
            [ -z "$state" ] || [ "${state:0:1}" = Z ] && break
            sleep 0.02
        done
        state=$(ps -o stat= -p "$pid" 2>/dev/null || true)
        if [ -n "$state" ] && [ "${state:0:1}" != Z ]; then kill -KILL "$pid" 2>/dev/null || true; fi
    fi
    rm -f "$dir/native"
}

alsa_file() {  # $1: the sink this station plays into, $2: the sink it hears
    cat <<EOF
# Written by tools/audio-cable.sh for one station on the cable in $dir.
pcm.cable_out { type asym playback.pcm { type pulse server "unix:$dir/native" device "$1" } }
pcm.cable_in { type asym capture.pcm { type pulse server "unix:$dir/native" device "$2.monitor" } }
pcm.!default { type asym playback.pcm "cable_out" capture.pcm "cable_in" }
EOF
}

case "$command" in
start)
    command -v pulseaudio >/dev/null || { echo "pulseaudio is not installed" >&2; exit 1; }
    stop_daemon
    mkdir -p "$dir/run" "$dir/home" "$dir/client-a" "$dir/client-b"
    chmod 700 "$dir/run" "$dir/client-a" "$dir/client-b"
    # Without norewinds an idle null sink runs ahead in blocks of seconds, and a capture that
    # starts then hears nothing for about a second.
    sink="format=float32le rate=48000 channels=1 norewinds=1"
    "${daemon_env[@]}" pulseaudio --daemonize=no --system=no --use-pid-file=no \
        --exit-idle-time=-1 --realtime=no --high-priority=no --disallow-exit=yes \
        --disable-shm=yes -n --log-target=file:"$dir/pulse.log" \
        -L "module-native-protocol-unix socket=$dir/native auth-anonymous=1" \
        -L "module-null-sink sink_name=cable_a $sink" \
        -L "module-null-sink sink_name=cable_b $sink" </dev/null >/dev/null 2>&1 &
    echo $! >"$dir/pulse.pid"
    alsa_file cable_a cable_b >"$dir/alsa-a.conf"
    alsa_file cable_b cable_a >"$dir/alsa-b.conf"
    for _ in $(seq 250); do
        if "${daemon_env[@]}" pactl -s "unix:$dir/native" info >/dev/null 2>&1; then exit 0; fi
        sleep 0.02
    done
    echo "the audio cable did not start; see $dir/pulse.log" >&2
    stop_daemon
    exit 1
    ;;
stop)
    stop_daemon
    ;;
*)
    usage
    ;;
esac
