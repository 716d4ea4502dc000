// morivane-tbsk: the program's TBSK transmit and receive paths on WAV files.
//
//   encode --text TEXT [--type 1..5] [--seq N] -o OUT.wav   one burst, as it would be sent
//   decode [--tsv] [--sq 0..100] FILE.wav                    every message in a recording
//   obw FILE.wav                                             99 % occupied bandwidth
#include "modem/frame.h"
#include "modem/rx_decoder.h"
#include "modem/rx_text.h"
#include "modem/tone_profiles.h"
#include "modem/wav.h"

#include <samplerate.h>

#include <unistd.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace {

constexpr int RATE = 48000;
constexpr std::size_t BLOCK = 2048;  // what the capture delivers
constexpr int DEFAULT_SQ = 12;
constexpr std::size_t MAX_TEXT_BYTES = 512;
// Repeats of one message (a probe and the final decode) are listed once, as the receive list
// does: plain text within 5 s, frames within 90 s.
constexpr double RAW_REPEAT_S = 5.0;
constexpr double FRAME_REPEAT_S = 90.0;

const char* const USAGE =
    "usage: morivane-tbsk encode --text TEXT [--type 1..5] [--seq N] -o OUT.wav\n"
    "       morivane-tbsk decode [--tsv] [--sq 0..100] FILE.wav\n"
    "       morivane-tbsk obw FILE.wav\n";

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

int parse_int(std::string_view option, std::string_view value, int lo, int hi) {
    try {
        std::size_t used = 0;
        const long v = std::stol(std::string(value), &used, 10);
        if (used == value.size() && v >= lo && v <= hi) return static_cast<int>(v);
    } catch (const std::exception&) {
    }
    throw UsageError(std::string(option) + " needs a whole number from " + std::to_string(lo) +
                     " to " + std::to_string(hi) + ", not \"" + std::string(value) + "\"");
}

// Mono audio at 48 kHz from a WAV file of any rate and sample format.
std::vector<float> load_48k(const std::string& path) {
    modem::WavAudio wav;
    try {
        wav = modem::read_wav(path);
    } catch (const std::exception& e) {
        throw std::runtime_error("cannot read " + path + ": " + e.what());
    }
    std::vector<float> mono = wav.mono();
    if (wav.sample_rate == RATE || mono.empty()) return mono;
    if (wav.sample_rate < 1000 || wav.sample_rate > 768000)
        throw std::runtime_error(path + ": unsupported sample rate " +
                                 std::to_string(wav.sample_rate) + " Hz");
    const double ratio = static_cast<double>(RATE) / wav.sample_rate;
    std::vector<float> out(static_cast<std::size_t>(std::ceil(mono.size() * ratio)) + 16);
    SRC_DATA data{};
    data.data_in = mono.data();
    data.input_frames = static_cast<long>(mono.size());
    data.data_out = out.data();
    data.output_frames = static_cast<long>(out.size());
    data.src_ratio = ratio;
    if (const int err = src_simple(&data, SRC_SINC_BEST_QUALITY, 1))
        throw std::runtime_error(path + ": resampling failed: " + src_strerror(err));
    out.resize(static_cast<std::size_t>(data.output_frames_gen));
    return out;
}

std::string escape_tsv(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string clock_of(double seconds) {
    const auto tenths = static_cast<long long>(std::llround(seconds * 10.0));
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld.%lld", tenths / 36000, tenths / 600 % 60,
                  tenths / 10 % 60, tenths % 10);
    return buf;
}

// One line of the decode list, with the offset into the recording in place of the time.
std::string list_line(double offset_s, const modem::ReceivedFrame& f) {
    char snr[16];
    if (f.source == "raw") {
        std::snprintf(snr, sizeof snr, "--");
    } else {
        std::snprintf(snr, sizeof snr, "%+05.1f", f.snr_db);
    }
    std::string call = f.call.size() <= 12 ? f.call : f.call.substr(0, 9) + "...";
    call.resize(12, ' ');
    const std::string text = f.source == "raw" ? "[TBSK RAW] " + f.text : f.text;
    char head[64];
    std::snprintf(head, sizeof head, "%4d Hz | S/N %s dB | ", f.af_hz, snr);
    return clock_of(offset_s) + " | " + head + call + " | " + text;
}

// The burst exactly as the transmit workflow sends it: the text framed, modulated with the
// transmit tone (sine, 32 x 24 at 48 kHz, amplitude 0.5), refused above 512 bytes.
int run_encode(const std::vector<std::string_view>& args) {
    std::optional<std::string> text;
    std::optional<std::string> out;
    int type = modem::TYPE_TEXT;
    int seq = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool has_value = i + 1 < args.size();
        if (args[i] == "--text" && has_value) {
            text = std::string(args[++i]);
        } else if (args[i] == "--type" && has_value) {
            type = parse_int("--type", args[++i], modem::TYPE_TEXT, modem::TYPE_FINAL);
        } else if (args[i] == "--seq" && has_value) {
            seq = parse_int("--seq", args[++i], 0, 65535);
        } else if ((args[i] == "-o" || args[i] == "--output") && has_value) {
            out = std::string(args[++i]);
        } else {
            throw UsageError("encode: unexpected argument \"" + std::string(args[i]) + "\"");
        }
    }
    if (!text) throw UsageError("encode: --text is required");
    if (!out) throw UsageError("encode: -o OUT.wav is required");
    const auto text_bytes = std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
    if (!modem::is_valid_utf8(text_bytes)) throw std::runtime_error("the text is not valid UTF-8");
    if (text->size() > MAX_TEXT_BYTES)
        throw std::runtime_error("the text is " + std::to_string(text->size()) +
                                 " bytes; at most 512 UTF-8 bytes can be sent");
    const auto frame = modem::pack_frame(type, static_cast<std::uint32_t>(seq), *text);
    const auto burst = modem::modulate_profile(modem::TX_PROFILE, modem::TX_AF_HZ, frame);
    // The transmitter refuses a burst wider than the permitted occupied bandwidth.
    const auto obw = modem::audio_occupied_bandwidth(burst, RATE);
    if (obw.width_hz > modem::AF_OBW_TARGET_HZ)
        throw std::runtime_error("the burst occupies " + std::to_string(std::lround(obw.width_hz)) +
                                 " Hz, more than the permitted 1500 Hz");
    modem::write_wav_mono16(*out, burst, RATE);
    std::fprintf(stderr, "%s: %zu-byte frame, %.2f s, 99 %% bandwidth %.0f Hz\n", out->c_str(),
                 frame.size(), static_cast<double>(burst.size()) / RATE, obw.width_hz);
    return 0;
}

// The 99 % occupied bandwidth, measured as the transmitter measures it, at the file's own rate.
int run_obw(const std::vector<std::string_view>& args) {
    if (args.size() != 1 || args[0].starts_with("-"))
        throw UsageError("obw: one WAV file expected");
    const std::string path(args[0]);
    modem::WavAudio wav;
    try {
        wav = modem::read_wav(path);
    } catch (const std::exception& e) {
        throw std::runtime_error("cannot read " + path + ": " + e.what());
    }
    const auto obw = modem::audio_occupied_bandwidth(wav.mono(), wav.sample_rate);
    std::printf("99 %% bandwidth %.1f Hz (%.1f ... %.1f Hz)%s\n", obw.width_hz, obw.low_hz,
                obw.high_hz,
                obw.width_hz > modem::AF_OBW_TARGET_HZ ? ", above the 1500 Hz limit" : "");
    return 0;
}

int run_decode(const std::vector<std::string_view>& args) {
    bool tsv = false;
    int sq = DEFAULT_SQ;
    std::optional<std::string> path;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--tsv") {
            tsv = true;
        } else if (args[i] == "--sq" && i + 1 < args.size()) {
            sq = parse_int("--sq", args[++i], 0, 100);
        } else if (!args[i].starts_with("-") && !path) {
            path = std::string(args[i]);
        } else {
            throw UsageError("decode: unexpected argument \"" + std::string(args[i]) + "\"");
        }
    }
    if (!path) throw UsageError("decode: no input file");
    const std::vector<float> audio = load_48k(*path);

    std::size_t fed = 0;
    std::map<std::tuple<std::string, int, int, int, std::string>, double> listed;
    auto on_frame = [&](const modem::ReceivedFrame& f) {
        const double at = static_cast<double>(fed) / RATE;
        for (auto it = listed.begin(); it != listed.end();) {
            const double keep = std::get<0>(it->first) == "raw" ? RAW_REPEAT_S : FRAME_REPEAT_S;
            it = at - it->second > keep ? listed.erase(it) : std::next(it);
        }
        const auto key = std::make_tuple(f.source, f.seq, f.kind, f.af_hz, f.text);
        if (!listed.emplace(key, at).second) return;
        if (tsv) {
            std::printf("%.3f\t%d\t%.1f\t%s\t%d\t%d\t%s\t%s\n", at, f.af_hz, f.snr_db,
                        f.call.c_str(), f.kind, f.seq, f.source.c_str(),
                        escape_tsv(f.text).c_str());
        } else {
            std::printf("%s\n", list_line(at, f).c_str());
        }
        std::fflush(stdout);
    };
    // The receive workflow's squelch: -85 dBFS + 0.6 dB per step.
    modem::BurstDecoder decoder(on_frame, RATE, -85.0 + 0.6 * sq);

    const bool show_progress = isatty(STDERR_FILENO) && audio.size() > 60 * RATE;
    auto last_progress = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < audio.size(); at += BLOCK) {
        const std::size_t n = std::min(BLOCK, audio.size() - at);
        decoder.process(std::span<const float>(audio).subspan(at, n));
        fed = at + n;
        if (show_progress &&
            std::chrono::steady_clock::now() - last_progress > std::chrono::milliseconds(500)) {
            last_progress = std::chrono::steady_clock::now();
            std::fprintf(stderr, "\r%s / %s decoded", clock_of(fed / double(RATE)).c_str(),
                         clock_of(audio.size() / double(RATE)).c_str());
        }
    }
    decoder.flush();
    if (show_progress) std::fprintf(stderr, "\r%*s\r", 40, "");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "-h" || args[0] == "--help") {
        std::fputs(USAGE, args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    const std::string_view command = args[0];
    args.erase(args.begin());
    try {
        if (command == "encode") return run_encode(args);
        if (command == "decode") return run_decode(args);
        if (command == "obw") return run_obw(args);
        throw UsageError("unknown command \"" + std::string(command) + "\"");
    } catch (const UsageError& e) {
        std::fprintf(stderr, "morivane-tbsk: %s\n%s", e.what(), USAGE);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "morivane-tbsk: %s\n", e.what());
        return 1;
    }
}
