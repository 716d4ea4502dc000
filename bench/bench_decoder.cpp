// Receiver benchmarks, run by hand on an optimised build:
//   bench_decoder sensitivity [frames per point] [shaped|unshaped] [FROM_DB TO_DB]
//                                                  frames decoded vs S/N in 2500 Hz
//   bench_decoder bandwidth                        99 % bandwidth and energy of our bursts,
//                                                  shaped and unshaped
//   bench_decoder false [minutes]                  messages out of pure noise
//   bench_decoder throughput                       CPU per second of audio, peak memory
//   bench_decoder latency                          decode_burst on a 9 s window
//   bench_decoder report [minutes]                 from a burst's end to its report, squelch open
//   bench_decoder snr [trials]                     reported S/N against the truth
//   bench_decoder recording MINUTES TOOL [FILE]    morivane-tbsk decode of a long WAV file:
//                                                  CPU time and peak memory of the tool
//   bench_decoder hf [trials] [CASE] [FORMATS]     frames decoded over simulated HF paths
//                                                  (fading, mistuning, clock error); CASE: only
//                                                  rows whose name holds it; FORMATS: "own"
//                                                  for our tone alone, "legacy" for the rest
//   bench_decoder hf-false [minutes]               messages out of noise that fades and
//                                                  swells as a fading channel makes it
//   bench_decoder hf-why [trials] [CASE] [all]     where our tone's frames lost over those
//                                                  paths go (HF_WHY_TRIALS=3,17: those only)
// Every signal is built from fixed seeds before the clock starts. Transform plans are measured and
// kept in $MORIVANE_FFTW_WISDOM (default: fftw-wisdom in the temporary folder), as the program
// keeps them in its config folder; set MORIVANE_FFTW_WISDOM=off for estimated plans.
#include "modem/fft.h"
#include "modem/frame.h"
#include "modem/rx_decoder.h"
#include "modem/rx_deep.h"
#include "modem/tbsk_phy.h"
#include "modem/tone_profiles.h"
#include "tests/modem/hf_channel.h"
#include "tests/modem/rx_test_signals.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr int RATE = 48000;
constexpr std::size_t BLOCK = 2048;
constexpr double SQ12_DB = -85.0 + 0.6 * 12;
constexpr double SIGNAL_POWER = 0.125;  // a burst at amplitude 0.5
constexpr double FILE_NOISE_RMS = 0.2;  // everything is scaled so that the noise has this rms

enum class Noise { white, band };

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Gaussian noise of unit rms over 0-24 kHz, or confined to 300-2800 Hz: the same seeded signals
// the receiver tests use.
std::vector<float> noise(std::size_t n, Noise kind, unsigned seed) {
    return kind == Noise::white ? rx_test::white_noise(n, 1.0, seed)
                                : rx_test::band_noise(n, 1.0, 300.0, 2800.0, seed, RATE);
}

// Noise power in 2500 Hz relative to the whole noise: white noise spreads over 24 kHz.
double in_band_share(Noise kind) {
    return kind == Noise::white ? 2500.0 / 24000.0 : 1.0;
}

// A 30-character text in a 44-byte frame.
std::string text_of(int trial) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "CQ DE JA1ABC TRIAL %04d PM95 K", trial % 10000);
    std::string s(buf);
    s.resize(30, '.');
    return s;
}

struct Count {
    int decoded = 0;
    int wrong = 0;  // any other message
    int af_hz = 0;  // the audio frequency shown with the expected message
};

Count decode_stream(const std::vector<float>& audio, const std::string& expected, int seq) {
    Count count;
    modem::BurstDecoder decoder(
        [&](const modem::ReceivedFrame& f) {
            if (f.text == expected && f.seq == seq && f.kind == modem::TYPE_TEXT) {
                count.decoded = 1;
                count.af_hz = f.af_hz;
            } else {
                ++count.wrong;
            }
        },
        RATE, SQ12_DB);
    for (std::size_t at = 0; at < audio.size(); at += BLOCK)
        decoder.process(
            std::span<const float>(audio).subspan(at, std::min(BLOCK, audio.size() - at)));
    decoder.flush();
    return count;
}

// Power of one of our bursts over its preamble and data: what the S/N figures refer to. A shaped
// burst has a little less than SIGNAL_POWER.
double own_power(const std::vector<float>& burst) {
    const std::size_t used = burst.size() - 768 - 38;  // without the stop symbol and the pad
    double sum = 0.0;
    for (std::size_t i = 0; i < used; ++i) sum += static_cast<double>(burst[i]) * burst[i];
    return sum / static_cast<double>(used);
}

const char* name_of(modem::TxWaveform w) {
    return w == modem::TxWaveform::shaped ? "shaped" : "unshaped";
}

// The S/N points: the cliff in half decibels, and a few above it.
const double SENSITIVITY_POINTS[] = {-12.0, -11.0, -10.5, -10.0, -9.5, -9.0,
                                     -8.5,  -8.0,  -7.0,  -6.0,  0.0,  6.0};

void sensitivity(int frames, modem::TxWaveform waveform, double from_db, double to_db) {
    std::printf(
        "S/N(2500 Hz)  white 0-24 kHz   band 300-2800 Hz   (%d frames per point, %s bursts)\n",
        frames, name_of(waveform));
    int wrong_total = 0;
    for (const double snr : SENSITIVITY_POINTS) {
        if (snr < from_db || snr > to_db) continue;
        std::printf("%+6.1f dB   ", snr);
        for (const Noise kind : {Noise::white, Noise::band}) {
            int ok = 0;
            for (int trial = 0; trial < frames; ++trial) {
                const std::string text = text_of(trial);
                const auto burst = modem::modulate_profile(
                    modem::TX_PROFILE, modem::TX_AF_HZ,
                    modem::pack_frame(modem::TYPE_TEXT, trial, text), waveform);
                const unsigned seed = static_cast<unsigned>(std::lround(1000.0 * (snr + 20))) +
                                      trial * 2 + (kind == Noise::band ? 1 : 0);
                std::mt19937 rng(seed);
                const auto lead = static_cast<std::size_t>(
                    std::uniform_real_distribution<double>(0.5, 1.0)(rng) * RATE);
                auto audio = noise(lead + burst.size() + RATE, kind, seed);
                // Noise power in 2500 Hz = signal power / S/N.
                const double band_power = own_power(burst) / std::pow(10.0, snr / 10.0);
                const double noise_rms = std::sqrt(band_power / in_band_share(kind));
                const double scale = FILE_NOISE_RMS / noise_rms;
                for (auto& s : audio) s *= static_cast<float>(noise_rms * scale);
                for (std::size_t i = 0; i < burst.size(); ++i)
                    audio[lead + i] += static_cast<float>(burst[i] * scale);
                const auto c = decode_stream(audio, text, trial);
                ok += c.decoded;
                wrong_total += c.wrong;
            }
            std::printf("  %3d/%d (%5.1f %%)  ", ok, frames, 100.0 * ok / frames);
            std::fflush(stdout);
        }
        std::printf("\n");
    }
    std::printf("other messages decoded: %d\n", wrong_total);
}

// Typical texts of every length a transmission may have, and the worst case for the shaping: a
// payload that reverses the polarity at every bit.
void bandwidth() {
    struct Message {
        const char* name;
        std::string text;
        int type;
    };
    std::string long_text;
    while (long_text.size() < 512) long_text += "JA1ABC DE JH2XYZ TNX FER QSO 73 ";
    const Message messages[] = {
        {"1-byte text", "K", modem::TYPE_TEXT},
        {"CQ (29 bytes)", "CQ CQ DE JA1ABC JA1ABC PM95 K", modem::TYPE_CQ},
        {"24-byte text", long_text.substr(0, 24), modem::TYPE_TEXT},
        {"100-byte text", long_text.substr(0, 100), modem::TYPE_TEXT},
        {"512-byte text", long_text.substr(0, 512), modem::TYPE_TEXT},
        {"512 NUL bytes", std::string(512, '\0'), modem::TYPE_TEXT},
    };
    std::printf("%-16s %12s %12s %14s\n", "message", "unshaped", "shaped", "energy lost");
    for (const auto& m : messages) {
        const auto frame = modem::pack_frame(m.type, 7, m.text);
        const auto hard = modem::modulate_profile(modem::TX_PROFILE, modem::TX_AF_HZ, frame,
                                                  modem::TxWaveform::unshaped);
        const auto soft = modem::modulate_profile(modem::TX_PROFILE, modem::TX_AF_HZ, frame,
                                                  modem::TxWaveform::shaped);
        std::printf("%-16s %9.0f Hz %9.0f Hz %11.2f dB\n", m.name,
                    modem::audio_occupied_bandwidth(hard).width_hz,
                    modem::audio_occupied_bandwidth(soft).width_hz,
                    10.0 * std::log10(own_power(hard) / own_power(soft)));
    }
}

void false_messages(double minutes) {
    for (const Noise kind : {Noise::white, Noise::band}) {
        const auto audio = noise(static_cast<std::size_t>(minutes * 60 * RATE), kind, 77);
        std::vector<float> scaled(audio);
        for (auto& s : scaled) s *= static_cast<float>(FILE_NOISE_RMS);
        const double t0 = cpu_seconds();
        const auto c = decode_stream(scaled, "\x01", -2);
        std::printf("%s noise, %.0f min: %d message(s) (%.1f CPU s)\n",
                    kind == Noise::white ? "white" : "band-limited", minutes, c.wrong,
                    cpu_seconds() - t0);
    }
}

// One minute of a 10-minute stream: band-limited noise with two bursts of mixed formats at
// +6 dB, at 5 s and 35 s. Made a minute at a time, so that the stream itself takes little of
// the memory measured.
std::vector<float> mixed_minute(int minute) {
    auto audio = noise(60 * RATE, Noise::band, 5 + static_cast<unsigned>(minute));
    for (auto& s : audio) s *= static_cast<float>(std::sqrt(SIGNAL_POWER / 4.0));
    for (int i = 2 * minute; i < 2 * minute + 2; ++i) {
        const auto payload =
            modem::pack_frame(1 + i % 5, i, "CQ DE JA1ABC burst " + std::to_string(i));
        std::vector<float> burst;
        switch (i % 4) {
            case 0:
                burst = modem::modulate_profile(modem::TX_PROFILE, modem::TX_AF_HZ, payload);
                break;
            case 1:
                burst = modem::TbskPhy(RATE, 48, 10, 0.5f, "xpsk").modulate(payload);
                break;
            case 2:
                burst = modem::TbskPhy(RATE, 100, 10, 0.5f, "xpsk").modulate(payload);
                break;
            default: {
                const auto at16 = modem::TbskPhy(16000, 10, 10, 0.5f, "xpsk").modulate(payload);
                for (std::size_t m = 0; m < at16.size() * 3; ++m) {
                    const std::size_t k = m / 3;
                    const float next = k + 1 < at16.size() ? at16[k + 1] : at16[k];
                    burst.push_back(at16[k] + static_cast<float>(m % 3) / 3.0f * (next - at16[k]));
                }
            }
        }
        const std::size_t at = static_cast<std::size_t>(i % 2) * 30 * RATE + 5 * RATE;
        for (std::size_t k = 0; k < burst.size() && at + k < audio.size(); ++k)
            audio[at + k] += burst[k];
    }
    return audio;
}

// Resident memory now and at its peak, MB, from the kernel's own account.
std::pair<double, double> rss_mb() {
    double now = 0.0, peak = 0.0;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            long kb = 0;
            if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) now = kb / 1024.0;
            if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) peak = kb / 1024.0;
        }
        std::fclose(f);
    }
    return {now, peak};
}

void throughput() {
    int results = 0;
    std::set<int> bursts;
    modem::BurstDecoder decoder(
        [&](const modem::ReceivedFrame& f) {
            ++results;
            if (f.text == "CQ DE JA1ABC burst " + std::to_string(f.seq)) bursts.insert(f.seq);
        },
        RATE, SQ12_DB);
    double cpu = 0.0;
    for (int minute = 0; minute < 10; ++minute) {
        const auto audio = mixed_minute(minute);  // made outside the clock
        const double t0 = cpu_seconds();
        for (std::size_t at = 0; at < audio.size(); at += BLOCK)
            decoder.process(
                std::span<const float>(audio).subspan(at, std::min(BLOCK, audio.size() - at)));
        cpu += cpu_seconds() - t0;
    }
    const double t0 = cpu_seconds();
    decoder.flush();
    cpu += cpu_seconds() - t0;
    std::printf(
        "10 min stream, 20 bursts: %zu of them decoded (%d results with repeats); %.1f CPU s, "
        "%.4f CPU s per s of audio; peak RSS %.0f MB\n",
        bursts.size(), results, cpu, cpu / 600.0, rss_mb().second);
}

void latency() {
    const auto stream = mixed_minute(0);
    const std::span<const float> window =
        std::span<const float>(stream).subspan(4 * RATE, 9 * RATE);
    modem::BurstDecoder decoder([](const modem::ReceivedFrame&) {});
    (void)decoder.decode_burst(window);  // templates and plans are made once per decoder
    std::vector<double> ms;
    for (int i = 0; i < 20; ++i) {
        const double t0 = cpu_seconds();
        const auto frames = decoder.decode_burst(window);
        ms.push_back(1000.0 * (cpu_seconds() - t0));
        if (frames.empty()) std::printf("(no frame in the window)\n");
    }
    std::sort(ms.begin(), ms.end());
    std::printf("decode_burst on 9 s with a burst: median %.1f ms CPU (min %.1f, max %.1f)\n",
                ms[10], ms[0], ms.back());
    const auto quiet = std::span<const float>(stream).subspan(44 * RATE, 9 * RATE);
    ms.clear();
    for (int i = 0; i < 20; ++i) {
        const double t0 = cpu_seconds();
        (void)decoder.decode_burst(quiet);
        ms.push_back(1000.0 * (cpu_seconds() - t0));
    }
    std::sort(ms.begin(), ms.end());
    std::printf("decode_burst on 9 s of noise: median %.1f ms CPU\n", ms[10]);
}

// Bursts of the three kinds of sender the receiver meets most: our own tone, a legacy XPSK tone
// (48 x 10, 1000 Hz) and the 16 kHz format as it arrives at 48 kHz.
enum class Format { own, own_unshaped, xpsk48, web };

const char* name_of(Format f) {
    switch (f) {
        case Format::own:
            return "our tone 1500 Hz";
        case Format::own_unshaped:
            return "our tone, unshaped";
        case Format::xpsk48:
            return "XPSK 48x10 1000 Hz";
        default:
            return "16 kHz format";
    }
}

std::vector<float> burst_of(Format f, std::span<const std::uint8_t> payload) {
    switch (f) {
        case Format::own:
            return modem::modulate_profile(modem::TX_PROFILE, modem::TX_AF_HZ, payload);
        case Format::own_unshaped:
            return modem::modulate_profile(modem::TX_PROFILE, modem::TX_AF_HZ, payload,
                                           modem::TxWaveform::unshaped);
        case Format::xpsk48:
            return modem::TbskPhy(RATE, 48, 10, 0.5f, "xpsk").modulate(payload);
        default:
            return rx_test::web_burst(payload);
    }
}

// Power of a burst without its stop symbol and pad: what the S/N figures refer to.
double burst_power(const std::vector<float>& burst, Format f) {
    const std::size_t symbol = f == Format::xpsk48 ? 480 : f == Format::web ? 300 : 768;
    const std::size_t used = burst.size() - symbol - symbol / 20;
    double sum = 0.0;
    for (std::size_t i = 0; i < used; ++i) sum += static_cast<double>(burst[i]) * burst[i];
    return sum / static_cast<double>(used);
}

double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return 0.0;
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

// Typical messages of a contact, 0 ... 40 characters of text.
const char* const QSO_TEXTS[] = {
    "CQ CQ DE JA1ABC JA1ABC PM95 K",
    "JA1ABC DE JH2XYZ JH2XYZ PM84 K",
    "JH2XYZ DE JA1ABC UR -05dB -05dB BK",
    "R JA1ABC DE JH2XYZ UR -07dB BK",
    "RR JH2XYZ DE JA1ABC TU 73",
    "73 DE JH2XYZ",
    "TU",
    "CQ DE JA1ABC K",
    "JA1ABC DE JH2XYZ NAME TARO QTH TOKYO BK",
};

// The time from each burst's last sample to the first report of its message, in audio that has
// arrived since: band noise keeps the squelch open throughout, so the probes alone report.
void report_latency(double minutes, double snr_db) {
    const std::size_t total = static_cast<std::size_t>(minutes * 60 * RATE);
    std::mt19937 rng(4242);
    struct Sent {
        Format format;
        std::string text;
        int seq;
        std::size_t end;
    };
    std::vector<Sent> sent;
    auto audio = noise(total, Noise::band, 99);
    const double noise_rms = std::sqrt(SIGNAL_POWER / std::pow(10.0, snr_db / 10.0));
    for (auto& s : audio) s *= static_cast<float>(noise_rms);
    std::size_t at = 3 * RATE;
    for (int i = 0;; ++i) {
        const Format format = i % 4 == 1 ? Format::xpsk48 : i % 4 == 3 ? Format::web : Format::own;
        const std::string text = QSO_TEXTS[i % std::size(QSO_TEXTS)];
        const auto burst = burst_of(format, modem::pack_frame(1 + i % 5, 1000 + i, text));
        if (at + burst.size() + 10 * RATE > total) break;
        rx_test::add_into(audio, burst, at);
        sent.push_back({format, text, 1000 + i, at + burst.size()});
        // 5 ... 15 s between bursts, so that their ends fall anywhere between two probes.
        at += burst.size() + static_cast<std::size_t>(
                                 std::uniform_real_distribution<double>(5.0, 15.0)(rng) * RATE);
    }
    std::size_t fed = 0;
    std::map<int, std::size_t> first;  // seq -> fed at its first report
    int wrong = 0;
    int repeats = 0;
    modem::BurstDecoder decoder(
        [&](const modem::ReceivedFrame& f) {
            const bool ours = f.seq >= 1000 && f.seq < 1000 + static_cast<int>(sent.size()) &&
                              sent[f.seq - 1000].text == f.text;
            if (!ours) {
                ++wrong;
            } else if (!first.emplace(f.seq, fed).second) {
                ++repeats;
            }
        },
        RATE, SQ12_DB);
    const double t0 = cpu_seconds();
    for (std::size_t pos = 0; pos < audio.size(); pos += BLOCK) {
        const std::size_t n = std::min(BLOCK, audio.size() - pos);
        fed = pos + n;
        decoder.process(std::span<const float>(audio).subspan(pos, n));
    }
    const double cpu = cpu_seconds() - t0;
    std::printf(
        "%+.0f dB S/N in 2500 Hz, %.0f min of band noise, %zu bursts, %.4f CPU s per s; "
        "%d repeated reports, %d other messages\n",
        snr_db, minutes, sent.size(), cpu / (minutes * 60), repeats, wrong);
    for (const Format format : {Format::own, Format::xpsk48, Format::web}) {
        std::vector<double> delays;
        int missed = 0;
        for (const auto& s : sent) {
            if (s.format != format) continue;
            const auto it = first.find(s.seq);
            if (it == first.end()) {
                ++missed;
                continue;
            }
            delays.push_back((static_cast<double>(it->second) - static_cast<double>(s.end)) / RATE);
        }
        std::sort(delays.begin(), delays.end());
        std::printf(
            "  %-20s %2zu reported, %d missed; end to report: median %.2f s, "
            "min %.2f s, max %.2f s\n",
            name_of(format), delays.size(), missed, median_of(delays),
            delays.empty() ? 0.0 : delays.front(), delays.empty() ? 0.0 : delays.back());
    }
}

// The S/N the receiver reports for bursts at a known S/N in 2500 Hz: trials seeded frames per
// point, each alone in 0.5 ... 1 s of noise before it and 1 s after, through the whole path.
void snr_accuracy(int trials) {
    std::printf(
        "reported S/N minus the truth: mean / standard deviation / within +-1.5 dB (our "
        "tone) or +-3 dB (the others) (decoded of %d)\n",
        trials);
    for (const Format format : {Format::own, Format::own_unshaped, Format::xpsk48, Format::web}) {
        std::printf("%s\n", name_of(format));
        for (const Noise kind : {Noise::white, Noise::band}) {
            std::printf("  %-13s", kind == Noise::white ? "white" : "band-limited");
            for (const int snr : {-10, -5, 0, 10, 20}) {
                std::vector<double> errors;
                for (int trial = 0; trial < trials; ++trial) {
                    const std::string text = text_of(trial);
                    const auto burst =
                        burst_of(format, modem::pack_frame(modem::TYPE_TEXT, trial, text));
                    const unsigned seed = 7000u * static_cast<unsigned>(snr + 20) +
                                          static_cast<unsigned>(trial) * 2 +
                                          (kind == Noise::band ? 1 : 0);
                    std::mt19937 rng(seed);
                    const auto lead = static_cast<std::size_t>(
                        std::uniform_real_distribution<double>(0.5, 1.0)(rng) * RATE);
                    auto audio = noise(lead + burst.size() + RATE, kind, seed);
                    const double band_power =
                        burst_power(burst, format) / std::pow(10.0, snr / 10.0);
                    const double noise_rms = std::sqrt(band_power / in_band_share(kind));
                    const double scale = FILE_NOISE_RMS / noise_rms;
                    for (auto& s : audio) s *= static_cast<float>(noise_rms * scale);
                    for (std::size_t i = 0; i < burst.size(); ++i)
                        audio[lead + i] += static_cast<float>(burst[i] * scale);
                    std::optional<double> reported;
                    modem::BurstDecoder decoder(
                        [&](const modem::ReceivedFrame& f) {
                            if (!reported && f.text == text && f.seq == trial) reported = f.snr_db;
                        },
                        RATE, SQ12_DB);
                    for (std::size_t at = 0; at < audio.size(); at += BLOCK)
                        decoder.process(std::span<const float>(audio).subspan(
                            at, std::min(BLOCK, audio.size() - at)));
                    decoder.flush();
                    if (reported) errors.push_back(*reported - snr);
                }
                const double n = static_cast<double>(errors.size());
                const double mean = n ? std::accumulate(errors.begin(), errors.end(), 0.0) / n : 0;
                double var = 0.0;
                for (const double e : errors) var += (e - mean) * (e - mean);
                const double sd = n > 1 ? std::sqrt(var / (n - 1)) : 0.0;
                const double tolerance =
                    format == Format::own || format == Format::own_unshaped ? 1.5 : 3.0;
                const auto close = std::count_if(errors.begin(), errors.end(), [&](double e) {
                    return std::abs(e) <= tolerance;
                });
                std::printf("  %+3d dB: %+6.1f / %4.1f / %2ld (%2zu)", snr, mean, sd, close,
                            errors.size());
                std::fflush(stdout);
            }
            std::printf("\n");
        }
    }
}

// One row of the HF table: a channel and an S/N in 2500 Hz.
struct HfCase {
    const char* name;
    rx_test::HfChannel channel;
    double snr_db;
};

rx_test::HfChannel with_noise(rx_test::HfChannel c, rx_test::HfNoise noise) {
    c.noise = noise;
    return c;
}
rx_test::HfChannel mistuned(double hz) {
    rx_test::HfChannel c;
    c.offset_hz = hz;
    return c;
}
rx_test::HfChannel clock_off(double ppm) {
    rx_test::HfChannel c;
    c.clock_ppm = ppm;
    return c;
}

std::vector<HfCase> hf_cases() {
    using rx_test::HfNoise;
    const rx_test::HfChannel steady;
    return {
        {"steady", steady, 10.0},
        {"steady", steady, -5.0},
        {"steady", steady, -9.5},
        {"steady, band noise", with_noise(steady, HfNoise::band), -9.5},
        {"mistuned +2 Hz", mistuned(2), 10.0},
        {"mistuned +5 Hz", mistuned(5), 10.0},
        {"mistuned +10 Hz", mistuned(10), 10.0},
        {"mistuned -20 Hz", mistuned(-20), 10.0},
        {"mistuned +50 Hz", mistuned(50), 10.0},
        {"mistuned -50 Hz", mistuned(-50), 10.0},
        {"mistuned +100 Hz", mistuned(100), 10.0},
        {"mistuned -100 Hz", mistuned(-100), 10.0},
        {"mistuned +10 Hz", mistuned(10), -5.0},
        {"mistuned +22 Hz", mistuned(22), -9.5},
        {"mistuned +35 Hz", mistuned(35), -9.5},
        {"mistuned +50 Hz", mistuned(50), -9.5},
        {"mistuned -22 Hz, band noise", with_noise(mistuned(-22), HfNoise::band), -9.5},
        {"mistuned -50 Hz, band noise", with_noise(mistuned(-50), HfNoise::band), -9.5},
        {"clock +100 ppm", clock_off(100), 10.0},
        {"clock -300 ppm", clock_off(-300), 10.0},
        {"clock +1000 ppm", clock_off(1000), 10.0},
        {"clock -1000 ppm", clock_off(-1000), -9.5},
        {"clock +1000 ppm, band noise", with_noise(clock_off(1000), HfNoise::band), -9.5},
        {"Watterson good", rx_test::watterson_good(), 10.0},
        {"Watterson good", rx_test::watterson_good(), 20.0},
        {"Watterson moderate", rx_test::watterson_moderate(), 0.0},
        {"Watterson moderate", rx_test::watterson_moderate(), 10.0},
        {"Watterson moderate", rx_test::watterson_moderate(), 20.0},
        {"Watterson poor", rx_test::watterson_poor(), 10.0},
        {"Watterson poor", rx_test::watterson_poor(), 20.0},
        {"flutter", rx_test::flutter(), 10.0},
    };
}

std::size_t symbol_of(Format f) {
    return f == Format::xpsk48 ? 480 : f == Format::web ? 300 : 768;
}

int nominal_af(Format f) {
    return f == Format::xpsk48 ? 1000 : f == Format::web ? 1600 : 1500;
}

// Frames decoded of trials per row and format, each a 30-character text in a 44-byte frame
// alone in 0.5 ... 1 s of noise before it and 1 s after, through the whole receiving path.
// Every trial has seeds of its own for the channel and the noise; the rows share them, so
// that two receivers see the very same signals. "af" counts the frames shown within 2 Hz of
// the burst's real audio frequency.
void hf_table(int trials, std::string_view only, std::string_view which) {
    std::vector<Format> formats;
    if (which != "legacy") formats = {Format::own, Format::own_unshaped};
    if (which != "own") {
        formats.push_back(Format::xpsk48);
        formats.push_back(Format::web);
    }
    std::printf("%-30s %8s", "channel", "S/N");
    for (const Format f : formats) std::printf("  %-20s", name_of(f));
    std::printf("   (%d trials a point)\n", trials);
    int wrong_total = 0;
    for (const auto& c : hf_cases()) {
        if (!only.empty() && std::string_view(c.name).find(only) == std::string_view::npos)
            continue;
        std::printf("%-30s %+6.1f dB", c.name, c.snr_db);
        const int wrong_before = wrong_total;
        for (const Format format : formats) {
            int ok = 0, af_ok = 0;
            for (int trial = 0; trial < trials; ++trial) {
                const std::string text = text_of(trial);
                const auto burst =
                    burst_of(format, modem::pack_frame(modem::TYPE_TEXT, trial, text));
                const unsigned seed = 9000u + static_cast<unsigned>(trial) * 7919u;
                std::mt19937 rng(seed);
                const double lead = std::uniform_real_distribution<double>(0.5, 1.0)(rng);
                const auto audio =
                    rx_test::hf_trial(burst, symbol_of(format), c.channel, c.snr_db, lead, seed);
                const auto count = decode_stream(audio, text, trial);
                ok += count.decoded;
                wrong_total += count.wrong;
                const double real_af =
                    (nominal_af(format) + c.channel.offset_hz) * (1.0 + 1e-6 * c.channel.clock_ppm);
                if (count.decoded && std::abs(count.af_hz - real_af) <= 2.0) ++af_ok;
            }
            std::printf("  %3d%% (af %3d%%)      ", 100 * ok / trials, 100 * af_ok / trials);
            std::fflush(stdout);
        }
        if (wrong_total > wrong_before)
            std::printf("  %d other message(s)", wrong_total - wrong_before);
        std::printf("\n");
    }
    std::printf("other messages decoded: %d\n", wrong_total);
}

// Noise alone whose level swells and fades as a moderately fading path would make a signal
// do (one path, 0.5 Hz spread, over noise that is band-limited like a receiver's audio): what
// a receiver that follows fades might mistake for a burst.
void hf_false(double minutes) {
    const auto samples = static_cast<std::size_t>(minutes * 60 * RATE);
    const auto base = noise(samples, Noise::band, 1234);
    std::mt19937 rng(4321);
    const auto gain = rx_test::hf_detail::path_gain(samples, RATE, 0.5, 1.0, rng);
    std::vector<float> audio(samples);
    for (std::size_t i = 0; i < samples; ++i)
        audio[i] = static_cast<float>(FILE_NOISE_RMS * base[i] * (0.3 + std::abs(gain[i])));
    const double t0 = cpu_seconds();
    const auto c = decode_stream(audio, "\x01", -2);
    std::printf("faded noise, %.0f min: %d message(s) (%.1f CPU s)\n", minutes, c.wrong,
                cpu_seconds() - t0);
}

// Where the frames lost over a fading path go: for every trial of the rows chosen that the whole
// receiving path does not decode, what our own tone's demodulator makes of the audio on its
// own: whether it finds the burst and where, how many of the frame's symbols and bits come out
// wrong, and for each wrong one how deep the channel had faded it (the symbol's amplitude
// without noise, against the burst's mean) and how weak the demodulator thought it was (its
// rank among the frame's least reliable symbols).
void hf_why(int trials, std::string_view only, bool all) {
    const modem::TbskPhy phy(RATE, modem::TX_POINTS, modem::TX_CYCLES, modem::TX_AMPLITUDE, "sin",
                             modem::TX_TAPER);
    const std::size_t n = 768;
    const auto tone = phy.tone();
    const auto a = rx_test::hf_detail::analytic(tone);
    double tone_energy = 0.0;
    for (const float t : tone) tone_energy += static_cast<double>(t) * t;
    for (const auto& c : hf_cases()) {
        if (!only.empty() && std::string_view(c.name).find(only) == std::string_view::npos)
            continue;
        for (const Format format : {Format::own, Format::own_unshaped}) {
            int ok = 0, direct_ok = 0;
            std::printf("%s %+.1f dB, %s\n", c.name, c.snr_db, name_of(format));
            for (int trial = 0; trial < trials; ++trial) {
                const std::string text = text_of(trial);
                const auto payload = modem::pack_frame(modem::TYPE_TEXT, trial, text);
                const auto burst = burst_of(format, payload);
                const unsigned seed = 9000u + static_cast<unsigned>(trial) * 7919u;
                std::mt19937 rng(seed);
                const double lead = std::uniform_real_distribution<double>(0.5, 1.0)(rng);
                const auto audio = rx_test::hf_trial(burst, n, c.channel, c.snr_db, lead, seed);
                const bool decoded = decode_stream(audio, text, trial).decoded != 0;
                ok += decoded;
                const auto d = phy.demodulate(audio);
                const bool repaired = d && modem::repair_frame(*d).has_value();
                direct_ok += repaired;
                if (decoded && !all) continue;
                if (const char* pick = std::getenv("HF_WHY_TRIALS")) {
                    const std::string list = std::string(",") + pick + ",";
                    if (list.find("," + std::to_string(trial) + ",") == std::string::npos) continue;
                }
                const std::size_t start = static_cast<std::size_t>(lead * RATE);
                // The burst without noise, as heard, and each symbol's filter output
                // there.
                std::vector<float> clean(start + burst.size() + RATE, 0.0f);
                std::copy(burst.begin(), burst.end(), clean.begin() + static_cast<long>(start));
                const auto heard = rx_test::hf_path(clean, c.channel, seed);
                const std::size_t symbols = 15 + 8 * payload.size();
                std::vector<std::complex<double>> y(symbols);
                double mean_power = 0.0;
                for (std::size_t k = 0; k < symbols; ++k) {
                    std::complex<double> sum;
                    for (std::size_t m = 0; m < n; ++m)
                        sum += static_cast<double>(heard[start + k * n + m]) *
                               std::conj(std::complex<double>(a[m]));
                    y[k] = sum / tone_energy;
                    mean_power += std::norm(y[k]) / static_cast<double>(symbols);
                }
                // The symbols' polarities as sent, the reference first.
                std::vector<int> sent(1 + 8 * payload.size(), +1);
                for (std::size_t b = 0; b < 8 * payload.size(); ++b) {
                    const bool one = (payload[b / 8] >> (7 - b % 8)) & 1;
                    sent[b + 1] = one ? sent[b] : -sent[b];
                }
                // Noise-free differential decisions that go wrong (the echo's smear, a
                // fast turn).
                int clean_wrong = 0;
                for (std::size_t b = 0; b < 8 * payload.size(); ++b) {
                    const double p = (y[15 + b] * std::conj(y[14 + b])).real();
                    if ((p > 0) != (sent[b + 1] == sent[b])) ++clean_wrong;
                }
                std::printf("  trial %2d seed %u: stream %s, demod ", trial, seed,
                            decoded ? "ok" : "LOST");
                if (!d) {
                    std::printf("found nothing; preamble fades (dB):");
                    for (std::size_t k = 0; k < 15; ++k)
                        std::printf(" %.0f",
                                    10.0 * std::log10(std::norm(y[k]) / mean_power + 1e-9));
                    std::printf("\n");
                    std::fflush(stdout);
                    continue;
                }
                // The plain differential detector on the same audio at the
                // demodulator's timing.
                int plain_wrong = 0;
                {
                    std::vector<std::complex<double>> r;
                    for (std::size_t k = 14;
                         k < d->symbol_starts.size() && k < 15 + 8 * payload.size(); ++k) {
                        std::complex<double> sum;
                        const std::size_t at = d->symbol_starts[k];
                        for (std::size_t m = 0; m < n && at + m < audio.size(); ++m)
                            sum += static_cast<double>(audio[at + m]) *
                                   std::conj(std::complex<double>(a[m]));
                        r.push_back(sum);
                    }
                    for (std::size_t b = 0; b + 1 < r.size(); ++b) {
                        const double p = (r[b + 1] * std::conj(r[b])).real();
                        if ((p > 0) != (sent[b + 1] == sent[b])) ++plain_wrong;
                    }
                }
                std::printf("[plain differential %d wrong] ", plain_wrong);
                const long off = static_cast<long>(d->start_sample) - static_cast<long>(start);
                const std::size_t frame_bits = 8 * payload.size();
                int bit_errors = 0, symbol_errors = 0;
                std::vector<std::size_t> wrong_symbols;
                for (std::size_t j = 0; j <= frame_bits && j < d->soft_symbols.size(); ++j)
                    if ((d->soft_symbols[j] > 0) != (sent[j] > 0)) wrong_symbols.push_back(j);
                symbol_errors = static_cast<int>(wrong_symbols.size());
                std::vector<std::size_t> wrong_bits;
                for (std::size_t b = 0; b < frame_bits && b < d->soft_bits.size(); ++b) {
                    const bool one = (payload[b / 8] >> (7 - b % 8)) & 1;
                    if ((d->soft_bits[b] > 0) != one) wrong_bits.push_back(b);
                }
                bit_errors = static_cast<int>(wrong_bits.size());
                if (!repaired) {
                    auto fixed = d->bytes;
                    for (const std::size_t b : wrong_bits)
                        fixed[b / 8] ^= static_cast<std::uint8_t>(0x80 >> (b % 8));
                    const auto f = modem::unpack_frame(fixed);
                    std::printf("[mended by hand: %s] ", f ? "a frame" : "none");
                }
                // Rank of each wrong symbol among the least reliable.
                std::vector<std::size_t> order;
                for (std::size_t j = 1; j <= frame_bits && j < d->soft_symbols.size(); ++j)
                    order.push_back(j);
                std::sort(order.begin(), order.end(), [&](std::size_t p, std::size_t q) {
                    return std::abs(d->soft_symbols[p]) < std::abs(d->soft_symbols[q]);
                });
                std::vector<std::size_t> border;
                for (std::size_t b = 0; b < frame_bits && b < d->soft_bits.size(); ++b)
                    border.push_back(b);
                std::sort(border.begin(), border.end(), [&](std::size_t p, std::size_t q) {
                    return std::abs(d->soft_bits[p]) < std::abs(d->soft_bits[q]);
                });
                std::printf(
                    "start %+ld, q %.2f, Eb/N0 %.1f dB, %zu bits, repair %s; %d "
                    "symbol / %d bit "
                    "errors, clean differential errors %d\n",
                    off, d->quality, d->ebn0_db, d->soft_bits.size(), repaired ? "ok" : "no",
                    symbol_errors, bit_errors, clean_wrong);
                if (symbol_errors > 40) {
                    std::printf("    symbols wrong from %zu to %zu\n", wrong_symbols.front(),
                                wrong_symbols.back());
                }
                std::printf("    bits:");
                for (const std::size_t b : wrong_bits) {
                    const auto rank = std::find(border.begin(), border.end(), b) - border.begin();
                    const double fade = 10.0 * std::log10(std::norm(y[15 + b]) / mean_power + 1e-9);
                    const double fade0 =
                        10.0 * std::log10(std::norm(y[14 + b]) / mean_power + 1e-9);
                    const double turn = std::arg(y[15 + b] * std::conj(y[14 + b]) *
                                                 static_cast<double>(sent[b + 1] * sent[b])) *
                                        180.0 / std::numbers::pi;
                    std::printf(" %zu(r%ld %.0f/%.0fdB %.0fdeg %.1f)", b, rank, fade0, fade, turn,
                                d->soft_bits[b]);
                }
                std::printf("\n");
                std::fflush(stdout);
            }
            std::printf("  %d/%d by the stream, %d/%d by the demodulator alone\n", ok, trials,
                        direct_ok, trials);
        }
    }
}

// A long recording as a recorder writes it: 16-bit mono at 48 kHz, the mixed minutes of the
// throughput run one after the other.
void write_recording(const std::filesystem::path& path, int minutes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::uint64_t data = static_cast<std::uint64_t>(minutes) * 60 * RATE * 2;
    auto put = [&](std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    out.write("RIFF", 4);
    put(36 + data, 4);
    out.write("WAVEfmt ", 8);
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(RATE, 4);
    put(RATE * 2, 4);
    put(2, 2);
    put(16, 2);
    out.write("data", 4);
    put(data, 4);
    std::vector<char> bytes;
    for (int minute = 0; minute < minutes; ++minute) {
        const auto audio = mixed_minute(minute % 30);
        bytes.resize(audio.size() * 2);
        for (std::size_t i = 0; i < audio.size(); ++i) {
            const auto v = static_cast<std::int16_t>(std::clamp(audio[i], -1.0f, 1.0f) * 32767.0f);
            bytes[2 * i] = static_cast<char>(v & 0xFF);
            bytes[2 * i + 1] = static_cast<char>((v >> 8) & 0xFF);
        }
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
}

// Runs the tool on the file as an operator would, and takes its CPU time and peak memory from
// the kernel's account of the finished child.
void recording(int minutes, const char* tool, const char* file) {
    const std::filesystem::path path =
        file ? std::filesystem::path(file)
             : std::filesystem::temp_directory_path() /
                   ("morivane-bench-" + std::to_string(minutes) + "min.wav");
    if (!std::filesystem::exists(path)) write_recording(path, minutes);
    const auto listing = std::filesystem::temp_directory_path() / "morivane-bench-listing.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(listing.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDOUT_FILENO);
        execl(tool, tool, "decode", "--tsv", path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    const auto t0 = std::chrono::steady_clock::now();
    wait4(pid, &status, 0, &usage);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    std::ifstream in(listing);
    const auto lines =
        std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
    std::printf(
        "%s decode of %d min (%s, %.0f MB): exit %d, %ld messages; %.1f CPU s (%.4f per s "
        "of audio), %.0f s wall, peak RSS %.0f MB\n",
        tool, minutes, path.c_str(), static_cast<double>(std::filesystem::file_size(path)) / 1e6,
        WIFEXITED(status) ? WEXITSTATUS(status) : -1, static_cast<long>(lines), cpu,
        cpu / (minutes * 60.0), wall, static_cast<double>(usage.ru_maxrss) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    const char* wisdom_file = std::getenv("MORIVANE_FFTW_WISDOM");
    if (!wisdom_file || std::string_view(wisdom_file) != "off")
        modem::use_fft_wisdom(wisdom_file ? std::filesystem::path(wisdom_file)
                                          : std::filesystem::temp_directory_path() /
                                                "morivane-fftw-wisdom");
    const std::string_view what = argc > 1 ? argv[1] : "all";
    const double arg = argc > 2 ? std::atof(argv[2]) : 0.0;
    if (what == "sensitivity" || what == "all") {
        const bool hard = argc > 3 && std::string_view(argv[3]) == "unshaped";
        sensitivity(arg > 0 ? static_cast<int>(arg) : 50,
                    hard ? modem::TxWaveform::unshaped : modem::TxWaveform::shaped,
                    argc > 4 ? std::atof(argv[4]) : -100.0, argc > 5 ? std::atof(argv[5]) : 100.0);
    }
    if (what == "bandwidth" || what == "all") bandwidth();
    if (what == "false" || what == "all") false_messages(arg > 0 && what == "false" ? arg : 10.0);
    if (what == "throughput" || what == "all") throughput();
    if (what == "latency" || what == "all") latency();
    if (what == "report" || what == "all")
        for (const double snr : {10.0, -5.0}) report_latency(arg > 0 ? arg : 10.0, snr);
    if (what == "snr" || what == "all") snr_accuracy(arg > 0 ? static_cast<int>(arg) : 20);
    if (what == "hf")
        hf_table(arg > 0 ? static_cast<int>(arg) : 50, argc > 3 ? argv[3] : "",
                 argc > 4 ? argv[4] : "");
    if (what == "hf-false") hf_false(arg > 0 ? arg : 10.0);
    if (what == "hf-why")
        hf_why(arg > 0 ? static_cast<int>(arg) : 50, argc > 3 ? argv[3] : "",
               argc > 4 && std::string_view(argv[4]) == "all");
    if (what == "recording") {
        if (argc < 4) {
            std::fprintf(stderr, "usage: bench_decoder recording MINUTES TOOL [FILE]\n");
            return 2;
        }
        recording(static_cast<int>(arg), argv[3], argc > 4 ? argv[4] : nullptr);
    }
    return 0;
}
