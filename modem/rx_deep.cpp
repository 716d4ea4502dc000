#include "modem/rx_deep.h"

#include "modem/burst_snr.h"
#include "modem/tbsk_demodulator.h"
#include "modem/tone_profiles.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

namespace modem {
namespace {

constexpr std::size_t LOWPASS_TAPS = 63;
constexpr double LOWPASS_CUTOFF_HZ = 6500.0;
// A preamble is told from noise only with some symbols after it: the detection looks this far
// past the searched stretch.
constexpr std::size_t DETECT_SYMBOLS = 64;
// Preambles tried per tone and decode; every false one costs a demodulation.
constexpr int MAX_TRIES = 3;
// Repair: combinations of up to MAX_FLIPS among the LEAST_RELIABLE weakest symbols, then among
// the weakest bits, fewer flips first. A fade leaves several symbols weak at once, hence four
// of twenty: at most 12,390 checks of the CRC, a false frame once in 350,000 tries, and only on
// what already holds a frame's magic, version, length and type, which noise does once in 10^9
// tries. A frame may arrive with up to MAX_HEADER_ERRORS wrong bits in its magic and version,
// one wrong symbol's worth.
constexpr std::size_t LEAST_RELIABLE = 20;
constexpr int MAX_FLIPS = 4;
constexpr std::size_t MAX_HEADER_ERRORS = 2;
constexpr std::size_t MAX_FRAME = 526;
// Our own tone is also looked for moved by these offsets: a sender's radio tuned a little off
// moves the burst along the band, and the symbols' filter loses most of a burst more than a
// third of the symbol rate off (and cannot tell the phase's turn from one symbol to the next
// apart from one a whole turn more). Each look covers about 25 Hz either side of its offset.
constexpr double SHIFTS_HZ[] = {-90.0, -45.0, 45.0, 90.0};
// The analytic signal is made in blocks of this many samples by transform, each block overlapping
// its neighbours by the guard on either side so that the ends of the circular transform do not
// show.
// A burst whose carrier turns from symbol to symbol as one this far off the tone looked for
// (the looks above are 45 Hz apart) is read again moved onto it when its frame is not read:
// 10 Hz off, the symbols' filter loses 0.4 dB; 22 Hz off, 1.8 dB.
constexpr double RETUNE_FROM_HZ = 8.0;
constexpr std::size_t HILBERT_BLOCK = 16384;
constexpr std::size_t HILBERT_GUARD = 1024;
constexpr std::size_t MAX_PAYLOAD = 512;
// Symbols of audio before a preamble found that its demodulation is given.
constexpr std::size_t QUIET_BEFORE = 9;

bool acceptable(const std::optional<Frame>& f) {
    return f && f->size <= MAX_FRAME && f->type >= TYPE_TEXT && f->type <= TYPE_FINAL;
}

std::vector<float> lowpass_taps(int rate) {
    std::vector<float> taps(LOWPASS_TAPS);
    const double fc = LOWPASS_CUTOFF_HZ / rate;
    const double mid = (LOWPASS_TAPS - 1) / 2.0;
    double sum = 0.0;
    for (std::size_t i = 0; i < LOWPASS_TAPS; ++i) {
        const double x = static_cast<double>(i) - mid;
        const double sinc =
            x == 0.0 ? 2.0 * fc
                     : std::sin(2.0 * std::numbers::pi * fc * x) / (std::numbers::pi * x);
        const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (LOWPASS_TAPS - 1));
        taps[i] = static_cast<float>(sinc * hann);
        sum += sinc * hann;
    }
    for (auto& t : taps) t = static_cast<float>(t / sum);
    return taps;
}

}  // namespace

int heard_af_hz(int nominal_hz, double turn_per_symbol, double bit_rate) {
    constexpr double SHOWN_FROM_HZ = 2.0;
    const double off = turn_per_symbol / (2.0 * std::numbers::pi) * bit_rate;
    if (std::abs(off) < SHOWN_FROM_HZ) return nominal_hz;
    return static_cast<int>(std::lround(nominal_hz + off));
}

std::optional<std::size_t> cut_frame_bytes(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < FRAME_HEADER_BYTES) return std::nullopt;
    if (std::memcmp(bytes.data(), FRAME_MAGIC, 4) != 0 || bytes[4] != FRAME_VERSION)
        return std::nullopt;
    const std::size_t total =
        FRAME_OVERHEAD_BYTES + ((static_cast<std::size_t>(bytes[8]) << 8) | bytes[9]);
    if (total > MAX_FRAME || bytes.size() >= total) return std::nullopt;
    return total;
}

std::optional<Frame> repair_frame(const Demodulation& d) {
    const std::size_t bits = std::min(d.soft_bits.size(), d.bytes.size() * 8);
    if (bits < FRAME_OVERHEAD_BYTES * 8) return std::nullopt;
    // What came, and its first bytes again as the frame they describe.
    std::vector<std::uint8_t> all(d.bytes.begin(), d.bytes.begin() + bits / 8);
    std::size_t header_errors = 0;
    for (std::size_t i = 0; i < 5; ++i) {
        const std::uint8_t want = i < 4 ? static_cast<std::uint8_t>(FRAME_MAGIC[i]) : FRAME_VERSION;
        header_errors +=
            static_cast<std::size_t>(std::popcount(static_cast<unsigned>(all[i] ^ want)));
    }
    if (header_errors > MAX_HEADER_ERRORS) return std::nullopt;
    const std::size_t payload = (static_cast<std::size_t>(all[8]) << 8) | all[9];
    const bool length_fits = payload <= MAX_PAYLOAD && all.size() >= FRAME_OVERHEAD_BYTES + payload;
    const std::size_t declared_bits = (FRAME_OVERHEAD_BYTES + payload) * 8;
    if (header_errors == 0 && length_fits) {
        const std::vector<std::uint8_t> bytes(
            all.begin(), all.begin() + static_cast<std::ptrdiff_t>(FRAME_OVERHEAD_BYTES + payload));
        if (auto f = unpack_frame(bytes); acceptable(f)) return f;
    }
    // The bits the repair looks at: the frame's, as long as its length says. The length may
    // have come with a wrong bit itself, which cuts the frame short or asks for more than came:
    // a length bit that is among the frame's weakest when flipped is flipped first, and the frame
    // as long as that length then says is repaired the same way.
    struct Span {
        std::size_t bits = 0;
        std::optional<std::size_t> length_bit;  // flipped throughout
    };
    std::vector<Span> spans;
    if (length_fits) spans.push_back({declared_bits, std::nullopt});
    for (std::size_t bit = 8 * 8; bit < FRAME_HEADER_BYTES * 8; ++bit) {
        const std::size_t other = payload ^ (std::size_t{0x8000} >> (bit - 8 * 8));
        if (other > MAX_PAYLOAD || all.size() < FRAME_OVERHEAD_BYTES + other) continue;
        const std::size_t other_bits = (FRAME_OVERHEAD_BYTES + other) * 8;
        const float own = std::abs(d.soft_bits[bit]);
        std::size_t weaker = 0;
        for (std::size_t i = 0; i < other_bits; ++i)
            if (std::abs(d.soft_bits[i]) < own) ++weaker;
        if (weaker < LEAST_RELIABLE) spans.push_back({other_bits, bit});
    }

    // Repair by symbols where their reliabilities are known: flipping symbol j (j >= 1, the
    // reference being 0) flips bits j - 1 and j. Then by bits: the
    // phase of a deep fade may come back turned over, which inverts every symbol after it and
    // so flips the one bit where it turned.
    // The whole of what came is checked: a flipped length bit can only shrink what is there.
    auto flip_bit = [&](std::size_t bit) {
        if (bit < all.size() * 8) all[bit / 8] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8));
    };
    for (const Span& span : spans) {
        const std::size_t frame_bits = span.bits;
        const int flips = span.length_bit ? MAX_FLIPS - 1 : MAX_FLIPS;
        if (span.length_bit) {
            flip_bit(*span.length_bit);
            if (auto f = unpack_frame(all); acceptable(f)) return f;
        }
        const bool symbols_known = d.soft_symbols.size() > frame_bits;
        for (const bool by_symbol : {true, false}) {
            if (by_symbol && !symbols_known) continue;
            std::vector<std::size_t> weak;
            if (by_symbol) {
                for (std::size_t j = 1; j <= frame_bits; ++j) weak.push_back(j);
            } else {
                for (std::size_t i = 0; i < frame_bits; ++i)
                    if (i != span.length_bit) weak.push_back(i);
            }
            auto doubt = [&](std::size_t i) {
                return std::abs(by_symbol ? d.soft_symbols[i] : d.soft_bits[i]);
            };
            const std::size_t keep = std::min(LEAST_RELIABLE, weak.size());
            std::partial_sort(weak.begin(), weak.begin() + static_cast<std::ptrdiff_t>(keep),
                              weak.end(),
                              [&](std::size_t a, std::size_t b) { return doubt(a) < doubt(b); });
            weak.resize(keep);
            auto flip = [&](std::size_t i) {
                if (by_symbol) {
                    flip_bit(i - 1);
                    flip_bit(i);
                } else {
                    flip_bit(i);
                }
            };
            // Every combination of exactly count of the weak ones after index from, flipped in
            // place and flipped back; the first that makes a frame.
            std::optional<Frame> found;
            const auto combinations = [&](auto&& self, std::size_t from, int count) -> bool {
                if (count == 0) {
                    if (auto f = unpack_frame(all); acceptable(f)) {
                        found = std::move(f);
                        return true;
                    }
                    return false;
                }
                for (std::size_t a = from; a + static_cast<std::size_t>(count) <= keep; ++a) {
                    flip(weak[a]);
                    const bool done = self(self, a + 1, count - 1);
                    flip(weak[a]);
                    if (done) return true;
                }
                return false;
            };
            for (int count = 1; count <= flips; ++count)
                if (combinations(combinations, 0, count)) return found;
        }
        if (span.length_bit) flip_bit(*span.length_bit);
    }
    // Where a deep fade turned the phase faster than the reference could follow, each symbol
    // against its neighbour alone may read what the reference lost.
    if (d.differential_bits.size() == bits) {
        Demodulation plain;
        plain.soft_bits = d.differential_bits;
        plain.bytes.assign(bits / 8, 0);
        for (std::size_t i = 0; i < bits; ++i)
            if (plain.soft_bits[i] > 0.0f)
                plain.bytes[i / 8] |= static_cast<std::uint8_t>(0x80u >> (i % 8));
        return repair_frame(plain);
    }
    return std::nullopt;
}

DeepPass::DeepPass(int sample_rate_hz)
    : _sample_rate(sample_rate_hz),
      _own(sample_rate_hz, TX_POINTS, TX_CYCLES, TX_AMPLITUDE, "sin", TX_TAPER),
      _hilbert(HILBERT_BLOCK) {
    if (sample_rate_hz == WEB_RATE * WEB_DECIMATION) {
        _web.emplace(WEB_RATE, WEB_POINTS, WEB_CYCLES, 0.5f, "xpsk");
        _lowpass = lowpass_taps(sample_rate_hz);
    }
}

DeepPass::~DeepPass() = default;

// Every third sample after a low-pass, so that noise above 8 kHz does not fold into the tone's
// band; the first outputs samples of the result.
void DeepPass::_decimate(std::span<const float> samples, std::size_t outputs, std::size_t phase) {
    const std::size_t half = LOWPASS_TAPS / 2;
    _decimated.assign(outputs, 0.0f);
    for (std::size_t m = 0; m < outputs; ++m) {
        const std::size_t centre = m * WEB_DECIMATION + phase;
        float acc = 0.0f;
        if (centre >= half && centre + half < samples.size()) {
            // Four running sums side by side: this loop is most of the look at the 16 kHz
            // format.
            const float* x = samples.data() + (centre - half);
            const float* h = _lowpass.data();
            float a0 = 0.0f, a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
            std::size_t t = 0;
            for (; t + 4 <= LOWPASS_TAPS; t += 4) {
                a0 += h[t] * x[t];
                a1 += h[t + 1] * x[t + 1];
                a2 += h[t + 2] * x[t + 2];
                a3 += h[t + 3] * x[t + 3];
            }
            for (; t < LOWPASS_TAPS; ++t) a0 += h[t] * x[t];
            acc = (a0 + a1) + (a2 + a3);
        } else {
            for (std::size_t t = 0; t < LOWPASS_TAPS; ++t) {
                const std::size_t at = centre + t;
                if (at >= half && at - half < samples.size())
                    acc += _lowpass[t] * samples[at - half];
            }
        }
        _decimated[m] = acc;
    }
}

std::vector<DeepFrame> DeepPass::run(std::span<const float> samples, std::size_t search_samples,
                                     const DeepWanted& wanted, Tones tones) {
    std::vector<DeepFrame> out;
    _pending.clear();
    if (tones != Tones::web) {
        const int af = static_cast<int>(std::lround(static_cast<double>(_sample_rate) / TX_POINTS));
        _tone(_own, samples, samples, search_samples, af, 1, out, &_pending, wanted);
        // The same look at offsets, on the stretch that detection needs; a burst found there is
        // then moved down whole.
        const std::size_t symbol = static_cast<std::size_t>(_own.symbol_samples());
        const std::size_t look = std::min(samples.size(), search_samples + DETECT_SYMBOLS * symbol);
        _make_analytic(samples.first(look));
        for (const double shift : SHIFTS_HZ) {
            const auto moved = _shift_down(shift, look);
            if (!_own.demodulate(moved)) continue;
            // Something there: the whole audio moved, and looked at as at the tone's own.
            _make_analytic(samples);
            _tone(_own, _shift_down(shift, samples.size()), samples, search_samples,
                  af + static_cast<int>(shift), 1, out, &_pending, wanted, shift);
            _make_analytic(samples.first(look));
        }
        // A burst is often found at two offsets, even one a couple of symbol rates away (where
        // the turn from symbol to symbol looks small again): the look that heard it best wins.
        const auto keep_strongest = [symbol](auto& finds) {
            for (std::size_t i = 0; i < finds.size(); ++i) {
                for (std::size_t j = finds.size(); j-- > i + 1;) {
                    if (std::max(finds[i].start, finds[j].start) -
                            std::min(finds[i].start, finds[j].start) >=
                        symbol)
                        continue;
                    if (finds[j].strength_db > finds[i].strength_db) std::swap(finds[i], finds[j]);
                    finds.erase(finds.begin() + static_cast<std::ptrdiff_t>(j));
                }
            }
        };
        keep_strongest(out);
        keep_strongest(_pending);
    }
    if (_web && tones != Tones::own) {
        // Most of the time there is nothing: the filter runs first only over what detection
        // needs, and over the rest only when a preamble is there.
        const std::size_t outputs = samples.size() / WEB_DECIMATION;
        const std::size_t search = search_samples / WEB_DECIMATION;
        const std::size_t look =
            std::min(outputs, search + DETECT_SYMBOLS * WEB_POINTS * WEB_CYCLES);
        _decimate(samples, look);
        if (!_web->demodulate(_decimated)) return out;
        _decimate(samples, outputs);
        _tone(*_web, _decimated, samples, search, WEB_AF_HZ, WEB_DECIMATION, out, &_pending,
              wanted);
    }
    return out;
}

DeepFrame DeepPass::_found(const TbskPhy& phy, std::span<const float> samples,
                           std::span<const float> original, const Demodulation& d,
                           const Frame& frame, int af_hz, std::size_t scale, std::size_t offset) {
    const auto payload = pack_frame(frame.type, static_cast<std::uint32_t>(frame.seq), frame.text);
    auto snr = scale == 1 ? phy.snr_db(samples, d, payload)
                          : web_snr_db(original, d, offset * scale, scale, payload);
    // Too little of the burst to measure is not expected of a whole frame; its Eb/N0 from the
    // demodulator is the next best figure.
    const double bit_rate = static_cast<double>(_sample_rate) /
                            static_cast<double>(phy.symbol_samples() * static_cast<int>(scale));
    if (!snr) snr = snr_from_ebn0_db(static_cast<double>(d.ebn0_db), bit_rate);
    return DeepFrame{frame, heard_af_hz(af_hz, d.turn_per_symbol, bit_rate), *snr,
                     (offset + d.start_sample) * scale, d.ebn0_db};
}

void DeepPass::_analytic_of(std::span<const float> samples, std::vector<std::complex<float>>& out) {
    out.assign(samples.size(), {});
    const std::size_t keep = HILBERT_BLOCK - 2 * HILBERT_GUARD;
    const float scale = 1.0f / static_cast<float>(HILBERT_BLOCK);
    auto data = _hilbert.data();
    for (std::size_t at = 0; at < samples.size(); at += keep) {
        for (std::size_t i = 0; i < HILBERT_BLOCK; ++i) {
            const std::size_t t = at + i;
            data[i] = t >= HILBERT_GUARD && t - HILBERT_GUARD < samples.size()
                          ? std::complex<float>(samples[t - HILBERT_GUARD], 0.0f)
                          : std::complex<float>();
        }
        _hilbert.forward();
        // Positive frequencies twice, negative ones gone: the real part stays the signal.
        for (std::size_t k = 1; k < HILBERT_BLOCK; ++k)
            data[k] *= 2 * k < HILBERT_BLOCK ? 2.0f : 2 * k == HILBERT_BLOCK ? 1.0f : 0.0f;
        _hilbert.backward();
        for (std::size_t i = 0; i < keep && at + i < samples.size(); ++i)
            out[at + i] = data[HILBERT_GUARD + i] * scale;
    }
}

std::span<const float> DeepPass::_moved_down(const std::vector<std::complex<float>>& analytic,
                                             double hz, std::size_t count,
                                             std::vector<float>& out) {
    count = std::min(count, analytic.size());
    out.resize(count);
    const double step = -2.0 * std::numbers::pi * hz / _sample_rate;
    // A turning phasor, set exactly every block so that rounding does not build up.
    constexpr std::size_t EXACT_EVERY = 4096;
    std::complex<double> turn = 1.0;
    const std::complex<double> by = std::polar(1.0, step);
    for (std::size_t t = 0; t < count; ++t) {
        if (t % EXACT_EVERY == 0)
            turn = std::polar(
                1.0, std::remainder(step * static_cast<double>(t), 2.0 * std::numbers::pi));
        out[t] = static_cast<float>((std::complex<double>(analytic[t]) * turn).real());
        turn *= by;
    }
    return out;
}

std::optional<DeepFrame> DeepPass::_retuned(std::span<const float> samples, const Demodulation& d,
                                            int af_hz, const DeepWanted& wanted,
                                            std::size_t offset) {
    const double bit_rate = static_cast<double>(_sample_rate) / _own.symbol_samples();
    const double off = d.turn_per_symbol / (2.0 * std::numbers::pi) * bit_rate;
    if (std::abs(off) < RETUNE_FROM_HZ) return std::nullopt;
    _analytic_of(samples, _fine_analytic);
    const auto moved = _moved_down(_fine_analytic, off, samples.size(), _fine);
    const auto again = _own.demodulate(moved);
    if (!again || again->start_sample + _own.symbol_samples() / 2 < d.start_sample ||
        again->start_sample > d.start_sample + _own.symbol_samples() / 2)
        return std::nullopt;
    const auto frame = repair_frame(*again);
    if (!frame || (wanted && !wanted(*frame, offset + again->start_sample))) return std::nullopt;
    const int af = af_hz + static_cast<int>(std::lround(off));
    auto found = _found(_own, moved, samples, *again, *frame, af, 1, 0);
    found.start += offset;
    return found;
}

std::optional<DeepFrame> DeepPass::retry(std::span<const float> samples, bool web,
                                         const DeepWanted& wanted, double shift_hz) {
    if (web && !_web) return std::nullopt;
    TbskPhy& phy = web ? *_web : _own;
    const std::size_t scale = web ? WEB_DECIMATION : 1;
    if (web) _decimate(samples, samples.size() / WEB_DECIMATION);
    if (!web && shift_hz != 0.0) {
        _make_analytic(samples);
        _shift_down(shift_hz, samples.size());
    }
    const std::span<const float> audio = web               ? std::span<const float>(_decimated)
                                         : shift_hz != 0.0 ? std::span<const float>(_shifted)
                                                           : samples;
    const auto d = phy.demodulate(audio);
    if (!d) return std::nullopt;
    const auto frame = repair_frame(*d);
    const int af = web ? WEB_AF_HZ
                       : static_cast<int>(
                             std::lround(static_cast<double>(_sample_rate) / TX_POINTS + shift_hz));
    if (!frame) return web ? std::nullopt : _retuned(audio, *d, af, wanted, 0);
    if (wanted && !wanted(*frame, d->start_sample * scale)) return std::nullopt;
    return _found(phy, audio, samples, *d, *frame, af, scale, 0);
}

std::optional<double> DeepPass::web_snr_db(std::span<const float> samples,
                                           const Demodulation& burst, std::size_t first,
                                           std::size_t step,
                                           std::span<const std::uint8_t> payload) {
    if (_sample_rate != WEB_RATE * WEB_DECIMATION) return std::nullopt;
    if (!_web_at_input_rate) {
        // The tone made at 16 kHz and linearly interpolated at thirds of a sample, as the
        // receive templates have it; one symbol repeats, so the last sample leads to the first.
        const auto& tone = _web->tone();
        std::vector<float> up(tone.size() * WEB_DECIMATION);
        for (std::size_t m = 0; m < up.size(); ++m) {
            const std::size_t i = m / WEB_DECIMATION;
            const float next = tone[(i + 1) % tone.size()];
            const float frac = static_cast<float>(m % WEB_DECIMATION) / WEB_DECIMATION;
            up[m] = tone[i] + frac * (next - tone[i]);
        }
        _web_at_input_rate = std::make_unique<TbskDemodulator>(up);
    }
    Demodulation at_input_rate = burst;
    at_input_rate.start_sample = first + burst.start_sample * step;
    for (auto& p : at_input_rate.symbol_starts) p = first + p * step;
    return _web_at_input_rate->snr_2500_db(samples, at_input_rate, payload,
                                           static_cast<double>(_sample_rate));
}

// samples are at the tone's own rate, scale input samples each (3 for the 16 kHz format).
void DeepPass::_tone(TbskPhy& phy, std::span<const float> samples, std::span<const float> original,
                     std::size_t search_samples, int af_hz, std::size_t scale,
                     std::vector<DeepFrame>& out, std::vector<DeepPending>* pending,
                     const DeepWanted& wanted, double shift_hz) {
    const auto symbol = static_cast<std::size_t>(phy.symbol_samples());
    const std::size_t look = search_samples + DETECT_SYMBOLS * symbol;
    std::size_t from = 0;
    for (int tries = 0; tries < MAX_TRIES && from < search_samples; ++tries) {
        // Detection on the searched stretch (and what confirms a preamble), then the whole
        // demodulation from one symbol before what was found.
        const auto found =
            phy.demodulate(samples.subspan(from, std::min(look, samples.size()) - from));
        if (!found) return;
        const std::size_t start = from + found->start_sample;
        if (start >= search_samples) return;
        // From a little before what was found: the audio before a preamble helps tell it from
        // noise.
        const std::size_t begin = start > QUIET_BEFORE * symbol ? start - QUIET_BEFORE * symbol : 0;
        const auto audio = samples.subspan(begin);
        const auto full = phy.demodulate(audio);
        const std::size_t found_at = full ? begin + full->start_sample : 0;
        if (full && found_at + symbol / 2 >= start && found_at <= start + symbol / 2) {
            if (const auto frame = repair_frame(*full)) {
                if (!wanted || wanted(*frame, found_at * scale))
                    out.push_back(_found(phy, audio, original, *full, *frame, af_hz, scale, begin));
                from = begin + std::max(full->end_sample, full->start_sample + symbol);
                continue;
            }
            if (&phy == &_own) {
                if (auto again = _retuned(audio, *full, af_hz, wanted, begin)) {
                    out.push_back(std::move(*again));
                    from = begin + std::max(full->end_sample, full->start_sample + symbol);
                    continue;
                }
            }
            // Cut short by the end of the audio: worth another try when the rest has come.
            if (const auto total = cut_frame_bytes(full->bytes); total && pending) {
                const std::size_t ready = start + (KNOWN_SYMBOLS + 8 * *total + 1) * symbol;
                if (ready > samples.size())
                    pending->push_back(
                        {begin * scale, ready * scale, scale != 1, shift_hz, full->ebn0_db});
            }
        }
        from = start + symbol;
    }
}

}  // namespace modem
