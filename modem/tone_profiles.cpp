#include "modem/tone_profiles.h"

#include "modem/fft.h"
#include "modem/tbsk_phy.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace modem {
namespace {

constexpr std::size_t OBW_BLOCK = 16384;
constexpr double SILENT_BLOCK = 0.000001;

// The symmetric Hann window of OBW_BLOCK points, made once.
const std::vector<double>& obw_window() {
    static const std::vector<double> window = [] {
        std::vector<double> w(OBW_BLOCK);
        for (std::size_t k = 0; k < OBW_BLOCK; ++k)
            w[k] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(k) /
                                        static_cast<double>(OBW_BLOCK - 1));
        return w;
    }();
    return window;
}

// The frequency where the cumulative power fraction reaches target, interpolated between the
// neighbouring bins; 0 Hz when the first bin already holds more.
double edge(const std::vector<double>& cumulative, double bin_hz, double target) {
    const auto it = std::lower_bound(cumulative.begin(), cumulative.end(), target);
    if (it == cumulative.begin()) return 0.0;
    if (it == cumulative.end()) return static_cast<double>(cumulative.size() - 1) * bin_hz;
    const auto j = static_cast<std::size_t>(it - cumulative.begin());
    const double c0 = cumulative[j - 1], c1 = cumulative[j];
    const double f0 = static_cast<double>(j - 1) * bin_hz;
    return f0 + (target - c0) * bin_hz / (c1 - c0);
}

}  // namespace

std::vector<float> modulate_profile(std::string_view /*profile*/, double /*af_hz*/,
                                    std::span<const std::uint8_t> payload) {
    return TbskModulator(TbskTone::createSin(TX_POINTS, TX_CYCLES).mul(TX_AMPLITUDE))
        .modulate(payload);
}

OccupiedBandwidth audio_occupied_bandwidth(std::span<const float> samples, double sample_rate) {
    const std::size_t n = OBW_BLOCK;
    // Shorter input is measured as one zero-padded block.
    std::vector<float> padded;
    if (samples.size() < n) {
        padded.assign(samples.begin(), samples.end());
        padded.resize(n, 0.0f);
        samples = padded;
    }
    const auto& window = obw_window();
    RealFft& fft = thread_real_fft(n);
    std::vector<double> power(n / 2 + 1, 0.0);
    for (std::size_t start = 0; start + n <= samples.size(); start += n / 2) {
        const auto block = samples.subspan(start, n);
        float peak = 0.0f;
        for (float v : block) peak = std::max(peak, std::abs(v));
        if (!(static_cast<double>(peak) >= SILENT_BLOCK)) continue;
        auto in = fft.real();
        for (std::size_t k = 0; k < n; ++k)
            in[k] = static_cast<float>(static_cast<double>(block[k]) * window[k]);
        fft.forward();
        const auto spectrum = fft.spectrum();
        for (std::size_t k = 0; k < power.size(); ++k) power[k] += std::norm(spectrum[k]);
    }
    // One-sided spectrum: every bin but DC and Nyquist stands for its negative twin as well.
    double total = 0.0;
    for (std::size_t k = 0; k < power.size(); ++k) {
        if (k != 0 && k != power.size() - 1) power[k] *= 2.0;
        total += power[k];
    }
    if (!(total > 0.0)) throw std::runtime_error("No audio signal");
    std::vector<double> cumulative(power.size());
    double sum = 0.0;
    for (std::size_t k = 0; k < power.size(); ++k) {
        sum += power[k];
        cumulative[k] = sum / total;
    }
    const double bin_hz = sample_rate / static_cast<double>(n);
    OccupiedBandwidth result;
    result.low_hz = edge(cumulative, bin_hz, 0.005);
    result.high_hz = edge(cumulative, bin_hz, 0.995);
    result.width_hz = result.high_hz - result.low_hz;
    return result;
}

}  // namespace modem
