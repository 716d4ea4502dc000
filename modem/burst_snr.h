// The S/N of a received burst whose payload is known (a frame whose check value held, say),
// measured on the audio it came in: the burst is rebuilt from its known symbols with the
// amplitude and phase the matched filter gives around each, on the sender's clock to a small
// part of a sample, and fitted to the audio by a short filter (which takes up what a
// transmitter's filter did to it). The signal is the power of that fit; the noise is what is
// left: its density between 300 and 2700 Hz (the median over the band, so that what the
// rebuilding missed near the carrier does not count) times 2500 Hz.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace modem {

struct Demodulation;

// The demodulator reads each symbol against the mean of this many symbols on either side in its
// second pass, and the burst is rebuilt the same way: a reference that follows fading and a
// carrier a little off frequency.
inline constexpr std::size_t REFERENCE_SPAN = 8;

// What the measurement needs of the demodulator's tone.
struct SnrTone {
    std::span<const float> tone;                // one symbol, as sent for a +1 symbol
    std::span<const std::complex<float>> taps;  // its matched filter
    std::span<const double> weight;             // the filter's weight across a symbol
    std::size_t taper = 0;                      // samples either side of a shaped reversal
    bool sharp = false;  // an XPSK tone, whose correlation peak is a sample or two wide
};

// S/N in 2500 Hz, -30 ... +40 dB, of burst as demodulated from samples (at sample_rate) with
// tone, over the burst's first five seconds. Absent when the input holds too little of the
// burst to tell.
std::optional<double> measure_snr_2500_db(const SnrTone& tone, std::span<const float> samples,
                                          const Demodulation& burst,
                                          std::span<const std::uint8_t> payload,
                                          double sample_rate);

// The S/N in 2500 Hz, -30 ... +40 dB, that an Eb/N0 seen by the demodulator at bit_rate bits
// per second stands for: the figure shown when a burst cannot be measured.
double snr_from_ebn0_db(double ebn0_db, double bit_rate);

}  // namespace modem
