#include "modem/tbsk_demodulator.h"

#include "modem/burst_snr.h"
#include "modem/frame.h"
#include "modem/tbsk_phy.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace modem {
namespace {

using cfloat = std::complex<float>;
using cdouble = std::complex<double>;

// A position is looked at closely when the products of neighbouring symbols follow the preamble
// this well. Its best alignment is a burst when the coherent match (squared) reaches
// PREAMBLE_SURE, or when it reaches PREAMBLE_LIKELY and the symbols that follow also line up with
// the preamble's phase: their in-phase energy must be DATA_CONFIRM times their quadrature energy
// over the first CONFIRM_SYMBOLS (noise gives about 1, a burst at the sensitivity limit about 10).
// Fifteen symbols alone cannot tell a weak burst from noise often enough: searching a few seconds
// of noise offers hundreds of thousands of alignments.
constexpr double PREAMBLE_CANDIDATE = 0.5;
constexpr double PREAMBLE_LIKELY = 0.65;
constexpr double PREAMBLE_SURE = 0.9;
constexpr double DATA_CONFIRM = 4.0;
constexpr std::size_t CONFIRM_SYMBOLS = 32;
constexpr double CONFIRM_AMPLITUDE = 2.0;
// A preamble in a fade is weaker than the symbols after it, but it still stands far above the
// noise that those symbols' quadrature part shows, which noise taken for a preamble cannot:
// its power must be PREAMBLE_CLEAR times that noise's.
constexpr double PREAMBLE_CLEAR = 16.0;
// In a fast fade the symbols after a preamble may be much stronger or much weaker than it, and
// the phase turns too fast for their quadrature part to show the noise alone. A preamble is then
// told from noise by the audio just before it: the filter's mean output power over its windows
// must be PREAMBLE_ABOVE times that over the QUIET_SYMBOLS windows before it (noise against noise
// gets there about once in 10^12 tries).
constexpr double PREAMBLE_ABOVE = 16.0;
constexpr std::size_t QUIET_SYMBOLS = 8;

// The burst ends when the evidence that the tone has gone (the log-likelihood ratio of noise
// alone against the burst's signal in noise, summed over the symbols since it last favoured the
// signal) reaches END_EVIDENCE. Noise alone builds up about the symbol S/N per symbol, so a
// burst near the sensitivity limit ends three or four symbols after its last one, a clean one at
// once; inside a burst that much evidence turns up by chance about once in 10^7 symbols. The
// symbol S/N used here is capped at MAX_SYMBOL_SNR: at higher levels a symbol counts as gone
// below about half the burst's amplitude. Of the symbols that built up the evidence, those at the
// end whose own evidence exceeds CLEARLY_ABSENT and half the symbol S/N are dropped.
constexpr double END_EVIDENCE = 16.0;
constexpr double CLEARLY_ABSENT = 2.0;
constexpr double MAX_SYMBOL_SNR = 1000.0;

// A fade looks like the end of a burst for as long as it lasts. A frame's header says how many
// symbols it has, so the burst is read on regardless of that evidence as far as a header reaches
// and, when what came is a frame's header (magic and version with at most HEADER_SLIPS wrong
// bits, a length it may have), to the frame's last symbol. What is not a frame ends where the
// evidence first said it did.
constexpr std::size_t HEADER_SYMBOLS = 8 * FRAME_HEADER_BYTES;
constexpr int HEADER_SLIPS = 2;
constexpr std::size_t MAX_HELD_PAYLOAD = 512;
// The length itself may have come with a wrong bit, as short as 16 bytes less: the burst is
// read on this many symbols further, which costs nothing but the search for the next burst
// starting a little later when it has not clearly ended.
constexpr std::size_t HELD_MARGIN_SYMBOLS = 8 * 16;

// The magic and version of a frame, as symbol polarities would give them: whether bits, one per
// symbol after the reference (a 1 keeps the polarity), begin a frame's header, and its length
// in symbols after the reference if so.
std::optional<std::size_t> header_symbols(std::span<const int> signs) {
    if (signs.size() < HEADER_SYMBOLS + 1) return std::nullopt;
    std::uint8_t header[FRAME_HEADER_BYTES] = {};
    for (std::size_t bit = 0; bit < HEADER_SYMBOLS; ++bit)
        if (signs[bit + 1] == signs[bit])
            header[bit / 8] |= static_cast<std::uint8_t>(0x80u >> (bit % 8));
    int wrong = 0;
    for (std::size_t i = 0; i < 5; ++i) {
        const std::uint8_t want = i < 4 ? FRAME_MAGIC[i] : FRAME_VERSION;
        wrong += std::popcount(static_cast<unsigned>(header[i] ^ want));
    }
    const std::size_t payload = (static_cast<std::size_t>(header[8]) << 8) | header[9];
    if (wrong > HEADER_SLIPS || payload > MAX_HELD_PAYLOAD) return std::nullopt;
    return 8 * (FRAME_OVERHEAD_BYTES + payload);
}

// log(I0(v)), the modified Bessel function of order 0, for v >= 0.
double log_bessel_i0(double v) {
    if (v < 500.0) return std::log(std::cyl_bessel_i(0.0, v));
    return v - 0.5 * std::log(2.0 * std::numbers::pi * v);
}

// Symbol windows whose filter output energy fixes the start of a burst.
constexpr std::size_t TIMING_SYMBOLS = 48;

// Largest sample shift between neighbouring symbols that the phase correction table covers.
constexpr int MAX_SHIFT = 8;

// The analytic signal of one period-n block: the tone plus j times its circular Hilbert
// transform. Correlating with its conjugate is the matched filter for the tone at any carrier
// phase.
std::vector<cdouble> analytic(std::span<const float> block) {
    const std::size_t n = block.size();
    ComplexFft fft(n);
    auto data = fft.data();
    for (std::size_t i = 0; i < n; ++i) data[i] = block[i];
    fft.forward();
    for (std::size_t k = 1; k < n; ++k) {
        if (2 * k < n)
            data[k] *= 2.0f;
        else if (2 * k > n)
            data[k] = 0.0f;
    }
    fft.backward();
    std::vector<cdouble> out(n);
    // The tone's own samples are exact; only the quadrature part needs the transform.
    for (std::size_t i = 0; i < n; ++i)
        out[i] = {static_cast<double>(block[i]), static_cast<double>(data[i].imag()) / n};
    return out;
}

// Matched filter taps h for block, each sample weighted (none: all 1): sum over m of block[m] *
// h[m] is exactly 1.
std::vector<cfloat> matched_taps(std::span<const float> block,
                                 std::span<const double> weight = {}) {
    const auto a = analytic(block);
    double energy = 0.0;
    for (std::size_t i = 0; i < block.size(); ++i)
        energy += static_cast<double>(block[i]) * block[i] * (weight.empty() ? 1.0 : weight[i]);
    if (!(energy > 0.0)) throw std::invalid_argument("tone has no energy");
    std::vector<cfloat> taps(a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        taps[i] = cfloat(std::conj(a[i]) * (weight.empty() ? 1.0 : weight[i]) / energy);
    return taps;
}

// The filter's weight across a symbol of a burst whose reversals are shaped over taper samples.
// Each end of a symbol is tapered or not depending on its neighbour, and about half of them
// are: weighting each end as the mean of the two cases loses a few hundredths of a dB on either
// kind of symbol and on unshaped bursts, where the full weight would lose a tenth on symbols
// shaped at both ends.
std::vector<double> symbol_weight(std::size_t n, std::size_t taper) {
    std::vector<double> weight(n, 1.0);
    for (std::size_t m = 0; m < taper && m < n / 2; ++m) {
        const double w = 0.5 * (1.0 + taper_gain(static_cast<double>(m) + 0.5, taper));
        weight[m] = w;
        weight[n - 1 - m] = w;
    }
    return weight;
}

}  // namespace

struct TbskDemodulator::State {
    State(std::span<const float> tone_samples, std::size_t taper_samples);

    // The filter output z[t] = sum over m of x[t + m] * h[m] for every t <= last; computed in
    // blocks by overlap-save as far as the search and the symbols need it.
    void begin(std::span<const float> samples);
    cfloat z(std::size_t t);
    cfloat stop_output(std::size_t t) const;  // the stop symbol's filter at t <= last
    void ensure(std::size_t t);

    struct Preamble {
        std::size_t start = 0;
        double quality = 0.0;    // coherent match, 0 ... 1
        double omega = 0.0;      // carrier phase advance per symbol, radians
        cdouble sum;             // sum of sign * y_k * exp(-j omega k) over the known symbols
        std::size_t resume = 0;  // where to search on if this is not a burst
    };
    struct Energies {
        double in_phase = 0.0;
        double quadrature = 0.0;
        std::size_t symbols = 0;
    };
    void ensure_products(std::size_t u);
    float differential_match(std::size_t t);
    Preamble coherent_match(std::size_t t, bool fine);
    std::optional<Preamble> find_preamble(std::size_t from);
    bool confirm(const Preamble& preamble);
    Preamble refine_start(const Preamble& preamble);
    Demodulation read_burst(const Preamble& preamble, std::size_t max_symbols = SIZE_MAX,
                            Energies* energies = nullptr);

    // What the first pass follows of a burst, symbol by symbol.
    struct Tracking {
        double omega = 0.0;       // carrier phase advance per symbol, radians
        double amplitude = 0.0;   // of a symbol in the filter output
        double noise = 0.0;       // variance of the in-phase noise
        double stop_noise = 0.0;  // the stop symbol's filter on symbols that are not the stop
        cdouble reference;        // phase reference at the last symbol, the way a + points
        double timing = 0.0;      // samples, added to the nominal symbol position
        double drift = 0.0;       // samples per symbol
        double turn_sum = 0.0;    // of omega over the symbols it followed
        std::size_t turned_symbols = 0;
    };
    // Where the first pass found the burst's end, and how much of it is a frame.
    struct Followed {
        std::size_t end = 0;            // first sample after the burst
        std::size_t frame_symbols = 0;  // known symbols and the frame's, as its header says
        bool gone = false;              // ended by the evidence that the tone has gone
        bool cut = false;               // the input ended inside the burst
    };
    Tracking learn_known(const Preamble& preamble);
    Followed follow(const Preamble& preamble, Tracking& track, std::size_t max_symbols,
                    Energies* energies);
    struct Symbol;
    void learn_symbol(Tracking& track, const Symbol& symbol, cdouble predicted, cdouble aligned,
                      double stop_abs);
    void drop_trailing_noise(const Tracking& track, const Followed& followed);
    void decide_again(const Tracking& track, Demodulation& result);

    std::size_t n = 0;
    std::vector<float> tone;
    std::size_t taper = 0;               // samples either side of a shaped reversal
    std::vector<double> weight;          // of the filter across a symbol
    std::vector<cfloat> taps;            // matched filter for the tone
    std::vector<cfloat> stop_taps;       // matched filter for the stop symbol
    cfloat rotation[2 * MAX_SHIFT + 1];  // phase of the filter output moved by -8 ... +8 samples
    int early_late = 1;                  // offset of the timing probes, samples
    bool sharp = false;         // an XPSK tone: its correlation peak is a sample or two wide
    double timing_slope = 0.0;  // mean change of the timing probe per sample of timing error
    std::size_t step = 1;       // search step, a fraction of the tone's correlation width

    std::size_t block = 0;  // FFT length
    ComplexFft fft;
    std::vector<cfloat> filter_spectrum;

    // The input and what has been computed of it. Only a window of positions [base, ...) is
    // kept, so that memory stays small however long the input is.
    std::span<const float> x;
    std::size_t total = 0;  // positions with a whole symbol window: last + 1, or 0
    std::size_t last = 0;   // largest such position
    std::size_t base = 0;   // first position kept
    std::size_t done = 0;   // z known for [base, done)
    std::size_t products_done = 0;
    std::vector<cfloat> out;       // z
    std::vector<cfloat> products;  // z[u + n] * conj(z[u]), up to products_done
    std::vector<float> powers;     // |z[u]|^2, up to products_done + n
    struct Symbol {
        std::size_t position = 0;  // where its window begins
        cdouble y;                 // filter output
        cdouble unit;              // first pass's phase reference (unit length)
        int sign = +1;             // first pass's decision
        float absence = 0.0f;      // evidence that the symbol holds noise alone
    };
    std::vector<Symbol> symbols;  // of the burst being read, known ones first
    void discard_before(std::size_t t);
    cfloat at(std::size_t t) const { return out[t - base]; }
};

TbskDemodulator::State::State(std::span<const float> tone_samples, std::size_t taper_samples)
    : n(tone_samples.size()),
      tone(tone_samples.begin(), tone_samples.end()),
      taper(taper_samples),
      weight(symbol_weight(tone_samples.size(), taper_samples)),
      block(std::max<std::size_t>(8192, std::bit_ceil(8 * tone_samples.size()))),
      fft(block) {
    if (n < 2) throw std::invalid_argument("tone too short");
    taps = matched_taps(tone, weight);
    std::vector<float> stop(n);
    for (std::size_t k = 0; k < n; ++k) stop[k] = (k % 2 ? -0.5f : 0.5f) * tone[k];
    stop_taps = matched_taps(stop);

    // Filter output when the window is d samples off a lone symbol (neighbours of either sign
    // equally likely), and for a circular shift (the phase it turns by).
    auto own_part = [&](long d) {
        cdouble own, other;
        for (std::size_t m = 0; m < n; ++m) {
            const long i = static_cast<long>(m) + d;
            const cdouble term =
                static_cast<double>(tone[(i % static_cast<long>(n) + n) % n]) * cdouble(taps[m]);
            if (i >= 0 && i < static_cast<long>(n))
                own += term;
            else
                other += term;
        }
        return std::pair{own, other};
    };
    for (int d = -MAX_SHIFT; d <= MAX_SHIFT; ++d) {
        const auto [own, other] = own_part(d);
        const cdouble circular = own + other;
        rotation[d + MAX_SHIFT] =
            std::abs(circular) > 1e-6 ? cfloat(circular / std::abs(circular)) : cfloat(1.0f);
    }
    auto mean_magnitude = [&](long d) {
        const auto [own, other] = own_part(d);
        return 0.5 * (std::abs(own + other) + std::abs(own - other));
    };
    // Width of the correlation peak: where the mean output falls to 90 %. A sine tone gives a
    // broad roof (only sign changes between symbols show the timing), an XPSK tone a sharp peak.
    long width = 1;
    while (width < static_cast<long>(n / 4) && mean_magnitude(width) > 0.9) ++width;
    early_late = static_cast<int>(std::max<long>(1, width / 2));
    sharp = 32 * static_cast<std::size_t>(width) < n;
    step = static_cast<std::size_t>(std::max<long>(1, width / 4));
    auto probe = [&](long e) {
        return mean_magnitude(e + early_late) - mean_magnitude(e - early_late);
    };
    timing_slope = (probe(1) - probe(-1)) / 2.0;

    // Overlap-save: transform of the analytic tone, conjugated for correlation, with the inverse
    // transform's 1/block folded in.
    const auto a = analytic(tone);
    double energy = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        energy += static_cast<double>(tone[i]) * tone[i] * weight[i];
    auto data = fft.data();
    std::fill(data.begin(), data.end(), cfloat{});
    for (std::size_t i = 0; i < n; ++i) data[i] = cfloat(a[i] * weight[i]);
    fft.forward();
    filter_spectrum.resize(block);
    const float scale = static_cast<float>(1.0 / (energy * static_cast<double>(block)));
    for (std::size_t k = 0; k < block; ++k) filter_spectrum[k] = std::conj(data[k]) * scale;
}

void TbskDemodulator::State::begin(std::span<const float> samples) {
    x = samples;
    done = 0;
    last = samples.size() >= n ? samples.size() - n : 0;
    // The buffers grow with what is looked at: a burst found early in a long input costs only
    // its own length.
    total = samples.size() >= n ? last + 1 : 0;
    base = 0;
    out.clear();
    products.clear();
    powers.clear();
    products_done = 0;
}

void TbskDemodulator::State::discard_before(std::size_t t) {
    // Moving the kept part to the front is cheap next to computing it, once enough is dropped.
    if (t <= base || t - base < 2 * block) return;
    const auto drop = [&](auto& v) {
        const std::size_t k = std::min(v.size(), t - base);
        v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k));
    };
    drop(out);
    drop(products);
    drop(powers);
    base = t;
    done = std::max(done, base);
    products_done = std::max(products_done, base);
}

void TbskDemodulator::State::ensure(std::size_t t) {
    const std::size_t valid = block - n + 1;
    auto data = fft.data();
    while (done <= t && done < total) {
        const std::size_t from = done;
        const std::size_t have = std::min(block, x.size() - from);
        for (std::size_t i = 0; i < have; ++i) data[i] = cfloat(x[from + i], 0.0f);
        std::fill(data.begin() + static_cast<std::ptrdiff_t>(have), data.end(), cfloat{});
        fft.forward();
        for (std::size_t k = 0; k < block; ++k) {
            const float ar = data[k].real(), ai = data[k].imag();
            const float br = filter_spectrum[k].real(), bi = filter_spectrum[k].imag();
            data[k] = {ar * br - ai * bi, ar * bi + ai * br};
        }
        fft.backward();
        const std::size_t count = std::min(valid, total - from);
        out.resize(from + count - base);
        std::copy_n(data.begin(), count, out.begin() + static_cast<std::ptrdiff_t>(from - base));
        done = from + count;
    }
}

cfloat TbskDemodulator::State::stop_output(std::size_t t) const {
    cfloat sum;
    for (std::size_t m = 0; m < n; ++m) sum += x[t + m] * stop_taps[m];
    return sum;
}

cfloat TbskDemodulator::State::z(std::size_t t) {
    if (t >= done) ensure(t);
    return at(t);
}

void TbskDemodulator::State::ensure_products(std::size_t u) {
    if (u < products_done) return;
    ensure(u + n);
    const std::size_t upto = std::min(u + 4096, done - n);  // a few thousand at a time
    const std::size_t powers_end = std::min(upto + n, done);
    products.resize(upto - base);
    powers.resize(powers_end - base);
    for (std::size_t i = products_done; i < upto; ++i) {
        // Written out: std::complex's operator* checks for infinities at every call.
        const cfloat a = at(i + n), b = at(i);
        products[i - base] = {a.real() * b.real() + a.imag() * b.imag(),
                              a.imag() * b.real() - a.real() * b.imag()};
        powers[i - base] = b.real() * b.real() + b.imag() * b.imag();
    }
    for (std::size_t i = upto; i < powers_end; ++i) powers[i - base] = std::norm(at(i));
    products_done = upto;
}

// How well the products of neighbouring symbols follow the preamble, 0 ... 1 (squared); unaffected
// by the carrier phase and by a steady phase advance per symbol (a small frequency offset).
float TbskDemodulator::State::differential_match(std::size_t t) {
    ensure_products(t + (KNOWN_SYMBOLS - 2) * n);
    float re = 0.0f, im = 0.0f, energy = 0.0f;
    for (int k = 1; k < KNOWN_SYMBOLS; ++k) {
        const cfloat& p = products[t + (k - 1) * n - base];
        if (known_sign(k) == known_sign(k - 1)) {
            re += p.real();
            im += p.imag();
        } else {
            re -= p.real();
            im -= p.imag();
        }
        energy += powers[t + k * n - base];
    }
    const float first = powers[t - base];
    const float final = powers[t + (KNOWN_SYMBOLS - 1) * n - base];
    const float norm = energy + 0.5f * (first - final);
    return norm > 0.0f ? (re * re + im * im) / (norm * norm) : 0.0f;
}

TbskDemodulator::State::Preamble TbskDemodulator::State::coherent_match(std::size_t t, bool fine) {
    ensure(t + (KNOWN_SYMBOLS - 1) * n);
    cfloat y[KNOWN_SYMBOLS];
    float energy = 0.0f;
    cfloat differential;
    for (int k = 0; k < KNOWN_SYMBOLS; ++k) {
        y[k] = known_sign(k) > 0 ? at(t + k * n) : -at(t + k * n);
        energy += std::norm(y[k]);
        if (k > 0) differential += y[k] * std::conj(y[k - 1]);
    }
    Preamble best{t, 0.0, 0.0, {}, 0};
    if (!(energy > 0.0f)) return best;
    // The phase advance per symbol from the neighbour products; when fine, also a small search
    // around it: that estimate is noisy at low signal levels, and the coherent sum is sensitive
    // to it.
    const double omega0 = std::arg(differential);
    for (double delta : {0.0, -0.06, 0.06, -0.12, 0.12}) {
        const double omega = omega0 + delta;
        const cfloat turn = cfloat(std::polar(1.0, -omega));
        cfloat phasor(1.0f, 0.0f);
        cfloat sum;
        for (int k = 0; k < KNOWN_SYMBOLS; ++k) {
            sum += y[k] * phasor;
            phasor *= turn;
        }
        const double quality = std::norm(sum) / (KNOWN_SYMBOLS * static_cast<double>(energy));
        if (quality > best.quality) best = {t, quality, omega, cdouble(sum), 0};
        if (!fine) break;
    }
    best.quality = std::sqrt(best.quality);
    return best;
}

std::optional<TbskDemodulator::State::Preamble> TbskDemodulator::State::find_preamble(
    std::size_t from) {
    const std::size_t span = (KNOWN_SYMBOLS - 1) * n;
    if (total == 0 || last < span) return std::nullopt;
    const std::size_t final_start = last - span;
    std::size_t t = from;
    while (t <= final_start) {
        // What came before a preamble is kept too: it tells the preamble from noise.
        discard_before(t > (QUIET_SYMBOLS + 1) * n ? t - (QUIET_SYMBOLS + 1) * n : 0);
        if (differential_match(t) < PREAMBLE_CANDIDATE * PREAMBLE_CANDIDATE) {
            t += step;
            continue;
        }
        // The first hit may be a side lobe a symbol or so early: the best alignment is looked
        // for over the next two symbols.
        const std::size_t region_end = std::min(final_start, t + 2 * n);
        Preamble best;
        for (std::size_t u = t; u <= region_end; u += step) {
            if (u != t && differential_match(u) < PREAMBLE_CANDIDATE * PREAMBLE_CANDIDATE) continue;
            const Preamble p = coherent_match(u, false);
            if (p.quality > best.quality) best = p;
        }
        const std::size_t lo = best.start > step ? best.start - step + 1 : 0;
        const std::size_t hi = std::min(final_start, best.start + step - 1);
        for (std::size_t u = lo; u <= hi; ++u) {
            const Preamble p = coherent_match(u, true);
            if (p.quality > best.quality) best = p;
        }
        best.resume = region_end + step;
        if (best.quality * best.quality >= PREAMBLE_LIKELY) return best;
        t = best.resume;
    }
    return std::nullopt;
}

// The preamble match is normalised by the energy it sees, so a window a little off, which only
// loses energy, matches almost as well; with a sine tone only the preamble's few sign changes
// show the timing at all, and in noise its best match can sit a sixth of a symbol off. The start
// is moved to where the filter output energy of the first TIMING_SYMBOLS windows peaks: the
// symbols after the preamble hold many more sign changes. An XPSK tone correlates only with
// itself in step, so a window half a symbol off still holds half of every symbol and matches
// the preamble as well as the right one does; its timing loop, which looks a sample or two
// either side, cannot pull such a window in. Its energy peaks sharply where the windows are in
// step, which is looked for over half a symbol either way; that step, or a whole symbol either
// side of it, is where the preamble matches best.
TbskDemodulator::State::Preamble TbskDemodulator::State::refine_start(const Preamble& preamble) {
    const std::size_t reach =
        sharp ? n / 2 : std::min<std::size_t>(4 * static_cast<std::size_t>(early_late) + 2, n / 4);
    const std::size_t start = preamble.start;
    const std::size_t lo = start >= base + reach ? start - reach : base;
    std::size_t slots = TIMING_SYMBOLS;
    while (slots > KNOWN_SYMBOLS && start + (slots - 1) * n + reach > last) --slots;
    const std::size_t hi = std::min(start + reach, last - (slots - 1) * n);
    if (hi <= lo) return preamble;
    ensure(hi + (slots - 1) * n);
    std::size_t best = start;
    double best_energy = -1.0;
    for (std::size_t t = lo; t <= hi; ++t) {
        double energy = 0.0;
        for (std::size_t k = 0; k < slots; ++k) energy += std::norm(at(t + k * n));
        if (energy > best_energy) {
            best_energy = energy;
            best = t;
        }
    }
    Preamble refined = coherent_match(best, true);
    if (sharp) {
        const std::size_t final_start = last - (KNOWN_SYMBOLS - 1) * n;
        for (const std::size_t t : {best >= base + n ? best - n : best, best + n}) {
            if (t == best || t > final_start) continue;
            const Preamble p = coherent_match(t, true);
            if (p.quality > refined.quality) refined = p;
        }
    }
    refined.resume = preamble.resume;
    // Moved onto something that no longer looks like a preamble (the energy of a burst that
    // follows noise, say): keep the search's own alignment.
    if (refined.quality < 0.9 * preamble.quality) return preamble;
    return refined;
}

bool TbskDemodulator::State::confirm(const Preamble& preamble) {
    if (preamble.quality * preamble.quality >= PREAMBLE_SURE) return true;
    if (preamble.start >= base + QUIET_SYMBOLS * n) {
        double before = 0.0, own = 0.0;
        for (std::size_t k = 1; k <= QUIET_SYMBOLS; ++k)
            before += std::norm(z(preamble.start - k * n));
        for (int k = 0; k < KNOWN_SYMBOLS; ++k) own += std::norm(z(preamble.start + k * n));
        if (own / KNOWN_SYMBOLS >= PREAMBLE_ABOVE * before / QUIET_SYMBOLS) return true;
    }
    Energies energies;
    read_burst(preamble, CONFIRM_SYMBOLS, &energies);
    if (energies.symbols == 0 || !(energies.in_phase > 0.0)) return false;
    // The symbols must also be about as strong as the preamble: noise that happens to look like
    // a preamble shortly before a real burst is followed by that burst's much stronger symbols.
    const double preamble_amplitude = std::abs(preamble.sum) / KNOWN_SYMBOLS;
    const double data_amplitude = std::sqrt(energies.in_phase / double(energies.symbols));
    const double noise = energies.quadrature / static_cast<double>(energies.symbols);
    return energies.in_phase >= DATA_CONFIRM * energies.quadrature &&
           (data_amplitude <= CONFIRM_AMPLITUDE * preamble_amplitude ||
            preamble_amplitude * preamble_amplitude >= PREAMBLE_CLEAR * noise);
}

Demodulation TbskDemodulator::State::read_burst(const Preamble& preamble, std::size_t max_symbols,
                                                Energies* energies) {
    Demodulation result;
    result.start_sample = preamble.start;
    result.quality = static_cast<float>(preamble.quality);

    Tracking track = learn_known(preamble);
    const Followed followed = follow(preamble, track, max_symbols, energies);
    result.cut = followed.cut;
    drop_trailing_noise(track, followed);
    decide_again(track, result);

    result.end_sample = std::max(followed.end, preamble.start);
    result.symbol_starts.reserve(symbols.size());
    for (const auto& s : symbols) result.symbol_starts.push_back(s.position);
    result.ebn0_db = static_cast<float>(
        10.0 * std::log10(std::max(track.amplitude * track.amplitude / (2.0 * track.noise), 1e-6)));
    // The phase advance as the loop followed it, averaged over the burst: its last value alone
    // carries the loop's own wander.
    const double turn = track.turned_symbols > 0
                            ? track.turn_sum / static_cast<double>(track.turned_symbols)
                            : track.omega;
    result.turn_per_symbol = static_cast<float>(std::remainder(turn, 2.0 * std::numbers::pi));
    return result;
}

// Amplitude, phase and noise from the known symbols, which start the burst's symbols.
TbskDemodulator::State::Tracking TbskDemodulator::State::learn_known(const Preamble& preamble) {
    Tracking track;
    track.omega = preamble.omega;
    const cdouble mean = preamble.sum / static_cast<double>(KNOWN_SYMBOLS);
    track.amplitude = std::abs(mean);
    symbols.clear();
    for (int k = 0; k < KNOWN_SYMBOLS; ++k) {
        const cdouble turn = std::polar(1.0, track.omega * k);
        const cdouble y(z(preamble.start + k * n));
        track.noise += std::norm(y - static_cast<double>(known_sign(k)) * mean * turn);
        symbols.push_back({preamble.start + k * n, y,
                           mean * turn / std::max(track.amplitude, 1e-30), known_sign(k), 0.0f});
    }
    track.noise = std::max(track.noise / (2.0 * (KNOWN_SYMBOLS - 1)),
                           1e-12 * track.amplitude * track.amplitude + 1e-30);
    // What the stop symbol's filter gives on symbols that are not the stop symbol: noise in the
    // stop symbol's band (which differs from the tone's), and a little of the data.
    for (int k = 0; k < KNOWN_SYMBOLS; ++k)
        track.stop_noise += std::norm(stop_output(preamble.start + k * n)) / KNOWN_SYMBOLS;
    // Phase reference at the reference symbol, pointing the way a + symbol points.
    track.reference = mean * std::polar(1.0, track.omega * (KNOWN_SYMBOLS - 1));
    return track;
}

// First pass: follow the burst symbol by symbol, deciding each against a phase reference built
// from the symbols before it, until the stop symbol, the evidence that the tone has gone, the
// end of the input or max_symbols.
TbskDemodulator::State::Followed TbskDemodulator::State::follow(const Preamble& preamble,
                                                                Tracking& track,
                                                                std::size_t max_symbols,
                                                                Energies* energies) {
    Followed followed;
    std::size_t previous_position = preamble.start + (KNOWN_SYMBOLS - 1) * n;
    followed.end = previous_position + n;
    double evidence_gone = 0.0;  // for the end of the burst
    // Symbols read whatever the evidence says: a header's worth until the header is known.
    std::size_t hold = energies ? 0 : KNOWN_SYMBOLS + HEADER_SYMBOLS;
    bool header_read = false;
    // Where the evidence first said the burst had ended: the symbols read by then, and its end.
    std::optional<std::pair<std::size_t, std::size_t>> first_gone;

    for (std::size_t k = KNOWN_SYMBOLS; k - KNOWN_SYMBOLS < max_symbols; ++k) {
        const double nominal = static_cast<double>(preamble.start + k * n) + track.timing;
        if (nominal < 0.0) break;
        const auto position = static_cast<std::size_t>(std::llround(nominal));
        if (position > last) {  // the input ends inside this symbol
            followed.cut = true;
            break;
        }
        if (!energies) discard_before(position > n ? position - n : 0);  // no way back
        const int shift = std::clamp(
            static_cast<int>(static_cast<long long>(position) -
                             static_cast<long long>(previous_position) - static_cast<long long>(n)),
            -MAX_SHIFT, MAX_SHIFT);
        const cdouble predicted =
            track.reference * std::polar(1.0, track.omega) * cdouble(rotation[shift + MAX_SHIFT]);
        const cdouble unit = predicted / std::max(std::abs(predicted), 1e-30);
        const cdouble y(z(position));
        const cdouble aligned = y * std::conj(unit);
        const double in_phase = aligned.real();
        if (energies) {
            energies->in_phase += in_phase * in_phase;
            energies->quadrature += aligned.imag() * aligned.imag();
            ++energies->symbols;
        }

        // The stop symbol: the stop waveform at about half the burst's amplitude, far above the
        // noise, where the tone has gone. Its quarter energy drowns in wideband noise long before
        // the data does, so in noise the burst ends by its energy instead.
        const double stop_abs = std::abs(stop_output(position));
        if (stop_abs > 0.5 * track.amplitude && stop_abs * stop_abs > 25.0 * track.stop_noise &&
            std::abs(y) < 0.5 * stop_abs) {
            followed.end = position;
            break;
        }

        const int sign = in_phase >= 0.0 ? +1 : -1;
        previous_position = position;

        // Signal gone? Judged on the magnitude, which a momentary slip of the phase reference
        // leaves alone.
        const double amplitude = track.amplitude;
        const double total_noise =
            std::max(2.0 * track.noise, amplitude * amplitude / MAX_SYMBOL_SNR);
        const double symbol_snr = amplitude * amplitude / total_noise;
        const double absent =
            symbol_snr - log_bessel_i0(2.0 * amplitude * std::abs(y) / total_noise);
        symbols.push_back({position, y, unit, sign, static_cast<float>(absent)});
        evidence_gone = std::max(0.0, evidence_gone + absent);
        if (!header_read && symbols.size() == KNOWN_SYMBOLS + HEADER_SYMBOLS) {
            header_read = true;
            std::vector<int> signs;
            for (std::size_t j = KNOWN_SYMBOLS - 1; j < symbols.size(); ++j)
                signs.push_back(symbols[j].sign);
            const auto frame = header_symbols(signs);
            followed.frame_symbols = frame ? KNOWN_SYMBOLS + *frame : 0;
            hold = frame ? followed.frame_symbols + HELD_MARGIN_SYMBOLS : 0;
            if (!frame && first_gone) {
                // No frame: the burst ended where the evidence first said so.
                symbols.resize(first_gone->first);
                followed.end = first_gone->second;
                followed.gone = true;
                break;
            }
        }
        const bool holding = symbols.size() < hold;
        if (evidence_gone >= END_EVIDENCE) {
            if (!first_gone) first_gone = {symbols.size(), followed.end};
            if (!holding) {
                followed.gone = true;
                break;
            }
            // A fade inside a frame: ready to follow the signal the moment it comes back.
            evidence_gone = END_EVIDENCE;
        }
        if (evidence_gone > 0.25 * END_EVIDENCE && !holding) {
            track.reference = predicted;  // learn nothing from what may be noise
            track.timing += track.drift;
            continue;
        }
        if (absent <= 0.0) followed.end = position + n;
        learn_symbol(track, symbols.back(), predicted, aligned, stop_abs);
    }
    if (!followed.gone && first_gone && !header_read) {
        // The input or the search ended before a header's worth: no frame to hold for.
        symbols.resize(first_gone->first);
        followed.end = first_gone->second;
        followed.gone = true;
        followed.frame_symbols = 0;
        followed.cut = false;
    }
    return followed;
}

// Follow the signal after a decided symbol: phase reference (a short memory of the decided
// symbols), phase advance per symbol, amplitude and noise (the quadrature part holds noise
// only), and the symbol timing.
void TbskDemodulator::State::learn_symbol(Tracking& track, const Symbol& symbol, cdouble predicted,
                                          cdouble aligned, double stop_abs) {
    const cdouble decided = symbol.y * static_cast<double>(symbol.sign);
    track.reference = 0.7 * predicted + 0.3 * decided;
    // A faded symbol says little about the phase advance.
    const double trust = std::min(1.0, std::norm(decided) / (track.amplitude * track.amplitude));
    track.omega += 0.02 * trust * std::arg(decided * std::conj(predicted));
    track.turn_sum += track.omega;
    ++track.turned_symbols;
    track.amplitude = 0.98 * track.amplitude + 0.02 * std::abs(aligned.real());
    track.stop_noise = 0.98 * track.stop_noise + 0.02 * stop_abs * stop_abs;
    track.noise = 0.98 * track.noise + 0.02 * aligned.imag() * aligned.imag();

    // Symbol timing: compare the filter output a little early and a little late.
    const std::size_t position = symbol.position;
    if (position >= static_cast<std::size_t>(early_late) && position + early_late <= last &&
        timing_slope != 0.0) {
        const double probe =
            (std::abs(z(position + early_late)) - std::abs(z(position - early_late))) /
            track.amplitude;
        const double error =
            std::clamp(probe / timing_slope, -double(early_late), double(early_late));
        const double max_drift = 0.002 * static_cast<double>(n);
        track.drift = std::clamp(track.drift - 0.002 * error, -max_drift, max_drift);
        track.timing += track.drift - 0.05 * error;
    } else {
        track.timing += track.drift;
    }
}

// The symbols at the end that clearly hold noise alone came after the burst. Symbols that may be
// either are kept: a frame knows its own length, and bits after it do no harm, but a missing
// last bit loses the frame.
void TbskDemodulator::State::drop_trailing_noise(const Tracking& track, const Followed& followed) {
    if (!followed.gone) return;
    const double snr = track.amplitude * track.amplitude / std::max(2.0 * track.noise, 1e-30);
    const double clearly = std::max(CLEARLY_ABSENT, 0.5 * std::min(snr, MAX_SYMBOL_SNR));
    while (symbols.size() > std::max<std::size_t>(KNOWN_SYMBOLS, followed.frame_symbols) &&
           symbols.back().absence > clearly)
        symbols.pop_back();
}

// Second pass: decide every symbol again against a phase reference averaged over the decided
// symbols on both sides of it, which carries far less noise than one built from the past alone.
// Each symbol is first turned by the first pass's phase, so the average only has to absorb what
// that phase missed.
void TbskDemodulator::State::decide_again(const Tracking& track, Demodulation& result) {
    const std::size_t count = symbols.size();
    const std::size_t bits = (count - KNOWN_SYMBOLS) / 8 * 8;
    result.soft_bits.resize(bits);
    result.soft_symbols.resize(bits + 1);
    result.differential_bits.resize(bits);
    result.bytes.assign(bits / 8, 0);
    cdouble window;  // sum of sign * y * conj(unit) over the symbols around i
    auto term = [&](std::size_t j) {
        return static_cast<double>(symbols[j].sign) * symbols[j].y * std::conj(symbols[j].unit);
    };
    std::size_t lo = 0, hi = 0;  // window = [lo, hi)
    double previous_llr = 0.0;
    for (std::size_t i = KNOWN_SYMBOLS - 1; i < KNOWN_SYMBOLS + bits; ++i) {
        const std::size_t want_lo = i > REFERENCE_SPAN ? i - REFERENCE_SPAN : 0;
        const std::size_t want_hi = std::min(count, i + REFERENCE_SPAN + 1);
        while (hi < want_hi) window += term(hi++);
        while (lo < want_lo) window -= term(lo++);
        const cdouble around = window - term(i);
        const double around_abs = std::abs(around);
        const cdouble own = symbols[i].y * std::conj(symbols[i].unit);
        const double in_phase =
            around_abs > 0.0 ? (own * std::conj(around)).real() / around_abs : own.real();
        // Of the symbol being +, with the amplitude the symbols around it have: a faded
        // symbol is as unreliable as it is weak, however strong the burst is elsewhere.
        const std::size_t around_count = hi - lo - 1;
        const double local =
            around_count > 0 ? around_abs / static_cast<double>(around_count) : track.amplitude;
        const double llr = 2.0 * local * in_phase / track.noise;
        result.soft_symbols[i - (KNOWN_SYMBOLS - 1)] = static_cast<float>(llr);
        if (i >= KNOWN_SYMBOLS) {
            // A 1 keeps the polarity: the bit is the product of two symbol decisions, and is
            // no surer than the less sure of them. The reference symbol's polarity is known.
            const std::size_t bit = i - KNOWN_SYMBOLS;
            const double same = i == KNOWN_SYMBOLS
                                    ? llr
                                    : std::copysign(std::min(std::abs(llr), std::abs(previous_llr)),
                                                    llr * previous_llr);
            result.soft_bits[bit] = static_cast<float>(same);
            const cdouble before = symbols[i - 1].y * std::conj(symbols[i - 1].unit);
            result.differential_bits[bit] =
                static_cast<float>((own * std::conj(before)).real() / track.noise);
            if (same > 0.0) result.bytes[bit / 8] |= static_cast<std::uint8_t>(0x80u >> (bit % 8));
        }
        previous_llr = llr;
    }
}

TbskDemodulator::TbskDemodulator(std::span<const float> tone, std::size_t taper)
    : _state(std::make_unique<State>(tone, taper)) {}
TbskDemodulator::~TbskDemodulator() = default;
TbskDemodulator::TbskDemodulator(TbskDemodulator&&) noexcept = default;
TbskDemodulator& TbskDemodulator::operator=(TbskDemodulator&&) noexcept = default;

std::size_t TbskDemodulator::symbol_samples() const {
    return _state->n;
}

std::optional<Demodulation> TbskDemodulator::demodulate(std::span<const float> samples) {
    State& s = *_state;
    s.begin(samples);
    std::optional<Demodulation> result;
    for (auto preamble = s.find_preamble(0); preamble;
         preamble = s.find_preamble(preamble->resume)) {
        const auto refined = s.refine_start(*preamble);
        if (s.confirm(refined)) {
            result = s.read_burst(refined);
            break;
        }
    }
    s.x = {};
    return result;
}

std::optional<double> TbskDemodulator::snr_2500_db(std::span<const float> samples,
                                                   const Demodulation& burst,
                                                   std::span<const std::uint8_t> payload,
                                                   double sample_rate) const {
    const State& s = *_state;
    return measure_snr_2500_db({s.tone, s.taps, s.weight, s.taper, s.sharp}, samples, burst,
                               payload, sample_rate);
}

}  // namespace modem
