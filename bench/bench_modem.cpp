// Modem benchmarks, run by hand on a Release build: ./build/bench/bench_modem
//
// bm_occupied_bandwidth: the check before every transmission, on the longest burst (526 bytes,
// 67 s); the goal is under 100 ms.
// bm_sensitivity/<S/N>/<noise>: not a timing but the phy's sensitivity: the share of 44-byte
// MRV1 frames (30-character texts) demodulated with a valid CRC at an S/N in 2500 Hz, in white
// noise over 0 ... 24 kHz (noise 0) or in noise confined to 300 ... 2800 Hz (noise 1), with fixed
// seeds; see the "frames_ok" counter. Filter with --benchmark_filter=sensitivity.
// bm_capture_conversion/<rate>: one capture block (2048 frames) of a device that refuses 48 kHz
// converted to 48 kHz by the stream's converter; the block lasts 46 ms at 44.1 kHz, and the
// goal is under 2 ms (a few per cent of one core).
#include "modem/audio_io.h"
#include "modem/fft.h"
#include "modem/frame.h"
#include "modem/resampler.h"
#include "modem/tbsk_phy.h"
#include "modem/tone_profiles.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<float> longest_burst() {
    return modem::modulate_profile(modem::TX_PROFILE, modem::TX_AF_HZ,
                                   modem::pack_frame(1, 1, std::string(512, 'Q')));
}

void bm_capture_conversion(benchmark::State& state) {
    const int rate = static_cast<int>(state.range(0));
    std::vector<float> block(modem::CAPTURE_BLOCK_FRAMES);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<float>(
            0.5 * std::sin(2.0 * 3.141592653589793 * 1500.0 * static_cast<double>(i) / rate));
    modem::Resampler converter(rate, modem::SAMPLE_RATE);
    for (auto _ : state) benchmark::DoNotOptimize(converter.process(block));
}
BENCHMARK(bm_capture_conversion)->Arg(44100)->Arg(96000)->Arg(22050)->Unit(benchmark::kMicrosecond);

void bm_occupied_bandwidth(benchmark::State& state) {
    const auto burst = longest_burst();
    for (auto _ : state) benchmark::DoNotOptimize(modem::audio_occupied_bandwidth(burst));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(burst.size()));
}
BENCHMARK(bm_occupied_bandwidth)->Unit(benchmark::kMillisecond);

void bm_demodulate_longest_burst(benchmark::State& state) {
    auto audio = longest_burst();
    audio.insert(audio.begin(), 768, 0.0f);
    const modem::TbskPhy phy(48000, 32, 24, 0.5f, "sin");
    for (auto _ : state) benchmark::DoNotOptimize(phy.demodulate(audio));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(audio.size()));
}
BENCHMARK(bm_demodulate_longest_burst)->Unit(benchmark::kMillisecond);

// Searching 9 s of noise that holds no burst: the cost of a wrong candidate. Arg: points.
void bm_search_noise(benchmark::State& state) {
    const int points = static_cast<int>(state.range(0));
    const modem::TbskPhy phy(48000, points, points == 32 ? 24 : 10, 0.5f,
                             points == 32 ? "sin" : "xpsk");
    std::mt19937 rng(9);
    std::normal_distribution<float> gauss(0.0f, 0.1f);
    std::vector<float> noise(9 * 48000);
    for (auto& v : noise) v = gauss(rng);
    for (auto _ : state) benchmark::DoNotOptimize(phy.demodulate(noise));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(noise.size()));
}
BENCHMARK(bm_search_noise)->Arg(32)->Arg(18)->Arg(160)->Unit(benchmark::kMillisecond);

// One trial: 0.5 ... 1 s of noise, the burst, 1 s of noise; S/N = burst power (0.125) over the
// noise power inside 2500 Hz.
std::vector<float> trial_audio(const std::vector<float>& burst, double snr_db, bool band,
                               std::mt19937& rng) {
    constexpr std::size_t length = 1u << 19;  // 10.9 s, a power of two for the band filter
    std::uniform_int_distribution<std::size_t> lead(24000, 48000);
    const std::size_t before = lead(rng);
    std::normal_distribution<double> gauss;
    const double in_band = 0.125 / std::pow(10.0, snr_db / 10.0);
    std::vector<float> out(length);
    if (band) {
        static modem::RealFft fft(length);
        for (auto& v : fft.real()) v = static_cast<float>(gauss(rng));
        fft.forward();
        auto bins = fft.spectrum();
        for (std::size_t k = 0; k < bins.size(); ++k) {
            const double hz = double(k) * 48000.0 / double(length);
            if (hz < 300.0 || hz > 2800.0) bins[k] = 0.0f;
        }
        fft.inverse();
        double power = 0.0;
        for (float v : fft.real()) power += double(v) * v;
        const double scale = std::sqrt(in_band / (power / double(length)));
        for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<float>(fft.real()[i] * scale);
    } else {
        const double sigma = std::sqrt(in_band * 24000.0 / 2500.0);
        for (auto& v : out) v = static_cast<float>(sigma * gauss(rng));
    }
    for (std::size_t i = 0; i < burst.size() && before + i < length; ++i)
        out[before + i] += burst[i];
    out.resize(std::min(length, before + burst.size() + 48000));
    return out;
}

void bm_sensitivity(benchmark::State& state) {
    const double snr_db = static_cast<double>(state.range(0));
    const bool band = state.range(1) != 0;
    constexpr int trials = 50;
    const modem::TbskPhy phy(48000, 32, 24, 0.5f, "sin");
    int ok = 0, found = 0;
    for (auto _ : state) {
        ok = found = 0;
        for (int t = 0; t < trials; ++t) {
            std::mt19937 rng(static_cast<unsigned>(1000 * (snr_db + 20) + t + (band ? 500 : 0)));
            std::string text(30, ' ');
            for (auto& c : text) c = static_cast<char>('A' + rng() % 26);
            const auto frame = modem::pack_frame(1, static_cast<std::uint32_t>(t), text);
            const auto audio = trial_audio(phy.modulate(frame), snr_db, band, rng);
            // The receiver searches the noise before the burst itself.
            const auto got = phy.demodulate(audio);
            if (!got) continue;
            ++found;
            const auto parsed = modem::unpack_frame(got->bytes);
            if (parsed && parsed->text == text && parsed->seq == t) ++ok;
        }
    }
    state.counters["frames_ok"] = double(ok) / trials;
    state.counters["preamble_found"] = double(found) / trials;
}
BENCHMARK(bm_sensitivity)
    ->ArgsProduct({benchmark::CreateDenseRange(-12, 6, 1), {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
