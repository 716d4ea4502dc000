#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in a build folder of their own and runs each for a
# bounded time, starting from a small seed corpus made here. A developer tool; CI does not run it.
#
# Usage: tools/run-fuzzers.sh [SECONDS]      seconds per target (default 60, or FUZZ_SECONDS)
# Environment:
#   FUZZ_BUILD_DIR  build folder (default: build-fuzz in the repository)
#   FUZZ_TARGETS    targets to run (default: "fuzz_config fuzz_frame")
#   FUZZ_JOBS       parallel compile jobs (default 2)
# The corpus each run grows is kept in BUILD/fuzz-corpus/TARGET and reused by the next run.
# Inputs that crash are saved in BUILD/fuzz-artifacts/, each run's output in BUILD/fuzz-logs/.
# Exit status: 0 when no target found anything, 1 otherwise.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-${FUZZ_SECONDS:-60}}
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
targets=(${FUZZ_TARGETS:-fuzz_config fuzz_frame})
jobs=${FUZZ_JOBS:-2}

CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMORIVANE_BUILD_FUZZ=ON -DMORIVANE_BUILD_TESTS=OFF -DMORIVANE_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}" -j"$jobs"

seeds=$build/fuzz-seeds
rm -rf "$seeds"
mkdir -p "$seeds/fuzz_config" "$seeds/fuzz_frame" "$build/fuzz-artifacts" "$build/fuzz-logs"

# Configuration files: a full one, partial ones, wrong types, broken ones.
cfg=$seeds/fuzz_config
printf '%s' '{"language": "en"}' >"$cfg/language"
printf '%s' '{"rig": {"model": "IC-705", "com_port": "/dev/ttyUSB0"}, "extra": [1, 2.5, null]}' >"$cfg/rig"
printf '%s' '{"rig": "IC-705", "autocq": {"interval_sec": "x", "repeat_count": 1e3}}' >"$cfg/types"
printf '%s' '{"callsign": "JA1ZZZ", "windows": {"main": {"x": -8, "y": 0, "w": 1280, "h": 720, "maximized": false}}}' >"$cfg/windows"
printf '%s' '{"callsign": "\u3042\ud83d\ude00", "note": "日本語 \"\\ \t"}' >"$cfg/unicode"
printf '\xef\xbb\xbf{"language": "ja"}' >"$cfg/bom"
printf '%s' '[{"language": "en"}]' >"$cfg/list"
printf '%s' '{"language": "en"' >"$cfg/truncated"
printf '%0300d' 0 | tr 0 '[' >"$cfg/deep"
cat >"$cfg/full" <<'JSON'
{
  "language": "ja",
  "callsign": "",
  "warning_ack": false,
  "rig": {"maker": "ICOM", "model": "IC-7300", "com": "", "audio_in": "", "audio_out": ""},
  "display": {"show_jst": true},
  "autocq": {"interval_sec": 10, "repeat_count": 10},
  "tx": {"allow_disconnected": false},
  "tbsk": {"tone_profile": "narrow_100"},
  "rx_display": {"sq": 12, "sensitivity": 50},
  "backup": {"on_exit": true, "every_enabled": false, "every_count": 30, "pending_qsos": 0},
  "windows": {}
}
JSON

# MRV1 frames with correct CRCs: plain, empty, Japanese, followed by other bytes, unknown type.
frm=$seeds/fuzz_frame
printf '\x4d\x52\x56\x31\x01\x01\x12\x34\x00\x03\x61\x62\x63\x5e\x04\x66\x1a' >"$frm/text"
printf '\x4d\x52\x56\x31\x01\x02\x00\x00\x00\x00\xf8\xab\x59\xf4' >"$frm/empty"
printf '\x4d\x52\x56\x31\x01\x05\xff\xff\x00\x19\x4a\x41\x31\x5a\x5a\x5a\x20\x37\x33\x20\xe3\x81\x82\xe3\x82\x8a\xe3\x81\x8c\xe3\x81\xa8\xe3\x81\x86\x3c\x9e\xe1\x8f' >"$frm/japanese"
printf '\x4d\x52\x56\x31\x01\x03\x00\x07\x00\x0a\x4a\x41\x31\x5a\x5a\x5a\x20\x2b\x30\x35\xee\x97\xd4\xcb\x00\xff\x6a\x75\x6e\x6b' >"$frm/trailing"
printf '\x4d\x52\x56\x31\x01\x09\x00\x01\x00\x01\x78\xfd\x94\x2d\x38' >"$frm/type9"

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=()
for target in "${targets[@]}"; do
    corpus=$build/fuzz-corpus/$target
    log=$build/fuzz-logs/$target.log
    mkdir -p "$corpus"
    args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192
          -artifact_prefix="$build/fuzz-artifacts/$target-")
    [ "$target" = fuzz_config ] && args+=(-dict="$root/tools/fuzz/config.dict")
    echo "== $target: ${seconds}s"
    if "$build/tools/fuzz/$target" "${args[@]}" "$corpus" "$seeds/$target" >"$log" 2>&1; then
        grep -E '^(#[0-9]+ +DONE|Done [0-9]+ runs)' "$log" | tail -n 2 || true
    else
        echo "!! $target found a problem (log: $log):"
        tail -n 40 "$log"
        failed+=("$target")
    fi
done

if ((${#failed[@]})); then
    echo "Findings in: ${failed[*]} (inputs in $build/fuzz-artifacts)"
    exit 1
fi
echo "No findings."
