// The receiver's second look: for the program's own transmit tone and the 16 kHz format, a
// matched search in the tone's own band with soft-decision repair. It hears bursts that are
// plainly there but too weak against the whole audio band for the template search. It accepts
// nothing but whole MRV1 frames (magic, version, length, type and CRC), so noise cannot make a
// message out of it.
#pragma once

#include "modem/fft.h"
#include "modem/frame.h"
#include "modem/tbsk_phy.h"

#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace modem {

struct Demodulation;

struct DeepFrame {
    Frame frame;
    int af_hz = 0;
    double snr_db = 0.0;    // measured in 2500 Hz
    std::size_t start = 0;  // the preamble's first sample in the audio given
    // Eb/N0 as the demodulator saw it, dB: of two looks at one burst, the one tuned closer to
    // it sees more.
    double strength_db = 0.0;
    bool operator==(const DeepFrame&) const = default;
};

// A frame whose header has arrived but whose end lies past the audio given.
struct DeepPending {
    std::size_t start = 0;     // where to demodulate from again
    std::size_t ready = 0;     // offset by which the whole frame will have arrived
    bool web = false;          // the 16 kHz format; otherwise our own tone
    double shift_hz = 0.0;     // heard this far above the tone's own frequency
    double strength_db = 0.0;  // as for DeepFrame
    bool operator==(const DeepPending&) const = default;
};

// Whether a frame whose preamble begins at this sample of the audio given is still wanted;
// one that is not (heard before, say) is neither measured nor returned.
using DeepWanted = std::function<bool(const Frame& frame, std::size_t start)>;

// The whole length in bytes of a frame whose first bytes arrived but not all of it: the bytes
// begin with magic and version, and the length field asks for more (at most 526 in all).
std::optional<std::size_t> cut_frame_bytes(std::span<const std::uint8_t> bytes);

// The audio frequency a burst was heard on: the tone's own (nominal_hz), moved by the turn of the
// carrier's phase from one symbol to the next (Demodulation::turn_per_symbol) at bit_rate
// symbols per second. Under 2 Hz off, what noise at the limit of sensitivity leaves of that
// turn, the tone's own frequency is shown.
int heard_af_hz(int nominal_hz, double turn_per_symbol, double bit_rate);

// A frame from demodulated bits: as received, or with up to three of its least reliable bits
// flipped when that makes the CRC check. Magic and version must arrive intact; the type must be
// 1 ... 5 and the frame at most 526 bytes.
std::optional<Frame> repair_frame(const Demodulation& demodulation);

// One owner; not thread-safe.
class DeepPass {
public:
    explicit DeepPass(int sample_rate_hz);
    ~DeepPass();

    enum class Tones { both, own, web };
    // Frames whose preamble begins in the first search_samples of samples, demodulated to the
    // end of samples: of our own tone, the 16 kHz format (at 48 kHz input), or both.
    std::vector<DeepFrame> run(std::span<const float> samples, std::size_t search_samples,
                               const DeepWanted& wanted = {}, Tones tones = Tones::both);
    // Frames cut short by the end of the last run's audio.
    const std::vector<DeepPending>& pending() const { return _pending; }
    // One more try at a pending frame: samples from its start on, heard shift_hz above the
    // tone's own frequency.
    std::optional<DeepFrame> retry(std::span<const float> samples, bool web,
                                   const DeepWanted& wanted = {}, double shift_hz = 0.0);

    // S/N in 2500 Hz of a burst of the 16 kHz format, measured on samples at 48 kHz: burst was
    // demodulated from audio whose sample i is samples[first + i * step] (every third sample,
    // say, where noise above 8 kHz has folded into the band). Measured at the full rate, the
    // burst is matched to a small part of a sample there, and nothing folds.
    std::optional<double> web_snr_db(std::span<const float> samples, const Demodulation& burst,
                                     std::size_t first, std::size_t step,
                                     std::span<const std::uint8_t> payload);

private:
    // original: the audio given to run(), of which samples is every scale-th sample.
    // shift_hz: samples were moved down by this much from the audio heard.
    void _tone(TbskPhy& phy, std::span<const float> samples, std::span<const float> original,
               std::size_t search_samples, int af_hz, std::size_t scale,
               std::vector<DeepFrame>& out, std::vector<DeepPending>* pending,
               const DeepWanted& wanted, double shift_hz = 0.0);
    // samples moved down in frequency by hz, into _shifted: the analytic signal (made once per
    // stretch of audio, into _analytic) turned against the carrier.
    void _make_analytic(std::span<const float> samples) { _analytic_of(samples, _analytic); }
    std::span<const float> _shift_down(double hz, std::size_t count) {
        return _moved_down(_analytic, hz, count, _shifted);
    }
    void _analytic_of(std::span<const float> samples, std::vector<std::complex<float>>& out);
    std::span<const float> _moved_down(const std::vector<std::complex<float>>& analytic, double hz,
                                       std::size_t count, std::vector<float>& out);
    // A burst of our own tone found in samples (demodulated as d) whose frame could not be read:
    // the carrier's turn from symbol to symbol says how far it is from the tone looked for, and
    // the symbols' filter loses up to 2 dB to that; read again with the burst moved onto the
    // tone. af_hz: the tone looked for; offset: where samples begin in the audio of the look.
    std::optional<DeepFrame> _retuned(std::span<const float> samples, const Demodulation& d,
                                      int af_hz, const DeepWanted& wanted, std::size_t offset);
    // Every third sample of samples after the low-pass, from phase on; the first outputs.
    void _decimate(std::span<const float> samples, std::size_t outputs, std::size_t phase = 0);
    // The frame found in d, demodulated from samples (at the tone's own rate, scale input samples
    // each) which begin offset of them into original, the audio given to run().
    DeepFrame _found(const TbskPhy& phy, std::span<const float> samples,
                     std::span<const float> original, const Demodulation& d, const Frame& frame,
                     int af_hz, std::size_t scale, std::size_t offset);

    int _sample_rate;
    TbskPhy _own;                 // the transmit tone
    std::optional<TbskPhy> _web;  // the 16 kHz format, at 48 kHz input only
    std::vector<float> _lowpass;  // anti-alias filter before taking every third sample
    // The 16 kHz format's tone as it arrives at 48 kHz, for measuring it there; made on first
    // use.
    std::unique_ptr<TbskDemodulator> _web_at_input_rate;
    std::vector<float> _decimated;
    std::vector<DeepPending> _pending;
    ComplexFft _hilbert;
    std::vector<std::complex<float>> _analytic;
    std::vector<float> _shifted;
    // The same for moving one burst onto the tone, while the above may hold a whole look.
    std::vector<std::complex<float>> _fine_analytic;
    std::vector<float> _fine;
};

}  // namespace modem
