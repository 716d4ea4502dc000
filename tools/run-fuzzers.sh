#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in a build folder of their own and runs each for a
# bounded time, starting from a small seed corpus made here. A developer tool; CI does not run it.
#
# Usage: tools/run-fuzzers.sh [SECONDS]      seconds per target (default 60, or FUZZ_SECONDS)
# Environment:
#   FUZZ_BUILD_DIR  build folder (default: build-fuzz in the repository)
#   FUZZ_TARGETS    targets to run (default: all seven: "fuzz_config fuzz_frame fuzz_civ_reply
#                   fuzz_cat_reply fuzz_wav fuzz_release fuzz_udp_command")
#   FUZZ_JOBS       parallel compile jobs (default 2)
# The corpus each run grows is kept in BUILD/fuzz-corpus/TARGET and reused by the next run.
# Inputs that crash are saved in BUILD/fuzz-artifacts/, each run's output in BUILD/fuzz-logs/.
# Exit status: 0 when no target found anything, 1 otherwise.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-${FUZZ_SECONDS:-60}}
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
targets=(${FUZZ_TARGETS:-fuzz_config fuzz_frame fuzz_civ_reply fuzz_cat_reply fuzz_wav fuzz_release fuzz_udp_command})
jobs=${FUZZ_JOBS:-2}

CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMORIVANE_BUILD_FUZZ=ON -DMORIVANE_BUILD_TESTS=OFF -DMORIVANE_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}" -j"$jobs"

seeds=$build/fuzz-seeds
rm -rf "$seeds"
mkdir -p "$seeds/fuzz_config" "$seeds/fuzz_frame" "$seeds/fuzz_civ_reply" "$seeds/fuzz_cat_reply" \
    "$seeds/fuzz_wav" "$seeds/fuzz_release" "$seeds/fuzz_udp_command" "$build/fuzz-artifacts" \
    "$build/fuzz-logs"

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

# CI-V: what an IC-7300 (address 94) says to a whole session: the probe's frequency, the filter,
# four features, the transmit state, acknowledgements; with echoes, a third preamble, NG and
# other stations' traffic in some.
civ=$seeds/fuzz_civ_reply
freq='\xfe\xfe\xe0\x94\x03\x00\x40\x07\x14\x00\xfd'
filt='\xfe\xfe\xe0\x94\x26\x00\x01\x01\x02\xfd'
feat='\xfe\xfe\xe0\x94\x16\x22\x00\xfd\xfe\xfe\xe0\x94\x16\x40\x01\xfd\xfe\xfe\xe0\x94\x16\x41\x00\xfd\xfe\xfe\xe0\x94\x16\x48\x00\xfd'
txst='\xfe\xfe\xe0\x94\x1c\x00\x00\xfd'
ok='\xfe\xfe\xe0\x94\xfb\xfd'
ng='\xfe\xfe\xe0\x94\xfa\xfd'
printf "$freq$filt$feat$txst$txst$ok$txst$filt$ok$filt$txst$ok$ok$ok" >"$civ/session"
printf "\xfe\xfe\x94\xe0\x03\xfd$freq$filt$ng$ng" >"$civ/echo_ng"
printf "\xfe\xfe\xfe\xe0\x94\x03\x00\x00\x10\x68\x03\x01\xfd\xfe\xfe\x00\x94\x00\x00\x40\x07\x14\x00\xfd$filt$txst$ng$ok" >"$civ/ten_ghz"
printf "$freq$filt$feat$txst$txst$ok$txst$filt$ok$filt$txst$ok$ng$ok" >"$civ/key_on_refused"

# CAT: the first byte picks the model (even: FT-991, odd: FTX-1), then what the radio says.
cat_=$seeds/fuzz_cat_reply
printf '\x00ID0670;FA014074000;MD0C;NA00;SH015;FA014074000;MD0C;NA00;SH015;NB00;NR00;BC00;BP00000;TX0;TX0;FA014074000;TX0;MD0C;NA00;SH015;MD0C;NA00;SH021;TX0;MD0C;NA00;SH021;MD0C;NA01;SH009;TX0;NB01;FT0;MD0C;TX0;TX1;TX0;' >"$cat_/ft991"
printf '\x01ID0840;FA007074000;MD08;NA00;SH0012;NL0005;RL003;BC00;BP00001;?;FT0;MD08;TX0;TX0;TX0;' >"$cat_/ftx1"
printf '\x00ID0570;ID0570;FA470000000;MD02;NA01;SH005;FT1;TX1;TX0;' >"$cat_/refusals"

# WAV: a few layouts, each with a handful of frames.
python3 - "$seeds/fuzz_wav" <<'PY'
import struct, sys
out = sys.argv[1]
def wav(fmt_body, data, extra=b""):
    chunks = b"fmt " + struct.pack("<I", len(fmt_body)) + fmt_body + extra
    chunks += b"data" + struct.pack("<I", len(data)) + data + (b"\x00" if len(data) % 2 else b"")
    return b"RIFF" + struct.pack("<I", 4 + len(chunks)) + b"WAVE" + chunks
def fmt(code, channels, rate, bits):
    align = channels * bits // 8
    return struct.pack("<HHIIHH", code, channels, rate, rate * align, align, bits)
open(f"{out}/pcm16_mono", "wb").write(wav(fmt(1, 1, 48000, 16), struct.pack("<4h", 0, 32767, -32768, 1)))
open(f"{out}/float32_stereo", "wb").write(wav(fmt(3, 2, 44100, 32), struct.pack("<4f", 1.0, -1.0, 0.5, float("nan"))))
open(f"{out}/float64_mono", "wb").write(wav(fmt(3, 1, 8000, 64), struct.pack("<2d", 0.25, -2.0)))
ext = fmt(0xFFFE, 1, 16000, 24) + struct.pack("<HHI", 22, 24, 4) + struct.pack("<H", 1) + b"\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71"
open(f"{out}/extensible_pcm24", "wb").write(wav(ext, b"\x00\x00\x80\xff\xff\x7f"))
odd = b"LIST" + struct.pack("<I", 3) + b"abc\x00"
pcm8 = wav(fmt(1, 1, 8000, 8), b"\x80\x00\xff")
open(f"{out}/list_then_pcm8", "wb").write(pcm8[:12] + odd + pcm8[12:])
PY

# Release packages described entry by entry (see fuzz_release.cpp): a good one, one that
# equals the running version, one with an extra member; and a real archive as it stands.
rel=$seeds/fuzz_release
python3 - "$rel" <<'PY'
import struct, sys, zipfile, io, hashlib, json
out = sys.argv[1]
def entry(name, data, flags=0):
    name, data = name.encode(), data if isinstance(data, bytes) else data.encode()
    return bytes([flags, len(name)]) + name + struct.pack('<H', len(data)) + data
def manifest(version, files=None):
    return json.dumps({"product": "MORIVANE", "format": 1, "platform": "windows",
                       "version": version, "config_schema": 1,
                       "files": files or {"MORIVANE.exe": "@E",
                                          "licenses/TBSKmodem_LICENSE.txt": "@L"}}, indent=2)
exe, lic = b"MZ\x90\x00 new program", b"TBSKmodem licence\n"
good = [entry("MORIVANE.exe", exe), entry("licenses/TBSKmodem_LICENSE.txt", lic),
        entry("config/morivane-release.json", manifest("0.16")), entry("config/", b"")]
open(f"{out}/good", "wb").write(b"\x00" + b"".join(good))
open(f"{out}/same_version", "wb").write(b"\x00" + b"".join(good[:2] + [entry("config/morivane-release.json", manifest("0.15"))]))
open(f"{out}/extra_member", "wb").write(b"\x00" + b"".join(good + [entry("readme.txt", "hello")]))
buffer = io.BytesIO()
with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("MORIVANE.exe", exe)
    z.writestr("licenses/TBSKmodem_LICENSE.txt", lic)
    z.writestr("config/morivane-release.json", manifest("0.2", {
        "MORIVANE.exe": hashlib.sha256(exe).hexdigest(),
        "licenses/TBSKmodem_LICENSE.txt": hashlib.sha256(lic).hexdigest()}))
open(f"{out}/raw_zip", "wb").write(b"\x80" + buffer.getvalue())
PY

# Listeners' commands as they write them (QDataStream, schema 3): a reply, both halts, a
# highlight and its removal, clears with and without their window byte, and a location.
python3 - "$seeds/fuzz_udp_command" <<'PY'
import struct, sys
out = sys.argv[1]
def utf8(b): return struct.pack(">I", len(b)) + b
def head(t, schema=3): return struct.pack(">III", 0xadbccbda, schema, t) + utf8(b"MORIVANE")
def color(spec, a, r, g, b): return struct.pack(">bHHHHH", spec, a, r, g, b, 0)
seeds = {
    "reply": head(4) + struct.pack(">Iid I", 45296789, -7, 0.25, 1480) + utf8(b"TBSK")
             + utf8(b"CQ CQ DE JH2BBB JH2BBB K") + b"\x00\x02",
    "halt": head(8) + b"\x00",
    "halt_auto": head(8, 2) + b"\x01",
    "highlight": head(11) + utf8(b"JH2BBB") + color(1, 0xffff, 0xffff, 0, 0)
                 + color(1, 0xffff, 0xffff, 0xffff, 0xffff) + b"\x01",
    "unhighlight": head(11) + utf8(b"JH2BBB") + color(0, 0xffff, 0, 0, 0) * 2 + b"\x00",
    "clear": head(3) + b"\x02",
    "clear_old": head(3),
    "location": head(15) + utf8(b"PM95vq"),
    "null_id": struct.pack(">IIII", 0xadbccbda, 3, 8, 0xffffffff) + b"\x01",
}
for name, data in seeds.items():
    open(f"{out}/{name}", "wb").write(data)
PY

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=()
for target in "${targets[@]}"; do
    corpus=$build/fuzz-corpus/$target
    log=$build/fuzz-logs/$target.log
    mkdir -p "$corpus"
    args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192
          -artifact_prefix="$build/fuzz-artifacts/$target-")
    [ -f "$root/tools/fuzz/${target#fuzz_}.dict" ] && args+=(-dict="$root/tools/fuzz/${target#fuzz_}.dict")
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
