// Test signals for the receiver tests: bursts from our own modulator, seeded noise, and a
// helper that runs audio through the decoder's gating block by block.
#pragma once

#include "modem/fft.h"
#include "modem/frame.h"
#include "modem/rx_decoder.h"
#include "modem/tbsk_phy.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rx_test {

inline std::vector<std::uint8_t> bytes_of(std::string_view s) {
    return {s.begin(), s.end()};
}

// One burst of a tone at 48 kHz (or rate) for the payload, amplitude 0.5.
inline std::vector<float> burst(std::span<const std::uint8_t> payload, int points, int cycles,
                                const char* tone, double rate = 48000.0) {
    return modem::TbskPhy(rate, points, cycles, 0.5f, tone).modulate(payload);
}

inline std::vector<float> sine_frame(int type, int seq, std::string_view text) {
    return burst(modem::pack_frame(type, static_cast<std::uint32_t>(seq), text), 32, 24, "sin");
}

// A burst of the 16 kHz format as it arrives at 48 kHz (linear interpolation).
inline std::vector<float> web_burst(std::span<const std::uint8_t> payload) {
    const auto at16 = burst(payload, 10, 10, "xpsk", 16000.0);
    std::vector<float> out(at16.size() * 3);
    for (std::size_t m = 0; m < out.size(); ++m) {
        const std::size_t i = m / 3;
        const float next = i + 1 < at16.size() ? at16[i + 1] : at16[i];
        out[m] = at16[i] + static_cast<float>(m % 3) / 3.0f * (next - at16[i]);
    }
    return out;
}

// silence_s of zeros, the signal, silence_s of zeros.
inline std::vector<float> padded(const std::vector<float>& signal, double before_s, double after_s,
                                 int rate = 48000) {
    std::vector<float> out(static_cast<std::size_t>(before_s * rate), 0.0f);
    out.insert(out.end(), signal.begin(), signal.end());
    out.resize(out.size() + static_cast<std::size_t>(after_s * rate), 0.0f);
    return out;
}

inline std::vector<float> white_noise(std::size_t n, double rms, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> dist(0.0f, static_cast<float>(rms));
    std::vector<float> out(n);
    for (auto& s : out) s = dist(rng);
    return out;
}

// Gaussian noise with its power only between lo_hz and hi_hz, scaled to rms.
inline std::vector<float> band_noise(std::size_t n, double rms, double lo_hz, double hi_hz,
                                     unsigned seed, int rate = 48000) {
    std::vector<float> out;
    const std::size_t block = 1 << 16;
    std::mt19937 rng(seed);
    std::normal_distribution<float> dist(0.0f, 1.0f);
    modem::RealFft fft(block);
    while (out.size() < n) {
        for (auto& s : fft.real()) s = dist(rng);
        fft.forward();
        auto spec = fft.spectrum();
        for (std::size_t k = 0; k < spec.size(); ++k) {
            const double hz = static_cast<double>(k) * rate / block;
            if (hz < lo_hz || hz > hi_hz) spec[k] = 0.0f;
        }
        fft.inverse();
        const auto r = fft.real();
        out.insert(out.end(), r.begin(), r.end());
    }
    out.resize(n);
    double sum = 0.0;
    for (const float s : out) sum += static_cast<double>(s) * s;
    const auto scale = static_cast<float>(rms / std::sqrt(sum / static_cast<double>(n)));
    for (auto& s : out) s *= scale;
    return out;
}

inline void add_into(std::vector<float>& dst, const std::vector<float>& src, std::size_t at) {
    if (dst.size() < at + src.size()) dst.resize(at + src.size(), 0.0f);
    for (std::size_t i = 0; i < src.size(); ++i) dst[at + i] += src[i];
}

// Everything the decoder said while audio went through process() in blocks.
struct Run {
    struct Window {
        std::size_t fed = 0;     // samples fed when the decode began
        std::size_t length = 0;  // samples handed to the decode
        bool probe = false;
    };
    struct Result {
        std::size_t fed = 0;
        modem::ReceivedFrame frame;
    };
    std::vector<Window> windows;
    std::vector<Result> results;
    std::vector<std::string> stages;

    std::vector<modem::ReceivedFrame> frames() const {
        std::vector<modem::ReceivedFrame> out;
        for (const auto& r : results) out.push_back(r.frame);
        return out;
    }
};

// Feeds audio to a decoder of its own in blocks, then ends the input as a recording does.
inline Run run_blocks(std::span<const float> audio, double threshold_db, int rate = 48000,
                      std::size_t block = 2048, bool flush = true) {
    Run run;
    std::size_t fed = 0;
    modem::BurstDecoder decoder(
        [&](const modem::ReceivedFrame& f) {
            run.results.push_back({fed, f});
        },
        rate, threshold_db, [&](std::string_view stage) { run.stages.emplace_back(stage); });
    decoder.on_window = [&](std::span<const float> a, bool probe) {
        run.windows.push_back({fed, a.size(), probe});
    };
    for (std::size_t at = 0; at < audio.size(); at += block) {
        const std::size_t n = std::min(block, audio.size() - at);
        fed = at + n;
        decoder.process(audio.subspan(at, n));
    }
    if (flush) decoder.flush();
    return run;
}

// The squelch the receive workflow sets at its default of 12 %.
inline constexpr double SQ12_DB = -85.0 + 0.6 * 12;

}  // namespace rx_test
