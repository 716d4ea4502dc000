#include "modem/tbsk_phy.h"

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <utility>

namespace modem {
namespace {

void check_shape(int points, int cycles) {
    if (points < 2 || cycles < 1)
        throw std::invalid_argument("tone needs points >= 2, cycles >= 1");
}

// The XPSK phase steps come from a xorshift generator that must run in at least 64 bits: the
// left shift of a 31-bit state reaches 44 bits, and those high bits feed the right shift. A
// 32-bit version gives another sequence and so another waveform.
class XpskSteps {
public:
    XpskSteps() {
        for (int i = 0; i < 299; ++i) next();  // the first outputs are not used
    }
    std::uint64_t next() {
        _y ^= _y << 13;
        _y ^= _y >> 17;
        _y ^= _y << 5;
        _y &= 0x7FFF'FFFFu;
        return _y;
    }

private:
    std::uint64_t _y = 999;
};

}  // namespace

TbskTone::TbskTone(int points, int cycles, std::vector<double> samples)
    : _points(points), _cycles(cycles), _exact(std::move(samples)) {
    _samples.assign(_exact.begin(), _exact.end());
}

TbskTone TbskTone::createSin(int points, int cycles) {
    check_shape(points, cycles);
    const std::size_t n = static_cast<std::size_t>(points) * static_cast<std::size_t>(cycles);
    std::vector<double> samples(n);
    // Half a sample off zero phase: with an even period no sample falls on a zero crossing.
    for (std::size_t k = 0; k < n; ++k)
        samples[k] =
            std::sin(2.0 * std::numbers::pi * (static_cast<double>(k % points) + 0.5) / points);
    return TbskTone(points, cycles, std::move(samples));
}

TbskTone TbskTone::createXPskSin(int points, int cycles) {
    check_shape(points, cycles);
    const std::size_t n = static_cast<std::size_t>(points) * static_cast<std::size_t>(cycles);
    std::vector<double> samples(n);
    XpskSteps steps;
    const double carrier_step = 2.0 * std::numbers::pi / points;
    const double spread_step = std::numbers::pi / 4.0;
    long long spread = 0;  // sum of the +-1 steps so far
    for (std::size_t k = 0; k < n; ++k) {
        spread += (steps.next() & 1u) ? 1 : -1;
        const double phase = std::numbers::pi / points + static_cast<double>(k + 1) * carrier_step +
                             spread_step * static_cast<double>(spread);
        samples[k] = std::sin(phase);
    }
    return TbskTone(points, cycles, std::move(samples));
}

TbskTone TbskTone::mul(double amplitude) const {
    std::vector<double> scaled(_exact);
    for (double& v : scaled) v *= amplitude;
    return TbskTone(_points, _cycles, std::move(scaled));
}

double taper_gain(double distance, std::size_t taper) {
    if (taper == 0 || distance >= static_cast<double>(taper)) return 1.0;
    return std::sin(0.5 * std::numbers::pi * std::max(distance, 0.0) / static_cast<double>(taper));
}

TbskModulator::TbskModulator(const TbskTone& tone, std::size_t taper)
    : _tone(tone.samples()), _taper(taper) {
    if (4 * taper > _tone.size()) throw std::invalid_argument("taper longer than a quarter symbol");
}

std::size_t TbskModulator::burst_samples(std::size_t payload_bytes) const {
    const std::size_t n = _tone.size();
    // The zero pad lets a receiver that smooths over a tenth of a symbol see the stop symbol out.
    const std::size_t pad = std::max<std::size_t>(n / 10, 2) / 2;
    return (PREAMBLE_SYMBOLS + 2 + 8 * payload_bytes) * n + pad;
}

std::vector<float> TbskModulator::modulate(std::span<const std::uint8_t> payload) const {
    const std::size_t n = _tone.size();
    // Polarity of every symbol: preamble, reference (+), then a 0 bit inverts and a 1 keeps.
    std::vector<signed char> signs(std::begin(PREAMBLE_SIGNS), std::end(PREAMBLE_SIGNS));
    signs.reserve(PREAMBLE_SYMBOLS + 1 + 8 * payload.size());
    int sign = +1;
    signs.push_back(static_cast<signed char>(sign));
    for (std::uint8_t byte : payload) {
        for (int bit = 7; bit >= 0; --bit) {
            if (((byte >> bit) & 1u) == 0) sign = -sign;
            signs.push_back(static_cast<signed char>(sign));
        }
    }
    // The taper as a gain by distance from the boundary, the same at either end of a symbol.
    std::vector<float> ramp(_taper);
    for (std::size_t m = 0; m < _taper; ++m)
        ramp[m] = static_cast<float>(taper_gain(static_cast<double>(m) + 0.5, _taper));

    std::vector<float> out;
    out.reserve(burst_samples(payload.size()));
    for (std::size_t k = 0; k < signs.size(); ++k) {
        const float s = signs[k];
        const std::size_t at = out.size();
        for (float v : _tone) out.push_back(s * v);
        // The burst's start, and every change of polarity (the stop symbol counts as one).
        if (k == 0 || signs[k - 1] != signs[k])
            for (std::size_t m = 0; m < _taper; ++m) out[at + m] *= ramp[m];
        if (k + 1 == signs.size() || signs[k + 1] != signs[k])
            for (std::size_t m = 0; m < _taper; ++m) out[at + n - 1 - m] *= ramp[m];
    }
    // The stop symbol: the tone at half amplitude with every other sample negated, which moves it
    // to the far end of the band where it correlates with no data symbol.
    const std::size_t stop = out.size();
    for (std::size_t k = 0; k < n; ++k) out.push_back((k % 2 ? -0.5f : 0.5f) * _tone[k]);
    for (std::size_t m = 0; m < _taper; ++m) {
        out[stop + m] *= ramp[m];
        out[stop + n - 1 - m] *= ramp[m];
    }
    out.resize(burst_samples(payload.size()), 0.0f);
    return out;
}

TbskPhy::TbskPhy(double sample_rate, int points, int cycles, float amplitude,
                 std::string_view tone_type, std::size_t taper)
    : TbskPhy(sample_rate,
              (tone_type == "sin" ? TbskTone::createSin(points, cycles)
                                  : TbskTone::createXPskSin(points, cycles))
                  .mul(amplitude),
              taper) {}

TbskPhy::TbskPhy(double sample_rate, const TbskTone& tone, std::size_t taper)
    : _sample_rate(sample_rate),
      _points(tone.points()),
      _cycles(tone.cycles()),
      _tone(tone.samples()),
      _mod(tone, taper) {}

TbskPhy::~TbskPhy() = default;

TbskPhy::TbskPhy(const TbskPhy& other)
    : _sample_rate(other._sample_rate),
      _points(other._points),
      _cycles(other._cycles),
      _tone(other._tone),
      _mod(other._mod) {}

TbskPhy& TbskPhy::operator=(const TbskPhy& other) {
    if (this != &other) {
        _sample_rate = other._sample_rate;
        _points = other._points;
        _cycles = other._cycles;
        _tone = other._tone;
        _mod = other._mod;
        _demod.reset();
    }
    return *this;
}

TbskPhy::TbskPhy(TbskPhy&&) noexcept = default;
TbskPhy& TbskPhy::operator=(TbskPhy&&) noexcept = default;

double TbskPhy::nominal_bps() const {
    return _sample_rate / static_cast<double>(_tone.size());
}
const std::vector<float>& TbskPhy::tone() const {
    return _tone;
}
int TbskPhy::points() const {
    return _points;
}
int TbskPhy::cycles() const {
    return _cycles;
}
int TbskPhy::symbol_samples() const {
    return static_cast<int>(_tone.size());
}
std::size_t TbskPhy::taper() const {
    return _mod.taper();
}

std::vector<float> TbskPhy::modulate(std::span<const std::uint8_t> payload) const {
    return _mod.modulate(payload);
}

TbskDemodulator& TbskPhy::_demodulator() const {
    if (!_demod) _demod = std::make_unique<TbskDemodulator>(_tone, _mod.taper());
    return *_demod;
}

std::optional<Demodulation> TbskPhy::demodulate(std::span<const float> samples) const {
    return _demodulator().demodulate(samples);
}

std::optional<double> TbskPhy::snr_db(std::span<const float> samples, const Demodulation& burst,
                                      std::span<const std::uint8_t> payload) const {
    return _demodulator().snr_2500_db(samples, burst, payload, _sample_rate);
}

std::optional<std::vector<std::uint8_t>> TbskPhy::demodulate_bytes(
    std::span<const float> samples) const {
    auto result = demodulate(samples);
    if (!result) return std::nullopt;
    return std::move(result->bytes);
}

}  // namespace modem
