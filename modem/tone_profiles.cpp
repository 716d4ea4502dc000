/*
 * Builds the transmit burst for the one tone profile and measures how much of the band an audio
 * signal occupies. modulate_profile always sends the plain sine tone at the TX constants, tapered
 * only for the shaped waveform. BandwidthMeter sums windowed power spectra of half-overlapping
 * blocks through add(), which may be called any number of times, and result() reads from that sum
 * the band between the 0.5% and 99.5% points of the cumulative power, which holds 99% of it.
 * audio_occupied_bandwidth does all of this in one call.
 */
#include "modem/tone_profiles.h"

#include "modem/fft.h"
#include "modem/tbsk_phy.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace modem {
namespace {

// At 48000 Hz each bin of a block is 48000 / 16384, about 2.93 Hz, wide.
constexpr std::size_t OBW_BLOCK = 16384;
// A block whose peak stays below this adds nothing to the sum. If every block does, result()
// throws.
constexpr double SILENT_BLOCK = 0.000001;

// The symmetric Hann window of OBW_BLOCK points, made once.
const std::vector<double>& obw_window() {
    // A function-local static, so the window is built once, on the first call, and shared after
    // that.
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
    // This finds the first bin whose cumulative fraction reaches target and interpolates from the
    // bin before it. With c0 = 0.004, c1 = 0.006 and target 0.005, the edge falls half a bin above
    // f0.
    const auto it = std::lower_bound(cumulative.begin(), cumulative.end(), target);
    if (it == cumulative.begin()) return 0.0;
    // Rounding can leave the last fraction just under 0.995. The edge is then the top bin.
    if (it == cumulative.end()) return static_cast<double>(cumulative.size() - 1) * bin_hz;
    const auto j = static_cast<std::size_t>(it - cumulative.begin());
    const double c0 = cumulative[j - 1], c1 = cumulative[j];
    const double f0 = static_cast<double>(j - 1) * bin_hz;
    return f0 + (target - c0) * bin_hz / (c1 - c0);
}

}  // namespace

std::vector<float> modulate_profile(std::string_view /*profile*/, double /*af_hz*/,
                                    std::span<const std::uint8_t> payload, TxWaveform waveform) {
    return TbskModulator(TbskTone::createSin(TX_POINTS, TX_CYCLES).mul(TX_AMPLITUDE),
                         waveform == TxWaveform::shaped ? TX_TAPER : 0)
        .modulate(payload);
}

OccupiedBandwidth audio_occupied_bandwidth(std::span<const float> samples, double sample_rate) {
    BandwidthMeter meter(sample_rate);
    meter.add(samples);
    return meter.result();
}

BandwidthMeter::BandwidthMeter(double sample_rate)
    : _sample_rate(sample_rate), _power(OBW_BLOCK / 2 + 1, 0.0) {
    _pending.reserve(OBW_BLOCK);
}

void BandwidthMeter::add(std::span<const float> samples) {
    // This counts every sample ever added. result() uses it to tell whether any full block was
    // measured.
    _total += samples.size();
    // Blocks overlap by half: each one keeps its second half for the next.
    while (!samples.empty()) {
        const std::size_t take = std::min(OBW_BLOCK - _pending.size(), samples.size());
        _pending.insert(_pending.end(), samples.begin(),
                        samples.begin() + static_cast<std::ptrdiff_t>(take));
        samples = samples.subspan(take);
        if (_pending.size() == OBW_BLOCK) {
            _block(_pending);
            // Keeping the second 8192 samples makes the next block start half a block later.
            _pending.erase(_pending.begin(),
                           _pending.begin() + static_cast<std::ptrdiff_t>(OBW_BLOCK / 2));
        }
    }
}

void BandwidthMeter::_block(std::span<const float> block) {
    const std::size_t n = OBW_BLOCK;
    float peak = 0.0f;
    for (float v : block) peak = std::max(peak, std::abs(v));
    // The test is written as a negation, so a NaN peak also skips the block.
    if (!(static_cast<double>(peak) >= SILENT_BLOCK)) return;
    const auto& window = obw_window();
    RealFft& fft = thread_real_fft(n);
    auto in = fft.real();
    for (std::size_t k = 0; k < n; ++k)
        in[k] = static_cast<float>(static_cast<double>(block[k]) * window[k]);
    fft.forward();
    const auto spectrum = fft.spectrum();
    for (std::size_t k = 0; k < _power.size(); ++k) _power[k] += std::norm(spectrum[k]);
}

OccupiedBandwidth BandwidthMeter::result() const {
    std::vector<double> power = _power;
    // Below OBW_BLOCK samples, add() never filled a block, so _power is still zero and every
    // sample is in _pending.
    if (_total < OBW_BLOCK) {
        // Shorter input is measured as one zero-padded block.
        BandwidthMeter padded(_sample_rate);
        std::vector<float> block(_pending);
        block.resize(OBW_BLOCK, 0.0f);
        padded._block(block);
        power = padded._power;
    }
    // One-sided spectrum: every bin but DC and Nyquist stands for its negative twin as well.
    double total = 0.0;
    for (std::size_t k = 0; k < power.size(); ++k) {
        if (k != 0 && k != power.size() - 1) power[k] *= 2.0;
        total += power[k];
    }
    // The total is zero for empty input, or when every block was skipped as silent.
    if (!(total > 0.0)) throw std::runtime_error("No audio signal");
    std::vector<double> cumulative(power.size());
    double sum = 0.0;
    for (std::size_t k = 0; k < power.size(); ++k) {
        sum += power[k];
        cumulative[k] = sum / total;
    }
    const double bin_hz = _sample_rate / static_cast<double>(OBW_BLOCK);
    OccupiedBandwidth result;
    // The frequencies are linear between bin centres, from 0 Hz up to half the sample rate.
    result.low_hz = edge(cumulative, bin_hz, 0.005);
    result.high_hz = edge(cumulative, bin_hz, 0.995);
    result.width_hz = result.high_hz - result.low_hz;
    return result;
}

}  // namespace modem
