// morivane-tbsk: the program's TBSK transmit and receive paths on WAV files.
//
//   encode --text TEXT [--type 1..5] [--seq N] [--unshaped] -o OUT.wav
//                                                            one burst, as it would be sent
//   decode [--tsv] [--sq 0..100] FILE.wav                    every message in a recording
//   obw FILE.wav                                             99 % occupied bandwidth
#include "modem/frame.h"
#include "modem/rx_decoder.h"
#include "modem/rx_text.h"
#include "modem/tone_profiles.h"
#include "modem/wav.h"
#include "shell/number_text.h"

#include <samplerate.h>

#include <unistd.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr int RATE = 48000;
constexpr std::size_t BLOCK = 2048;  // what the capture delivers
constexpr int DEFAULT_SQ = 12;
constexpr std::size_t MAX_TEXT_BYTES = 512;
// Sample rates a file may have: the resampler's range, from telephone audio to studio rates.
constexpr int MIN_FILE_RATE = 1000;
constexpr int MAX_FILE_RATE = 768000;
// A float sample this far beyond full scale (40 dB) is not audio but a broken file.
constexpr double ABSURD_PEAK = 100.0;

const char* const USAGE =
    "usage: morivane-tbsk encode --text TEXT [--type 1..5] [--seq N] [--unshaped] -o OUT.wav\n"
    "       morivane-tbsk decode [--tsv] [--sq 0..100] FILE.wav\n"
    "       morivane-tbsk obw FILE.wav\n"
    "encode shapes the phase reversals as the program sends them; --unshaped gives the\n"
    "format's exact samples (the Settings choice \"Compatible waveform (unshaped)\").\n"
    "decode lists each burst once: its start in the file, audio frequency, S/N in 2500 Hz,\n"
    "sender and text. Control characters in a text are shown as symbols (list) or as \\xHH\n"
    "(--tsv, which also writes \\t \\n \\r \\\\).\n";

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

// A WAV file whose header has been read and whose rate the tool can take.
std::unique_ptr<modem::WavReader> open_wav(const std::string& path) {
    auto reader = std::make_unique<modem::WavReader>(path);
    const int rate = reader->sample_rate();
    if (rate < MIN_FILE_RATE || rate > MAX_FILE_RATE)
        throw std::runtime_error(path + ": unsupported sample rate " + std::to_string(rate) +
                                 " Hz (1000 to 768000 Hz can be read)");
    return reader;
}

// Prints the reader's warnings that have not been printed yet, once each.
class Warnings {
public:
    explicit Warnings(const modem::WavReader& reader) : _reader(reader) {}
    void print() {
        const auto& all = _reader.warnings();
        for (; _printed < all.size(); ++_printed)
            std::fprintf(stderr, "morivane-tbsk: warning: %s\n", all[_printed].c_str());
    }

private:
    const modem::WavReader& _reader;
    std::size_t _printed = 0;
};

// Mono audio at 48 kHz from a WAV file of any rate, block by block: files at other rates go
// through libsamplerate, which keeps its own state from one block to the next.
class Audio48k {
public:
    explicit Audio48k(modem::WavReader& reader) : _reader(reader) {
        if (reader.sample_rate() == RATE) return;
        int err = 0;
        _converter = src_new(SRC_SINC_BEST_QUALITY, 1, &err);
        if (!_converter)
            throw std::runtime_error(std::string("resampling failed: ") + src_strerror(err));
        _in.resize(BLOCK);
    }
    ~Audio48k() {
        if (_converter) src_delete(_converter);
    }
    Audio48k(const Audio48k&) = delete;
    Audio48k& operator=(const Audio48k&) = delete;

    // Up to out.size() samples; 0 at the end.
    std::size_t read(std::span<float> out) {
        if (!_converter) return _reader.read_mono(out);
        std::size_t made = 0;
        while (made < out.size()) {
            if (_used == _count && !_input_done) {
                _count = _reader.read_mono(_in);
                _used = 0;
                _input_done = _count == 0;
            }
            SRC_DATA data{};
            data.data_in = _in.data() + _used;
            data.input_frames = static_cast<long>(_count - _used);
            data.data_out = out.data() + made;
            data.output_frames = static_cast<long>(out.size() - made);
            data.src_ratio = static_cast<double>(RATE) / _reader.sample_rate();
            data.end_of_input = _input_done ? 1 : 0;
            if (const int err = src_process(_converter, &data))
                throw std::runtime_error(std::string("resampling failed: ") + src_strerror(err));
            _used += static_cast<std::size_t>(data.input_frames_used);
            made += static_cast<std::size_t>(data.output_frames_gen);
            if (_input_done && data.output_frames_gen == 0) break;
        }
        return made;
    }

private:
    modem::WavReader& _reader;
    SRC_STATE* _converter = nullptr;
    std::vector<float> _in;
    std::size_t _count = 0;  // samples in _in
    std::size_t _used = 0;   // of them, given to the converter
    bool _input_done = false;
};

// The code point of a control character at the start of text (C0, DEL, or C1 in its two UTF-8
// bytes) and its length in bytes; none for anything else.
std::optional<std::pair<unsigned, std::size_t>> control_at(std::string_view text) {
    const auto b = static_cast<unsigned char>(text[0]);
    if (b < 0x20 || b == 0x7F) return std::pair{static_cast<unsigned>(b), std::size_t{1}};
    if (b == 0xC2 && text.size() > 1) {
        const auto c = static_cast<unsigned char>(text[1]);
        if (c >= 0x80 && c <= 0x9F) return std::pair{static_cast<unsigned>(c), std::size_t{2}};
    }
    return std::nullopt;
}

std::string hex_escape(unsigned code) {
    const char* const digits = "0123456789abcdef";
    return {'\\', 'x', digits[(code >> 4) & 0xF], digits[code & 0xF]};
}

// Text from the air for a terminal: it may hold anything a frame can carry, and an escape
// sequence would move the cursor, clear the screen or retitle the window, a line break would
// break the one-line-per-message form. C0 controls and DEL become their Unicode control
// pictures (U+2400 ... U+241F, U+2421), C1 controls \xHH.
std::string visible(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        if (const auto control = control_at(text)) {
            const auto [code, length] = *control;
            if (code < 0x20 || code == 0x7F) {
                const unsigned picture = code == 0x7F ? 0x2421 : 0x2400 + code;
                out += static_cast<char>(0xE0 | (picture >> 12));
                out += static_cast<char>(0x80 | ((picture >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (picture & 0x3F));
            } else {
                out += hex_escape(code);
            }
            text.remove_prefix(length);
            continue;
        }
        out += text[0];
        text.remove_prefix(1);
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

// One line of the decode list, with the burst's start in the recording in place of the time.
std::string list_line(double offset_s, const modem::ReceivedFrame& f) {
    const std::string snr = f.source == "raw" ? "--" : shell::fixed_text(f.snr_db, 1, true, 5);
    std::string call = f.call.size() <= 12 ? f.call : f.call.substr(0, 9) + "...";
    call.resize(12, ' ');
    const std::string text = visible(f.source == "raw" ? "[TBSK RAW] " + f.text : f.text);
    char head[64];
    std::snprintf(head, sizeof head, "%4d Hz | S/N %s dB | ", f.af_hz, snr.c_str());
    return clock_of(offset_s) + " | " + head + call + " | " + text;
}

// The burst exactly as the transmit workflow sends it: the text framed, modulated with the
// transmit tone (sine, 32 x 24 at 48 kHz, amplitude 0.5), its reversals shaped unless asked
// otherwise, refused above 512 bytes.
int run_encode(const std::vector<std::string_view>& args) {
    std::optional<std::string> text;
    std::optional<std::string> out;
    int type = modem::TYPE_TEXT;
    int seq = 0;
    auto waveform = modem::TxWaveform::shaped;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool has_value = i + 1 < args.size();
        if (args[i] == "--unshaped") {
            waveform = modem::TxWaveform::unshaped;
        } else if (args[i] == "--text" && has_value) {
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
    const auto burst = modem::modulate_profile(modem::TX_PROFILE, modem::TX_AF_HZ, frame, waveform);
    // The transmitter refuses a burst wider than the permitted occupied bandwidth.
    const auto obw = modem::audio_occupied_bandwidth(burst, RATE);
    if (obw.width_hz > modem::AF_OBW_TARGET_HZ)
        throw std::runtime_error("the burst occupies " + std::to_string(std::lround(obw.width_hz)) +
                                 " Hz, more than the permitted 1500 Hz");
    modem::write_wav_mono16(*out, burst, RATE);
    std::fprintf(stderr, "%s: %zu-byte frame, %.2f s, %s, 99 %% bandwidth %.0f Hz\n", out->c_str(),
                 frame.size(), static_cast<double>(burst.size()) / RATE,
                 waveform == modem::TxWaveform::shaped ? "shaped" : "unshaped", obw.width_hz);
    return 0;
}

// The 99 % occupied bandwidth, measured as the transmitter measures it, at the file's own rate.
int run_obw(const std::vector<std::string_view>& args) {
    if (args.size() != 1 || args[0].starts_with("-"))
        throw UsageError("obw: one WAV file expected");
    const std::string path(args[0]);
    const auto reader = open_wav(path);
    Warnings warnings(*reader);
    warnings.print();
    modem::BandwidthMeter meter(reader->sample_rate());
    std::vector<float> block(16384);
    while (const std::size_t n = reader->read_mono(block)) {
        // Such samples would make the spectrum meaningless, and the width with it.
        if (reader->non_finite() > 0)
            throw std::runtime_error(path +
                                     ": holds samples that are not finite numbers (NaN or "
                                     "infinity); nothing measured");
        if (reader->peak() > ABSURD_PEAK) {
            char peak[32];
            std::snprintf(peak, sizeof peak, "%.3g", reader->peak());
            throw std::runtime_error(path + ": holds samples of magnitude " + peak +
                                     ", far beyond full scale (1.0); nothing measured");
        }
        meter.add(std::span<const float>(block).first(n));
    }
    warnings.print();
    modem::OccupiedBandwidth obw;
    try {
        obw = meter.result();
    } catch (const std::runtime_error&) {
        throw std::runtime_error(path + ": no audio signal to measure");
    }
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
    const auto reader = open_wav(*path);
    Warnings warnings(*reader);
    warnings.print();
    Audio48k audio(*reader);

    // The decoder reports each burst once, wherever it found it; the line gives where it began.
    auto on_frame = [&](const modem::ReceivedFrame& f) {
        const double at = static_cast<double>(f.stream_sample) / RATE;
        if (tsv) {
            std::printf("%s\t%d\t%s\t%s\t%d\t%d\t%s\t%s\n", shell::fixed_text(at, 3).c_str(),
                        f.af_hz, shell::fixed_text(f.snr_db, 1).c_str(),
                        modem::escape_tsv_field(f.call).c_str(), f.kind, f.seq, f.source.c_str(),
                        modem::escape_tsv_field(f.text).c_str());
        } else {
            std::printf("%s\n", list_line(at, f).c_str());
        }
        std::fflush(stdout);
    };
    // The receive workflow's squelch: -85 dBFS + 0.6 dB per step.
    modem::BurstDecoder decoder(on_frame, RATE, -85.0 + 0.6 * sq);

    const auto frames = reader->frames();
    const double total_s = frames ? static_cast<double>(*frames) / reader->sample_rate() : 0.0;
    const bool show_progress = isatty(STDERR_FILENO) && (!frames || total_s > 60.0);
    const std::string total = frames ? clock_of(total_s) : "?";
    auto last_progress = std::chrono::steady_clock::now();
    bool progress_shown = false;
    std::vector<float> block(BLOCK);
    std::size_t fed = 0;
    while (const std::size_t n = audio.read(block)) {
        decoder.process(std::span<const float>(block).first(n));
        fed += n;
        if (show_progress &&
            std::chrono::steady_clock::now() - last_progress > std::chrono::milliseconds(500)) {
            last_progress = std::chrono::steady_clock::now();
            std::fprintf(stderr, "\r%s / %s decoded", clock_of(fed / double(RATE)).c_str(),
                         total.c_str());
            progress_shown = true;
        }
    }
    decoder.flush();
    if (progress_shown) std::fprintf(stderr, "\r%*s\r", 40, "");
    warnings.print();
    if (reader->non_finite() > 0)
        std::fprintf(stderr,
                     "morivane-tbsk: warning: %s: %llu samples were not finite numbers (NaN or "
                     "infinity) and were read as silence\n",
                     path->c_str(), static_cast<unsigned long long>(reader->non_finite()));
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
