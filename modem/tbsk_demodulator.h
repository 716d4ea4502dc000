// TBSK receiver for one tone: finds a burst's preamble by matched correlation and turns the
// symbols that follow into bytes with a reliability for every bit.
//
// How it listens: every symbol window is correlated with the analytic (complex) version of the
// tone, which is the matched filter for that tone and rejects everything outside its band. The
// preamble is found from the products of neighbouring symbols, which leaves it insensitive to the
// carrier phase and to a small frequency offset. Symbols are then decided coherently against a
// phase reference that follows the signal, the symbol timing follows the sender's clock, and the
// burst ends at the stop symbol or when the tone's energy is gone; a frame is read to its last
// symbol through any fade, since its header says how long it is.
#pragma once

#include "modem/fft.h"

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace modem {

// One demodulated burst.
struct Demodulation {
    std::vector<std::uint8_t> bytes;  // whole bytes, MSB first; a trailing partial byte is dropped
    // One value per bit of bytes, in the same order (bit 7 of bytes[0] first). The sign is the bit
    // (positive = 1), the magnitude its reliability: about the log-likelihood ratio, so 0 is a
    // guess and 10 is near certain. Flipping the least reliable bits first is the best repair.
    std::vector<float> soft_bits;
    // The same for the symbols, one for the reference symbol and one per bit after it: positive
    // for the reference's polarity. Bit i compares symbols i and i + 1, so one wrong symbol
    // spoils two neighbouring bits, and the best repair flips symbols.
    std::vector<float> soft_symbols;
    // The bits again as each symbol's phase against its neighbour's alone says them, the same
    // way round as soft_bits: where a deep fade turns the phase too fast to follow, this reads
    // what the phase reference loses.
    std::vector<float> differential_bits;
    std::size_t start_sample = 0;  // index in the input of the first preamble sample
    std::size_t end_sample = 0;    // index just past the last data symbol used
    float quality = 0.0f;          // how well the preamble matched, 0 (noise) ... 1 (clean)
    float ebn0_db = 0.0f;          // energy per bit to noise density measured on the burst, dB
    // How far the carrier's phase turns from one symbol to the next, -pi ... pi radians, over
    // the burst: the carrier's offset from the tone's own frequency in turns per symbol. A
    // turn of a whole cycle looks like none, so it tells offsets within half the symbol rate.
    float turn_per_symbol = 0.0f;
    // Where each symbol window read begins in the input, the 15 known symbols first, then one
    // per bit of bytes and any symbols after them that may still belong to the burst.
    std::vector<std::size_t> symbol_starts;
    bool cut = false;  // the input ended before the burst did: more may follow
    bool operator==(const Demodulation&) const = default;
};

// A receiver for one tone (one symbol of samples, as sent for a +1 symbol). Building one makes
// its FFT plans; demodulate() then reuses them and its buffers. One owner; not thread-safe.
class TbskDemodulator {
public:
    // tone.size() >= 2. taper: the sender shapes its phase reversals over that many samples
    // either side (TbskModulator); the matched filter and the S/N measurement allow for it.
    // Bursts with hard reversals are received as well either way.
    explicit TbskDemodulator(std::span<const float> tone, std::size_t taper = 0);
    ~TbskDemodulator();
    TbskDemodulator(TbskDemodulator&&) noexcept;
    TbskDemodulator& operator=(TbskDemodulator&&) noexcept;

    // Finds the first preamble of this tone in samples and demodulates up to the end of the
    // burst or of the input. Absent when no preamble is found; bytes may be empty.
    std::optional<Demodulation> demodulate(std::span<const float> samples);

    // S/N in 2500 Hz of a burst this demodulator read from samples (the same input), whose
    // payload is known to be payload (a frame whose check value held, say): -30 ... +40 dB;
    // see measure_snr_2500_db (modem/burst_snr.h). Absent when the input holds too little of
    // the burst to tell.
    std::optional<double> snr_2500_db(std::span<const float> samples, const Demodulation& burst,
                                      std::span<const std::uint8_t> payload,
                                      double sample_rate) const;

    std::size_t symbol_samples() const;

private:
    struct State;
    std::unique_ptr<State> _state;
};

}  // namespace modem
