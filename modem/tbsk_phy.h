// TBSK physical layer: tones, modulator and demodulator, and the one transmit tone profile.
#pragma once

#include "modem/tbsk_demodulator.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace modem {

inline constexpr int SAMPLE_RATE = 48000;

// Preamble symbols before the reference symbol, as polarities of the tone.
inline constexpr int PREAMBLE_SYMBOLS = 14;
inline constexpr int PREAMBLE_SIGNS[PREAMBLE_SYMBOLS] = {+1, -1, -1, -1, -1, -1, -1,
                                                         +1, -1, +1, -1, +1, +1, -1};
// The preamble and the reference symbol after it: the symbols of known polarity.
inline constexpr int KNOWN_SYMBOLS = PREAMBLE_SYMBOLS + 1;
inline constexpr int known_sign(int k) {
    return k < PREAMBLE_SYMBOLS ? PREAMBLE_SIGNS[k] : +1;
}

// One symbol's worth of carrier, points x cycles samples. The carrier is (sample rate / points);
// nothing in a tone depends on the sample rate itself.
class TbskTone {
public:
    // sin(2 pi (k + 1/2) / points): a plain sine, half a sample off zero phase.
    static TbskTone createSin(int points, int cycles);  // points >= 2, cycles >= 1
    // A sine of the same period whose phase also steps by +-45 degrees at every sample, the
    // steps taken from a fixed pseudo-random sequence that restarts for every tone.
    static TbskTone createXPskSin(int points, int cycles);  // points >= 2, cycles >= 1
    // The same tone with every sample multiplied by amplitude.
    TbskTone mul(double amplitude) const;

    int points() const { return _points; }
    int cycles() const { return _cycles; }
    const std::vector<float>& samples() const { return _samples; }  // points * cycles

private:
    TbskTone(int points, int cycles, std::vector<double> samples);

    int _points = 0;
    int _cycles = 0;
    std::vector<double> _exact;  // kept in double so that mul() does not round twice
    std::vector<float> _samples;
};

// The amplitude of a shaped burst at distance samples (0.5 for the first sample) from a symbol
// boundary where it passes through zero: a quarter sine over taper samples, 1 beyond. Where the
// polarity flips, the two sides together make the tone's envelope half a cycle of a sine that
// crosses zero at the boundary instead of jumping there. taper 0: always 1.
double taper_gain(double distance, std::size_t taper);

// Bursts of one tone: 14 preamble symbols, a reference symbol, the payload's bits MSB first
// (a 1 keeps the polarity of the previous symbol, a 0 inverts it), a stop symbol at half
// amplitude that no data symbol resembles, and a few zero samples.
//
// With a taper, the amplitude passes through zero (taper_gain) on either side of every boundary
// where the polarity flips, at the start of the burst, between the last data symbol and the stop
// symbol and at the end of the stop symbol. The burst keeps its length and every symbol its
// polarity; only the sudden phase jumps, which splatter far beyond the bit rate, are gone.
class TbskModulator {
public:
    // taper: samples on each side of a boundary, at most a quarter of the tone.
    explicit TbskModulator(const TbskTone& tone, std::size_t taper = 0);

    std::vector<float> modulate(std::span<const std::uint8_t> payload) const;
    // Length of modulate()'s result for a payload of payload_bytes bytes.
    std::size_t burst_samples(std::size_t payload_bytes) const;

    std::size_t taper() const { return _taper; }

private:
    std::vector<float> _tone;
    std::size_t _taper = 0;
};

// A tone, a modulator and a demodulator built from three numbers. Cheap to build for sending;
// the demodulator (FFT plans and buffers) is made on the first demodulation and then reused, so
// keep one phy per tone when demodulating repeatedly. One owner; not thread-safe, not even
// through its const operations.
class TbskPhy {
public:
    // tone_type "sin" gives the plain sine tone, anything else the XPSK sine tone. taper: the
    // bursts' phase reversals are shaped over that many samples either side (TbskModulator), and
    // the demodulator expects them so; 0 for the hard reversals of the plain format.
    explicit TbskPhy(double sample_rate = 48000.0, int points = 32, int cycles = 10,
                     float amplitude = 0.5f, std::string_view tone_type = "xpsk",
                     std::size_t taper = 0);
    ~TbskPhy();
    TbskPhy(const TbskPhy& other);
    TbskPhy& operator=(const TbskPhy& other);
    TbskPhy(TbskPhy&&) noexcept;
    TbskPhy& operator=(TbskPhy&&) noexcept;

    double nominal_bps() const;              // sample_rate / (points * cycles)
    const std::vector<float>& tone() const;  // points * cycles samples, scaled by amplitude
    int points() const;
    int cycles() const;
    int symbol_samples() const;  // points * cycles
    std::size_t taper() const;   // samples either side of a shaped reversal; 0: none

    // The complete burst for a payload: preamble, reference, data MSB first, stop, pad.
    std::vector<float> modulate(std::span<const std::uint8_t> payload) const;

    // Finds the first preamble of this tone in samples and demodulates what follows, up to the
    // end of the burst or of the input. Absent when no preamble is found; may be empty.
    std::optional<std::vector<std::uint8_t>> demodulate_bytes(std::span<const float> samples) const;

    // The same search with everything the receiver knows: bytes, a soft value per bit, where the
    // burst starts and how well it was received.
    std::optional<Demodulation> demodulate(std::span<const float> samples) const;

    // S/N in 2500 Hz, -30 ... +40 dB, of a burst that demodulate() found in samples and whose
    // payload is known (see TbskDemodulator::snr_2500_db); absent when too little of it is there.
    std::optional<double> snr_db(std::span<const float> samples, const Demodulation& burst,
                                 std::span<const std::uint8_t> payload) const;

private:
    TbskPhy(double sample_rate, const TbskTone& tone, std::size_t taper);
    TbskDemodulator& _demodulator() const;

    double _sample_rate;
    int _points;
    int _cycles;
    std::vector<float> _tone;
    TbskModulator _mod;
    mutable std::unique_ptr<TbskDemodulator> _demod;  // made on first use
};

}  // namespace modem
