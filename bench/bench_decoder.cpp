// Receiver benchmarks, run by hand on an optimised build:
//   bench_decoder sensitivity [frames per point]   frames decoded vs S/N in 2500 Hz
//   bench_decoder false [minutes]                  messages out of pure noise
//   bench_decoder throughput                       CPU per second of audio, peak memory
//   bench_decoder latency                          decode_burst on a 9 s window
// Every signal is built from fixed seeds before the clock starts. Transform plans are measured and
// kept in $MORIVANE_FFTW_WISDOM (default: fftw-wisdom in the temporary folder), as the program
// keeps them in its config folder; set MORIVANE_FFTW_WISDOM=off for estimated plans.
#include "modem/fft.h"
#include "modem/frame.h"
#include "modem/rx_decoder.h"
#include "modem/tbsk_phy.h"
#include "tests/modem/rx_test_signals.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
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
};

Count decode_stream(const std::vector<float>& audio, const std::string& expected, int seq) {
    Count count;
    modem::BurstDecoder decoder(
        [&](const modem::ReceivedFrame& f) {
            if (f.text == expected && f.seq == seq && f.kind == modem::TYPE_TEXT) {
                count.decoded = 1;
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

void sensitivity(int frames) {
    const modem::TbskPhy phy(RATE, 32, 24, 0.5f, "sin");
    std::printf("S/N(2500 Hz)  white 0-24 kHz   band 300-2800 Hz   (%d frames per point)\n",
                frames);
    int wrong_total = 0;
    for (int snr = -12; snr <= 6; ++snr) {
        std::printf("%+6d dB   ", snr);
        for (const Noise kind : {Noise::white, Noise::band}) {
            int ok = 0;
            for (int trial = 0; trial < frames; ++trial) {
                const std::string text = text_of(trial);
                const auto burst = phy.modulate(modem::pack_frame(modem::TYPE_TEXT, trial, text));
                const unsigned seed = 1000u * static_cast<unsigned>(snr + 20) + trial * 2 +
                                      (kind == Noise::band ? 1 : 0);
                std::mt19937 rng(seed);
                const auto lead = static_cast<std::size_t>(
                    std::uniform_real_distribution<double>(0.5, 1.0)(rng) * RATE);
                auto audio = noise(lead + burst.size() + RATE, kind, seed);
                // Noise power in 2500 Hz = signal power / S/N.
                const double band_power = SIGNAL_POWER / std::pow(10.0, snr / 10.0);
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
                burst = modem::TbskPhy(RATE, 32, 24, 0.5f, "sin").modulate(payload);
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

}  // namespace

int main(int argc, char** argv) {
    const char* wisdom_file = std::getenv("MORIVANE_FFTW_WISDOM");
    if (!wisdom_file || std::string_view(wisdom_file) != "off")
        modem::use_fft_wisdom(wisdom_file ? std::filesystem::path(wisdom_file)
                                          : std::filesystem::temp_directory_path() /
                                                "morivane-fftw-wisdom");
    const std::string_view what = argc > 1 ? argv[1] : "all";
    const double arg = argc > 2 ? std::atof(argv[2]) : 0.0;
    if (what == "sensitivity" || what == "all") sensitivity(arg > 0 ? static_cast<int>(arg) : 50);
    if (what == "false" || what == "all") false_messages(arg > 0 && what == "false" ? arg : 10.0);
    if (what == "throughput" || what == "all") throughput();
    if (what == "latency" || what == "all") latency();
    return 0;
}
