/*
 * Measures audio for display. The level is the RMS of all the samples. The spectrum comes from the
 * last 4096 samples at most: they are Hann-windowed, passed through a per-thread real transform,
 * and each display bin keeps its peak. Both public measures go through measure_with, which takes
 * the transform or null. measure_audio_without_waiting returns nothing when
 * thread_real_fft_if_free hands over no transform.
 */
#include "modem/signal_view.h"

#include "modem/fft.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace modem {
namespace {

constexpr std::size_t ANALYSIS_SAMPLES = 4096;

float to_db(double value) {
    // The 1e-6 floor is -120 dB, the same as SPECTRUM_FLOOR_DB, so silence and zero bins read the
    // floor instead of minus infinity.
    return static_cast<float>(20.0 * std::log10(std::max(value, 0.000001)));
}

std::size_t analysis_length(std::span<const float> samples) {
    return std::min(samples.size(), ANALYSIS_SAMPLES);
}

// `fft` is of analysis_length(samples), or none for no samples.
AudioMeasure measure_with(std::span<const float> samples, double sample_rate, RealFft* fft) {
    AudioMeasure result;
    result.spectrum_db.fill(SPECTRUM_FLOOR_DB);
    if (samples.empty() || fft == nullptr) return result;

    double sum_squares = 0.0;
    for (float v : samples) sum_squares += static_cast<double>(v) * v;
    result.level_dbfs = to_db(std::sqrt(sum_squares / static_cast<double>(samples.size())));

    const std::size_t length = analysis_length(samples);
    // The level above uses every sample, but the spectrum uses only this tail, the most recent
    // audio.
    const auto tail = samples.last(length);
    auto in = fft->real();
    double window_sum = 0.0;
    for (std::size_t k = 0; k < length; ++k) {
        // Hann weights. A single sample would divide by zero here, so it gets weight 1.
        const double w =
            length == 1 ? 1.0
                        : 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(k) /
                                               static_cast<double>(length - 1));
        window_sum += w;
        in[k] = static_cast<float>(static_cast<double>(tail[k]) * w);
    }
    fft->forward();
    const auto spectrum = fft->spectrum();
    // A full-scale sine centred on a bin reads 1.0 after this scaling.
    const double scale = std::max(window_sum / 2.0, 1.0);

    std::array<double, SPECTRUM_BINS> peak{};
    for (std::size_t k = 0; k <= length / 2; ++k) {
        const double hz = static_cast<double>(k) * sample_rate / static_cast<double>(length);
        if (hz > SPECTRUM_TOP_HZ) break;
        // At 48 kHz and 4096 samples, k = 100 is 1171.875 Hz, and floor(1171.875 x 256 / 3000) =
        // 100, so transform and display bins line up one to one. The min puts exactly 3000 Hz into
        // bin 255.
        const auto bin = std::min<std::size_t>(
            static_cast<std::size_t>(std::floor(hz * SPECTRUM_BINS / SPECTRUM_TOP_HZ)),
            SPECTRUM_BINS - 1);
        // Several transform bins can fall into one display bin, and the largest is kept.
        peak[bin] = std::max(peak[bin], std::abs(std::complex<double>(spectrum[k])) / scale);
    }
    for (int i = 0; i < SPECTRUM_BINS; ++i) result.spectrum_db[i] = to_db(peak[i]);
    return result;
}

}  // namespace

AudioMeasure measure_audio(std::span<const float> samples, double sample_rate) {
    // Empty input never asks for a transform; the default level and spectrum stay at -120.
    if (samples.empty()) return measure_with(samples, sample_rate, nullptr);
    return measure_with(samples, sample_rate, &thread_real_fft(analysis_length(samples)));
}

std::optional<AudioMeasure> measure_audio_without_waiting(std::span<const float> samples,
                                                          double sample_rate) {
    if (samples.empty()) return measure_with(samples, sample_rate, nullptr);
    RealFft* fft = thread_real_fft_if_free(analysis_length(samples));
    if (fft == nullptr) return std::nullopt;
    return measure_with(samples, sample_rate, fft);
}

int meter_percent(double dbfs) {
    if (std::isnan(dbfs)) return 0;
    // nearbyint rounds halves to even in the default rounding mode.
    const double percent = std::nearbyint((dbfs + 60.0) * 100.0 / 60.0);
    return static_cast<int>(std::clamp(percent, 0.0, 100.0));
}

}  // namespace modem
