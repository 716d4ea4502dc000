// A simulated HF path for the receiver's tests and benchmarks: the ionosphere's fading echoes
// (two independent paths whose complex gains wander with a Gaussian Doppler spectrum, the
// Watterson model), the two radios' dials apart by a frequency offset, the two sound cards'
// clocks apart by some ppm, and noise at a given S/N in 2500 Hz. Everything is drawn from one
// seed, so a run can be repeated.
#pragma once

#include "modem/fft.h"
#include "rx_test_signals.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <random>
#include <span>
#include <vector>

namespace rx_test {

enum class HfNoise { white, band };  // 0-24 kHz, or 300-2800 Hz like a receiver's audio

struct HfChannel {
    int paths = 0;            // 0: steady; 1: one fading path; 2: two fading paths
    double delay_ms = 0.0;    // the second path's delay
    double doppler_hz = 0.0;  // frequency spread of each path: twice the Doppler spectrum's sigma
    double offset_hz = 0.0;   // what the receiver hears above the sender's audio frequency
    double clock_ppm = 0.0;   // how much faster the sender's sample clock runs than ours
    HfNoise noise = HfNoise::white;
};

// The presets of the usual HF channel simulations: delay between the two paths, Doppler spread.
inline HfChannel watterson(double delay_ms, double doppler_hz) {
    return {2, delay_ms, doppler_hz};
}
inline HfChannel watterson_good() {
    return watterson(0.5, 0.1);
}
inline HfChannel watterson_moderate() {
    return watterson(1.0, 0.5);
}
inline HfChannel watterson_poor() {
    return watterson(2.0, 1.0);
}
inline HfChannel flutter() {
    return watterson(0.5, 10.0);
}

namespace hf_detail {

using cfloat = std::complex<float>;

// The analytic signal of x (x plus j times its Hilbert transform), through one long transform.
inline std::vector<cfloat> analytic(std::span<const float> x) {
    const std::size_t n = std::bit_ceil(std::max<std::size_t>(x.size(), 2));
    modem::ComplexFft fft(n);
    auto data = fft.data();
    std::fill(data.begin(), data.end(), cfloat{});
    std::copy(x.begin(), x.end(), data.begin());
    fft.forward();
    for (std::size_t k = 1; k < n; ++k) data[k] *= 2 * k < n ? 2.0f : 2 * k == n ? 1.0f : 0.0f;
    fft.backward();
    std::vector<cfloat> out(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) out[i] = data[i] / static_cast<float>(n);
    return out;
}

// One path's complex gain at every one of samples output samples, mean power share: complex
// Gaussian noise shaped by a Gaussian Doppler spectrum of standard deviation doppler_hz / 2,
// made at a low rate in one transform (long enough that even a tenth of a hertz has many bins)
// and interpolated to the audio rate.
inline std::vector<cfloat> path_gain(std::size_t samples, double rate, double doppler_hz,
                                     double share, std::mt19937& rng) {
    std::vector<cfloat> out(samples);
    std::normal_distribution<double> gauss(0.0, 1.0);
    if (doppler_hz <= 0.0) {  // a steady path at a random phase
        const double phase = 2.0 * std::numbers::pi * std::uniform_real_distribution<>(0, 1)(rng);
        std::fill(out.begin(), out.end(), cfloat(std::polar(std::sqrt(share), phase)));
        return out;
    }
    const double slow_rate = std::max(50.0, 10.0 * doppler_hz);
    const double seconds = std::max(static_cast<double>(samples) / rate, 50.0 / doppler_hz);
    const std::size_t n = std::bit_ceil(static_cast<std::size_t>(seconds * slow_rate) + 2);
    const double sigma = doppler_hz / 2.0;
    modem::ComplexFft fft(n);
    auto data = fft.data();
    double power = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const double f = (2 * k < n ? static_cast<double>(k) : static_cast<double>(k) - n) *
                         slow_rate / static_cast<double>(n);
        const double density = std::exp(-0.5 * f * f / (sigma * sigma));
        power += density;
        const double a = std::sqrt(density);
        data[k] = cfloat(static_cast<float>(a * gauss(rng)), static_cast<float>(a * gauss(rng)));
    }
    fft.backward();
    // Each bin carries 2 x density on average; the inverse transform sums them unscaled.
    const double scale = std::sqrt(share / (2.0 * power));
    for (std::size_t i = 0; i < samples; ++i) {
        const double at = static_cast<double>(i) * slow_rate / rate;
        const auto k = static_cast<std::size_t>(at);
        const double frac = at - static_cast<double>(k);
        const cfloat a = data[k % n], b = data[(k + 1) % n];
        out[i] = (a + static_cast<float>(frac) * (b - a)) * static_cast<float>(scale);
    }
    return out;
}

// x read on another clock: output m is x at input position m (1 + ppm 1e-6), by a windowed sinc.
inline std::vector<float> reclock(std::span<const float> x, double ppm) {
    if (ppm == 0.0) return {x.begin(), x.end()};
    constexpr int REACH = 16;
    const double ratio = 1.0 + ppm * 1e-6;
    const auto count = static_cast<std::size_t>(static_cast<double>(x.size()) / ratio);
    std::vector<float> out(count);
    for (std::size_t m = 0; m < count; ++m) {
        const double at = static_cast<double>(m) * ratio;
        const auto i = static_cast<long>(std::floor(at));
        const double frac = at - static_cast<double>(i);
        double sum = 0.0;
        for (int k = -REACH + 1; k <= REACH; ++k) {
            const long j = i + k;
            if (j < 0 || j >= static_cast<long>(x.size())) continue;
            const double d = static_cast<double>(k) - frac;
            const double sinc =
                d == 0.0 ? 1.0 : std::sin(std::numbers::pi * d) / (std::numbers::pi * d);
            const double hann = 0.5 + 0.5 * std::cos(std::numbers::pi * d / REACH);
            sum += x[static_cast<std::size_t>(j)] * sinc * hann;
        }
        out[m] = static_cast<float>(sum);
    }
    return out;
}

}  // namespace hf_detail

// signal (a burst and whatever silence is around it, at rate) as the far receiver hears it,
// without noise. Its mean power over the fading is the signal's.
inline std::vector<float> hf_path(std::span<const float> signal, const HfChannel& channel,
                                  unsigned seed, double rate = 48000.0) {
    using hf_detail::cfloat;
    std::vector<float> clocked = hf_detail::reclock(signal, channel.clock_ppm);
    if (channel.paths == 0 && channel.offset_hz == 0.0) return clocked;
    const auto a = hf_detail::analytic(clocked);
    std::mt19937 rng(seed);
    std::vector<cfloat> gain(a.size(), cfloat(1.0f));
    std::vector<cfloat> echo_gain;
    if (channel.paths >= 1)
        gain = hf_detail::path_gain(a.size(), rate, channel.doppler_hz,
                                    channel.paths == 2 ? 0.5 : 1.0, rng);
    if (channel.paths == 2)
        echo_gain = hf_detail::path_gain(a.size(), rate, channel.doppler_hz, 0.5, rng);
    const auto delay = static_cast<std::size_t>(std::lround(channel.delay_ms * 1e-3 * rate));
    const double turn = 2.0 * std::numbers::pi * channel.offset_hz / rate;
    std::vector<float> out(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        cfloat v = a[i] * gain[i];
        if (!echo_gain.empty() && i >= delay) v += a[i - delay] * echo_gain[i];
        // The phase in double: over minutes of samples a float would lose the offset's accuracy.
        const double phase = std::fmod(turn * static_cast<double>(i), 2.0 * std::numbers::pi);
        out[i] = (v * cfloat(std::polar(1.0, phase))).real();
    }
    return out;
}

// The power of a burst of symbol samples a symbol over its preamble and data (without the stop
// symbol and pad): what an S/N refers to.
inline double burst_power(std::span<const float> burst, std::size_t symbol) {
    const std::size_t used = burst.size() - symbol - std::max<std::size_t>(symbol / 10, 2) / 2;
    double sum = 0.0;
    for (std::size_t i = 0; i < used; ++i) sum += static_cast<double>(burst[i]) * burst[i];
    return sum / static_cast<double>(used);
}

// A burst sent over the channel, lead seconds after the start, at snr_db in 2500 Hz against
// its power as sent (for a fading channel, the mean over the fading), with one second of noise
// after it; everything scaled so that the noise has rms 0.2.
inline std::vector<float> hf_trial(std::span<const float> burst, std::size_t symbol,
                                   const HfChannel& channel, double snr_db, double lead_s,
                                   unsigned seed, double rate = 48000.0) {
    const auto lead = static_cast<std::size_t>(lead_s * rate);
    std::vector<float> clean(lead + burst.size() + static_cast<std::size_t>(rate), 0.0f);
    std::copy(burst.begin(), burst.end(), clean.begin() + static_cast<std::ptrdiff_t>(lead));
    const auto heard = hf_path(clean, channel, seed, rate);
    const double in_band = channel.noise == HfNoise::white ? 2500.0 / (rate / 2.0) : 1.0;
    const double noise_rms =
        std::sqrt(burst_power(burst, symbol) / std::pow(10.0, snr_db / 10.0) / in_band);
    constexpr double FILE_NOISE_RMS = 0.2;
    const double scale = FILE_NOISE_RMS / noise_rms;
    auto audio = channel.noise == HfNoise::white
                     ? white_noise(heard.size(), FILE_NOISE_RMS, seed ^ 0x5eedu)
                     : band_noise(heard.size(), FILE_NOISE_RMS, 300.0, 2800.0, seed ^ 0x5eedu,
                                  static_cast<int>(rate));
    for (std::size_t i = 0; i < heard.size(); ++i) audio[i] += static_cast<float>(heard[i] * scale);
    return audio;
}

}  // namespace rx_test
