#include "modem/burst_snr.h"

#include "modem/fft.h"
#include "modem/tbsk_demodulator.h"
#include "modem/tbsk_phy.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <numbers>
#include <utility>
#include <vector>

namespace modem {
namespace {

using cfloat = std::complex<float>;
using cdouble = std::complex<double>;

// S/N: the reference bandwidth, the band whose noise density is measured (where a receiver's
// audio passes noise), and the range reported.
constexpr double REFERENCE_BANDWIDTH_HZ = 2500.0;
constexpr double NOISE_LOW_HZ = 300.0;
constexpr double NOISE_HIGH_HZ = 2700.0;
constexpr double MIN_SNR_DB = -30.0;
constexpr double MAX_SNR_DB = 40.0;
// Welch segments of about a sixteenth of a second: bins of 16 to 31 Hz, and even a short burst
// gives a dozen segments to average.
constexpr double SEGMENT_SECONDS = 1.0 / 16.0;
constexpr std::size_t MIN_SEGMENT = 64;
// The fitted filter reaches this many samples either way (two thirds of a millisecond at 48 kHz),
// and is fitted on the first few seconds of a burst, which is plenty to average and keeps the
// cost of a long burst down.
constexpr std::size_t FIT_REACH = 32;
constexpr double FIT_SECONDS = 5.0;
// The rebuilt burst follows the sender's clock to 1/32 of a sample.
constexpr std::size_t SUBSAMPLE_PHASES = 16;
// The clock of an XPSK burst is found from runs of this many symbols, the first looked for this
// many samples either side of where the timing loop put it, the others around where the runs
// before them point.
constexpr std::size_t TIMING_RUN = 16;
constexpr int TIMING_REACH_FIRST = 8;
constexpr int TIMING_REACH = 3;
// Samples either side of a symbol boundary left out of the noise measurement.
constexpr std::size_t BOUNDARY_GATE = 2;

// Sum of a[i] b[i]: four running sums, which the processor can keep going side by side.
template <typename A>
double dot(const A* a, const double* b, std::size_t n) {
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        s0 += static_cast<double>(a[i]) * b[i];
        s1 += static_cast<double>(a[i + 1]) * b[i + 1];
        s2 += static_cast<double>(a[i + 2]) * b[i + 2];
        s3 += static_cast<double>(a[i + 3]) * b[i + 3];
    }
    for (; i < n; ++i) s0 += static_cast<double>(a[i]) * b[i];
    return (s0 + s1) + (s2 + s3);
}

// Taps h[0 ... 2 FIT_REACH] minimising the sum over t of (x[t] - sum over i of h[i] s[t + 2
// FIT_REACH
// - i])^2, where s holds FIT_REACH zeros before and after what is matched with x. The normal
// equations are solved with a little ridge, which keeps a narrow-band s (a sine tone) from
// making them singular.
std::vector<double> fit_filter(std::span<const double> s, std::span<const float> x) {
    const std::size_t taps = 2 * FIT_REACH + 1;
    const std::size_t len = x.size();
    // Autocorrelation of s by lag, and cross-correlation of x with s shifted by each tap.
    std::vector<double> auto_corr(taps, 0.0);
    for (std::size_t lag = 0; lag < taps; ++lag)
        auto_corr[lag] = dot(s.data() + lag, s.data(), s.size() - lag);
    std::vector<double> rhs(taps, 0.0);
    for (std::size_t i = 0; i < taps; ++i) rhs[i] = dot(x.data(), s.data() + (taps - 1 - i), len);
    std::vector<double> a(taps * taps);
    for (std::size_t i = 0; i < taps; ++i)
        for (std::size_t j = 0; j < taps; ++j) a[i * taps + j] = auto_corr[i > j ? i - j : j - i];
    const double ridge = 1e-9 * auto_corr[0] + 1e-300;
    for (std::size_t i = 0; i < taps; ++i) a[i * taps + i] += ridge;
    // Gaussian elimination with partial pivoting.
    for (std::size_t col = 0; col < taps; ++col) {
        std::size_t pivot = col;
        for (std::size_t r = col + 1; r < taps; ++r)
            if (std::abs(a[r * taps + col]) > std::abs(a[pivot * taps + col])) pivot = r;
        if (pivot != col) {
            for (std::size_t j = 0; j < taps; ++j)
                std::swap(a[col * taps + j], a[pivot * taps + j]);
            std::swap(rhs[col], rhs[pivot]);
        }
        const double p = a[col * taps + col];
        if (p == 0.0) continue;
        for (std::size_t r = col + 1; r < taps; ++r) {
            const double f = a[r * taps + col] / p;
            if (f == 0.0) continue;
            for (std::size_t j = col; j < taps; ++j) a[r * taps + j] -= f * a[col * taps + j];
            rhs[r] -= f * rhs[col];
        }
    }
    std::vector<double> h(taps, 0.0);
    for (std::size_t col = taps; col-- > 0;) {
        double v = rhs[col];
        for (std::size_t j = col + 1; j < taps; ++j) v -= a[col * taps + j] * h[j];
        const double p = a[col * taps + col];
        h[col] = p != 0.0 ? v / p : 0.0;
    }
    return h;
}

// The analytic tone moved on by each fraction of a sample (a turn of every bin's phase): the
// windows through which the audio is read on the sender's clock.
struct Waves {
    std::size_t n = 0;
    double tone_energy = 0.0;
    std::vector<std::vector<cdouble>> wave;  // SUBSAMPLE_PHASES of them
    std::vector<double> energy;              // of each
};

Waves subsample_waves(const SnrTone& t) {
    const std::size_t n = t.tone.size();
    Waves w{n, 0.0, std::vector<std::vector<cdouble>>(SUBSAMPLE_PHASES, std::vector<cdouble>(n)),
            std::vector<double>(SUBSAMPLE_PHASES, 0.0)};
    for (const float v : t.tone) w.tone_energy += static_cast<double>(v) * v;
    ComplexFft fft(n);
    for (std::size_t q = 0; q < SUBSAMPLE_PHASES; ++q) {
        auto data = fft.data();
        for (std::size_t m = 0; m < n; ++m)
            data[m] = cfloat(std::conj(cdouble(t.taps[m])) * w.tone_energy / t.weight[m]);
        fft.forward();
        const double delay = static_cast<double>(q) / static_cast<double>(SUBSAMPLE_PHASES);
        for (std::size_t k = 0; k < n; ++k) {
            const double f = 2 * k < n ? static_cast<double>(k)
                                       : static_cast<double>(k) - static_cast<double>(n);
            data[k] *=
                cfloat(std::polar(1.0 / static_cast<double>(n),
                                  -2.0 * std::numbers::pi * f * delay / static_cast<double>(n)));
        }
        fft.backward();
        for (std::size_t m = 0; m < n; ++m) {
            w.wave[q][m] = cdouble(data[m]);
            w.energy[q] += std::norm(w.wave[q][m]);
        }
    }
    return w;
}

// The filter output of a window beginning at a position given in samples and fractions of a
// sample; none when the window leaves the input.
std::optional<cdouble> output(const Waves& w, std::span<const float> samples, double at) {
    if (!(at >= 0.0)) return std::nullopt;
    auto whole = static_cast<std::size_t>(std::floor(at));
    auto phase = static_cast<std::size_t>(
        std::lround((at - std::floor(at)) * static_cast<double>(SUBSAMPLE_PHASES)));
    if (phase == SUBSAMPLE_PHASES) {
        ++whole;
        phase = 0;
    }
    if (whole + w.n > samples.size()) return std::nullopt;
    const float* x = samples.data() + whole;
    const auto& wave = w.wave[phase];
    cdouble z;
    for (std::size_t m = 0; m < w.n; ++m) z += static_cast<double>(x[m]) * std::conj(wave[m]);
    return 2.0 * z / w.energy[phase];
}

// The symbol clock, as a straight line: window k begins at k n + offset + drift k.
struct Clock {
    double offset = 0.0;
    double drift = 0.0;
};

// Least squares through (symbol, where its window begins); one point gives no drift.
Clock fit_line(const std::vector<std::pair<double, double>>& points) {
    if (points.size() < 2) return {points.back().second, 0.0};
    double mean_k = 0.0, mean_q = 0.0;
    for (const auto& [k, q] : points) {
        mean_k += k;
        mean_q += q;
    }
    mean_k /= static_cast<double>(points.size());
    mean_q /= static_cast<double>(points.size());
    double sxy = 0.0, sxx = 0.0;
    for (const auto& [k, q] : points) {
        sxy += (k - mean_k) * (q - mean_q);
        sxx += (k - mean_k) * (k - mean_k);
    }
    const double drift = sxx > 0.0 ? sxy / sxx : 0.0;
    return {mean_q - drift * mean_k, drift};
}

// The clock of the first count symbols, whose windows the demodulator began at found.
std::optional<Clock> symbol_clock(bool sharp, const Waves& w, std::span<const float> samples,
                                  std::span<const std::size_t> found, std::size_t count) {
    const std::size_t n = w.n;
    std::vector<std::pair<double, double>> points;
    if (sharp) {
        // An XPSK tone: its energy peaks within a sample of being in step, and a timing loop
        // that looks a sample either way falls behind a sender whose clock is a little off.
        // The line is fitted through the peaks of successive runs of symbols, each looked for
        // around where the runs before it point.
        auto energy = [&](std::size_t from, std::size_t to, double at_zero) {
            double e = 0.0;
            for (std::size_t k = from; k < to; ++k) {
                const auto z = output(w, samples, static_cast<double>(k * n) + at_zero);
                if (!z) return -1.0;
                e += std::norm(*z);
            }
            return e;
        };
        for (std::size_t from = 0; from < count; from += TIMING_RUN) {
            const std::size_t to = std::min(count, from + TIMING_RUN);
            double guess = static_cast<double>(found[from]) - static_cast<double>(from * n);
            int reach = TIMING_REACH_FIRST;
            if (!points.empty()) {
                const Clock so_far = fit_line(points);
                guess = so_far.offset + so_far.drift * static_cast<double>(from);
                reach = TIMING_REACH;
            }
            guess = std::round(guess);
            double best = guess;
            double best_energy = -1.0;
            for (int step = -reach; step <= reach; ++step) {
                const double e = energy(from, to, guess + step);
                if (e > best_energy) best_energy = e, best = guess + step;
            }
            const double whole = best;
            for (std::size_t q = 1; q < SUBSAMPLE_PHASES; ++q) {
                const double frac = static_cast<double>(q) / static_cast<double>(SUBSAMPLE_PHASES);
                for (const double at : {whole - 1.0 + frac, whole + frac - 0.0}) {
                    if (std::abs(at - whole) > 0.5) continue;
                    const double e = energy(from, to, at);
                    if (e > best_energy) best_energy = e, best = at;
                }
            }
            if (best_energy > 0.0)
                points.emplace_back(0.5 * static_cast<double>(from + to - 1), best);
        }
    } else {
        // A sine tone: the windows need only be near their place, since a window a little
        // off sees the same tone at another phase; the line keeps them one offset from the
        // audio for the filter below, where the timing loop steps back and forth by a sample.
        for (std::size_t k = 0; k < count; ++k)
            points.emplace_back(static_cast<double>(k),
                                static_cast<double>(found[k]) - static_cast<double>(k * n));
    }
    if (points.empty()) return std::nullopt;
    return fit_line(points);
}

// The symbols read in step with the clock.
struct Symbols {
    std::size_t count = 0;
    std::vector<int> signs;             // known polarity
    std::vector<cdouble> d;             // filter output turned by it: amplitude plus noise
    std::vector<std::size_t> starts;    // where each window begins, whole samples
    std::vector<std::size_t> phase_of;  // and the fraction of a sample, of SUBSAMPLE_PHASES
};

// Every symbol's filter output in step with the line, turned by the symbol's known polarity:
// what remains is the tone's complex amplitude plus noise. The first count symbols, fewer
// where the input ends; none when it ends within the known ones.
std::optional<Symbols> symbols_in_step(const Waves& w, std::span<const float> samples,
                                       const Clock& clock, std::span<const std::uint8_t> payload,
                                       std::size_t count) {
    Symbols s;
    s.signs.resize(count);
    s.d.resize(count);
    std::vector<double> position(count);
    int sign = +1;
    for (std::size_t k = 0; k < count; ++k) {
        if (k < KNOWN_SYMBOLS) {
            sign = known_sign(static_cast<int>(k));
        } else {
            const std::size_t bit = k - KNOWN_SYMBOLS;
            if (((payload[bit / 8] >> (7 - bit % 8)) & 1u) == 0) sign = -sign;  // 0 inverts
        }
        position[k] =
            static_cast<double>(k * w.n) + clock.offset + clock.drift * static_cast<double>(k);
        const auto z = output(w, samples, position[k]);
        if (!z) {
            if (k < KNOWN_SYMBOLS) return std::nullopt;
            count = k;
            break;
        }
        s.signs[k] = sign;
        s.d[k] = static_cast<double>(sign) * *z;
    }
    s.count = count;
    s.starts.resize(count);
    s.phase_of.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
        s.starts[k] = static_cast<std::size_t>(std::floor(position[k]));
        s.phase_of[k] = static_cast<std::size_t>(
            std::lround((position[k] - std::floor(position[k])) * SUBSAMPLE_PHASES));
        if (s.phase_of[k] == SUBSAMPLE_PHASES) {
            ++s.starts[k];
            s.phase_of[k] = 0;
        }
    }
    return s;
}

// Which ends of each symbol a shaping sender tapered: the burst's start, every change of
// polarity, and the end of the last data symbol, where the stop symbol follows. Bit 0: the
// start, bit 1: the end.
std::vector<std::uint8_t> tapered_ends(const Symbols& s, std::span<const std::uint8_t> payload) {
    const std::size_t data_end = KNOWN_SYMBOLS + 8 * payload.size();
    std::vector<std::uint8_t> tapered(s.count, 0);
    for (std::size_t k = 0; k < s.count; ++k) {
        int next = 0;
        if (k + 1 < s.count) {
            next = s.signs[k + 1];
        } else if (k + 1 < data_end) {
            const std::size_t bit = k + 1 - KNOWN_SYMBOLS;
            next = ((payload[bit / 8] >> (7 - bit % 8)) & 1u) ? s.signs[k] : -s.signs[k];
        }
        tapered[k] = static_cast<std::uint8_t>((k == 0 || s.signs[k - 1] != s.signs[k] ? 1 : 0) |
                                               (next != s.signs[k] ? 2 : 0));
    }
    return tapered;
}

// The taper's gain at sample m of a symbol tapered at the given ends.
double shape(std::uint8_t ends, double m, std::size_t n, std::size_t taper) {
    return ((ends & 1) ? taper_gain(m + 0.5, taper) : 1.0) *
           ((ends & 2) ? taper_gain(static_cast<double>(n) - 0.5 - m, taper) : 1.0);
}

// The burst rebuilt from samples [begin, end), with hard reversals or shaped ones, from the
// amplitude and phase around every symbol: the mean over REFERENCE_SPAN symbols on either side,
// which follows fading and a carrier a little off frequency. A carrier off frequency turns the
// phase within each symbol as well, by the advance from one symbol to the next; the filter
// output, an average over the symbol, holds the phase of its middle and a little less than the
// whole amplitude. With FIT_REACH zeros before and after, for the filter fitted to the audio.
std::vector<double> rebuild(const SnrTone& t, const Waves& w, const Symbols& s,
                            std::span<const std::uint8_t> tapered, std::size_t begin,
                            std::size_t end, bool shaped) {
    const std::size_t n = w.n;
    const std::size_t count = s.count;
    // The filter output of a tapered symbol falls short of its amplitude by the share of the
    // tone's energy that the taper takes away.
    double shortfall[4] = {1.0, 1.0, 1.0, 1.0};
    for (std::uint8_t ends = 1; ends < 4; ++ends) {
        double kept = 0.0;
        for (std::size_t m = 0; m < n; ++m)
            kept += static_cast<double>(t.tone[m]) * t.tone[m] *
                    shape(ends, static_cast<double>(m), n, t.taper);
        shortfall[ends] = kept / w.tone_energy;
    }
    std::vector<cdouble> prefix(count + 1);
    for (std::size_t k = 0; k < count; ++k)
        prefix[k + 1] = prefix[k] + s.d[k] / (shaped ? shortfall[tapered[k]] : 1.0);
    std::vector<cdouble> local(count);
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t lo = k > REFERENCE_SPAN ? k - REFERENCE_SPAN : 0;
        const std::size_t hi = std::min(count, k + REFERENCE_SPAN + 1);
        local[k] = (prefix[hi] - prefix[lo]) / static_cast<double>(hi - lo);
    }
    std::vector<double> rebuilt(end - begin + 2 * FIT_REACH, 0.0);
    for (std::size_t k = 0; k < count && s.starts[k] < end; ++k) {
        const std::size_t a = k > 0 ? k - 1 : 0;
        const std::size_t b = std::min(count - 1, k + 1);
        const double advance =
            b > a ? std::arg(local[b] * std::conj(local[a])) / static_cast<double>(b - a) : 0.0;
        const double half = 0.5 * advance;
        const double loss = std::abs(half) > 1e-9 ? std::sin(half) / half : 1.0;
        const std::size_t span = k + 1 < count ? s.starts[k + 1] - s.starts[k] : n;
        const double step_phase = advance / static_cast<double>(n);
        const cdouble step = std::polar(1.0, step_phase);
        cdouble turn = std::polar(1.0, -step_phase * 0.5 * static_cast<double>(n - 1));
        const cdouble c = static_cast<double>(s.signs[k]) * local[k] / loss;
        const auto& wave = w.wave[s.phase_of[k]];
        const std::uint8_t ends = shaped ? tapered[k] : 0;
        for (std::size_t m = 0; m < span && s.starts[k] + m < end; ++m) {
            double v = (c * wave[m % n] * turn).real();
            if (ends != 0) v *= shape(ends, static_cast<double>(m), n, t.taper);
            rebuilt[FIT_REACH + s.starts[k] + m - begin] = v;
            turn *= step;
        }
    }
    return rebuilt;
}

// Of the two rebuildings, the one closer to the audio x: whether this sender shaped its
// reversals shows in how closely either follows the audio around them; in noise the two hardly
// differ, and either does.
std::vector<double> closer_rebuilding(const SnrTone& t, const Waves& w, const Symbols& s,
                                      std::span<const std::uint8_t> tapered,
                                      std::span<const float> x, std::size_t begin) {
    const std::size_t end = begin + x.size();
    std::vector<double> hard = rebuild(t, w, s, tapered, begin, end, false);
    if (t.taper == 0) return hard;
    std::vector<double> shaped = rebuild(t, w, s, tapered, begin, end, true);
    double hard_error = 0.0, shaped_error = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double v = x[i];
        hard_error += (v - hard[FIT_REACH + i]) * (v - hard[FIT_REACH + i]);
        shaped_error += (v - shaped[FIT_REACH + i]) * (v - shaped[FIT_REACH + i]);
    }
    return shaped_error < hard_error ? shaped : hard;
}

// The burst as the audio x holds it and what is left of x without it.
struct Fit {
    double signal_power = 0.0;
    std::vector<float> residual;
    double kept = 1.0;  // share of the residual's samples that count as noise
};

// What the windows cannot show: the burst a fraction of a sample off the sample grid, or
// shaped by a transmitter's filter. A short filter fitted by least squares from the rebuilt
// burst to the audio takes both up; what it leaves is noise. Where one symbol gives way to the
// next, a sender that made its burst at another rate has blended the two over a sample or two,
// which no one symbol rebuilt can show: those few samples are left out of the noise, and the
// rest counts for the whole.
Fit fit_to_audio(std::span<const double> rebuilt, std::span<const float> x, const Symbols& s,
                 std::size_t begin) {
    const std::size_t length = x.size();
    const auto taps = fit_filter(rebuilt, x);
    std::vector<double> reversed(taps.rbegin(), taps.rend());
    Fit fit;
    fit.residual.resize(length);
    double signal_energy = 0.0;
    for (std::size_t t = 0; t < length; ++t) {
        const double y = dot(rebuilt.data() + t, reversed.data(), reversed.size());
        signal_energy += y * y;
        fit.residual[t] = static_cast<float>(static_cast<double>(x[t]) - y);
    }
    fit.signal_power = signal_energy / static_cast<double>(length);
    std::size_t gated = 0;
    for (std::size_t k = 1; k < s.count && s.starts[k] < begin + length; ++k) {
        const std::size_t at = s.starts[k] - begin;
        for (std::size_t t = at > BOUNDARY_GATE ? at - BOUNDARY_GATE : 0;
             t <= at + BOUNDARY_GATE && t < length; ++t) {
            if (fit.residual[t] != 0.0f) ++gated;
            fit.residual[t] = 0.0f;
        }
    }
    fit.kept = 1.0 - static_cast<double>(gated) / static_cast<double>(length);
    return fit;
}

// Noise density of the residual: Welch's averaged periodogram (Hann, half-overlapping
// segments), one-sided, the median of the bins in the band; kept is the share of its samples
// that hold noise. Absent when the residual is too short.
std::optional<double> noise_density(std::span<const float> residual, double kept,
                                    double sample_rate) {
    const std::size_t length = residual.size();
    const std::size_t segment = std::bit_floor(
        std::min<std::size_t>(length, static_cast<std::size_t>(sample_rate * SEGMENT_SECONDS)));
    if (segment < MIN_SEGMENT) return std::nullopt;
    std::vector<double> window(segment);
    double window_power = 0.0;
    for (std::size_t i = 0; i < segment; ++i) {
        window[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                         static_cast<double>(segment));
        window_power += window[i] * window[i];
    }
    RealFft& fft = thread_real_fft(segment);
    std::vector<double> power(segment / 2 + 1, 0.0);
    std::size_t segments = 0;
    for (std::size_t at = 0; at + segment <= length; at += segment / 2, ++segments) {
        auto in = fft.real();
        for (std::size_t i = 0; i < segment; ++i)
            in[i] = static_cast<float>(residual[at + i] * window[i]);
        fft.forward();
        const auto bins = fft.spectrum();
        for (std::size_t k = 0; k < power.size(); ++k) power[k] += std::norm(bins[k]);
    }
    const double bin_hz = sample_rate / static_cast<double>(segment);
    const auto lo = static_cast<std::size_t>(std::ceil(NOISE_LOW_HZ / bin_hz));
    const auto hi =
        std::min(power.size() - 2, static_cast<std::size_t>(std::floor(NOISE_HIGH_HZ / bin_hz)));
    if (segments == 0 || hi < lo) return std::nullopt;
    std::vector<double> band(power.begin() + static_cast<std::ptrdiff_t>(lo),
                             power.begin() + static_cast<std::ptrdiff_t>(hi) + 1);
    const auto middle = band.begin() + static_cast<std::ptrdiff_t>(band.size() / 2);
    std::nth_element(band.begin(), middle, band.end());
    return 2.0 * *middle / (static_cast<double>(segments) * sample_rate * window_power * kept);
}

}  // namespace

std::optional<double> measure_snr_2500_db(const SnrTone& tone, std::span<const float> samples,
                                          const Demodulation& burst,
                                          std::span<const std::uint8_t> payload,
                                          double sample_rate) {
    const std::size_t n = tone.tone.size();
    const auto& found = burst.symbol_starts;
    std::size_t count = std::min(found.size(), KNOWN_SYMBOLS + 8 * payload.size());
    while (count > 0 && found[count - 1] + n > samples.size()) --count;
    if (count < KNOWN_SYMBOLS) return std::nullopt;
    const auto fit_samples = static_cast<std::size_t>(sample_rate * FIT_SECONDS);
    while (count > KNOWN_SYMBOLS && found[count - 1] + n > found[0] + fit_samples) --count;

    const Waves waves = subsample_waves(tone);
    const auto clock = symbol_clock(tone.sharp, waves, samples, found, count);
    if (!clock) return std::nullopt;
    const auto symbols = symbols_in_step(waves, samples, *clock, payload, count);
    if (!symbols) return std::nullopt;
    const auto tapered = tapered_ends(*symbols, payload);

    const std::size_t begin = symbols->starts[0];
    const std::size_t end = std::min(symbols->starts[symbols->count - 1] + n, begin + fit_samples);
    const auto x = samples.subspan(begin, end - begin);
    const auto rebuilt = closer_rebuilding(tone, waves, *symbols, tapered, x, begin);
    const Fit fit = fit_to_audio(rebuilt, x, *symbols, begin);
    if (!(fit.signal_power > 0.0)) return MIN_SNR_DB;
    const auto density = noise_density(fit.residual, fit.kept, sample_rate);
    if (!density) return std::nullopt;
    if (!(*density > 0.0)) return MAX_SNR_DB;
    const double snr = 10.0 * std::log10(fit.signal_power / (*density * REFERENCE_BANDWIDTH_HZ));
    return std::clamp(snr, MIN_SNR_DB, MAX_SNR_DB);
}

double snr_from_ebn0_db(double ebn0_db, double bit_rate) {
    return std::clamp(ebn0_db + 10.0 * std::log10(bit_rate / REFERENCE_BANDWIDTH_HZ), MIN_SNR_DB,
                      MAX_SNR_DB);
}

}  // namespace modem
