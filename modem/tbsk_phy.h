// TBSK physical layer: tones, modulator and demodulator, and the one transmit tone profile.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace modem {

inline constexpr int SAMPLE_RATE = 48000;

// A tone: one symbol's worth of samples (points x cycles) of the carrier, already scaled.
// Built once per phy; every symbol on the air is +tone or -tone.
class TbskPhy {
public:
    // tone_type "sin" gives the plain sine tone, anything else the XPSK sine tone.
    explicit TbskPhy(double sample_rate = 48000.0, int points = 32, int cycles = 10,
                     float amplitude = 0.5f, std::string_view tone_type = "xpsk");

    double nominal_bps() const;                 // sample_rate / (points * cycles)
    const std::vector<float>& tone() const;     // points * cycles samples, scaled by amplitude
    int points() const;
    int cycles() const;
    int symbol_samples() const;                 // points * cycles

    // The complete burst for a payload: preamble, reference, data MSB first, stop, pad.
    std::vector<float> modulate(std::span<const std::uint8_t> payload) const;

    // Finds the first preamble of this tone in samples and demodulates what follows, up to the
    // end of the burst or of the input. Absent when no preamble is found; may be empty.
    std::optional<std::vector<std::uint8_t>> demodulate_bytes(std::span<const float> samples) const;

private:
    double _sample_rate;
    int _points;
    int _cycles;
    std::vector<float> _tone;
};

}  // namespace modem
