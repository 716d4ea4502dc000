#include "modem/rx_search.h"

#include "modem/tbsk_phy.h"
#include "modem/tone_profiles.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define MORIVANE_RX_SSE2 1
#else
#define MORIVANE_RX_SSE2 0
#endif

namespace modem {
namespace {

constexpr int LEGACY_CYCLES = 10;
constexpr std::size_t WEB_TEMPLATE_SAMPLES = 3600;
constexpr float ENERGY_FLOOR_F = 1e-9f;
constexpr float INV_ENERGY_FLOOR = 1e9f;
// Overlap-save block sizes: about three template lengths keeps the wasted overlap small while
// the transforms stay short enough to live in cache.
constexpr std::size_t MIN_BLOCK = 16384;
constexpr std::size_t BLOCK_PER_TEMPLATE = 3;

std::size_t next_pow2(std::size_t n) {
    std::size_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

std::vector<float> head(std::vector<float> burst, std::size_t n) {
    if (burst.size() > n) burst.resize(n);
    return burst;
}

int rounded(double v) {
    return static_cast<int>(std::lround(v));
}

constexpr std::size_t RUN = 1024;

// Squared coherence of one lag. Exactly, corr^2 <= energy x template energy; the bound keeps
// rounding in the transform from making near-silent stretches look like a match.
inline float coherence2(float corr, float energy, float template_energy) {
    const float bound = std::min(1.0f, std::max(energy, 0.0f) * INV_ENERGY_FLOOR);
    const float c2 = corr * corr / (std::max(energy, ENERGY_FLOOR_F) * template_energy);
    return std::min(c2, bound);
}

// Squared coherence of count lags. prefix: running energy of the window from the first lag;
// corr: the correlation at those lags. This loop is most of a search, hence the vector form.
void coherence_run(const double* prefix, std::size_t len, const float* corr, float template_energy,
                   std::size_t count, float* out) {
    std::size_t k = 0;
#if MORIVANE_RX_SSE2
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 inv_floor = _mm_set1_ps(INV_ENERGY_FLOOR);
    const __m128 floor = _mm_set1_ps(ENERGY_FLOOR_F);
    const __m128 te = _mm_set1_ps(template_energy);
    for (; k + 4 <= count; k += 4) {
        const __m128d e01 = _mm_sub_pd(_mm_loadu_pd(prefix + len + k), _mm_loadu_pd(prefix + k));
        const __m128d e23 =
            _mm_sub_pd(_mm_loadu_pd(prefix + len + k + 2), _mm_loadu_pd(prefix + k + 2));
        const __m128 e = _mm_movelh_ps(_mm_cvtpd_ps(e01), _mm_cvtpd_ps(e23));
        const __m128 bound = _mm_min_ps(one, _mm_mul_ps(_mm_max_ps(e, zero), inv_floor));
        const __m128 c = _mm_loadu_ps(corr + k);
        const __m128 c2 = _mm_div_ps(_mm_mul_ps(c, c), _mm_mul_ps(_mm_max_ps(e, floor), te));
        _mm_storeu_ps(out + k, _mm_min_ps(c2, bound));
    }
#endif
    for (; k < count; ++k)
        out[k] =
            coherence2(corr[k], static_cast<float>(prefix[len + k] - prefix[k]), template_energy);
}

// out = a x b, bin by bin. Spelled out: std::complex's operator* checks for infinities at
// every bin, and this loop is a third of a search.
void multiply(const std::complex<float>* a, const std::complex<float>* b, std::complex<float>* out,
              std::size_t n) {
    std::size_t k = 0;
#if MORIVANE_RX_SSE2
    const __m128 sign = _mm_set_ps(1.0f, -1.0f, 1.0f, -1.0f);  // real parts subtract
    for (; k + 2 <= n; k += 2) {
        const __m128 x = _mm_loadu_ps(reinterpret_cast<const float*>(a + k));
        const __m128 y = _mm_loadu_ps(reinterpret_cast<const float*>(b + k));
        const __m128 xr = _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 2, 0, 0));
        const __m128 xi = _mm_shuffle_ps(x, x, _MM_SHUFFLE(3, 3, 1, 1));
        const __m128 ys = _mm_shuffle_ps(y, y, _MM_SHUFFLE(2, 3, 0, 1));
        const __m128 r = _mm_add_ps(_mm_mul_ps(xr, y), _mm_mul_ps(_mm_mul_ps(xi, ys), sign));
        _mm_storeu_ps(reinterpret_cast<float*>(out + k), r);
    }
#endif
    for (; k < n; ++k) {
        const float ar = a[k].real(), ai = a[k].imag(), br = b[k].real(), bi = b[k].imag();
        out[k] = {ar * br - ai * bi, ar * bi + ai * br};
    }
}

float maximum(const float* v, std::size_t n) {
    float best = v[0];
    std::size_t k = 0;
#if MORIVANE_RX_SSE2
    if (n >= 4) {
        __m128 m = _mm_loadu_ps(v);
        for (k = 4; k + 4 <= n; k += 4) m = _mm_max_ps(m, _mm_loadu_ps(v + k));
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, m);
        best = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
    }
#endif
    for (; k < n; ++k) best = std::max(best, v[k]);
    return best;
}

}  // namespace

std::size_t longest_template_samples(int sample_rate_hz) {
    return static_cast<std::size_t>(rounded(sample_rate_hz / 300.0)) * LEGACY_CYCLES *
           TEMPLATE_SYMBOLS;
}

std::vector<RxTemplate> build_templates(int sample_rate_hz) {
    std::vector<RxTemplate> out;
    const double rate = sample_rate_hz;
    for (int p = rounded(rate / 2700.0); p <= rounded(rate / 300.0); ++p) {
        const TbskPhy phy(rate, p, LEGACY_CYCLES, 0.5f, "xpsk");
        out.push_back({p, LEGACY_CYCLES, "xpsk",
                       head(phy.modulate({}),
                            static_cast<std::size_t>(p) * LEGACY_CYCLES * TEMPLATE_SYMBOLS)});
    }
    {
        // Shaped, as we send it; a burst with hard reversals still matches it to 0.99.
        const TbskPhy phy(rate, TX_POINTS, TX_CYCLES, 0.5f, "sin", TX_TAPER);
        out.push_back({TX_POINTS, TX_CYCLES, "sin",
                       head(phy.modulate({}),
                            static_cast<std::size_t>(TX_POINTS) * TX_CYCLES * TEMPLATE_SYMBOLS)});
    }
    if (sample_rate_hz == 48000) {
        // The 16 kHz format at 48 kHz: the burst linearly interpolated at thirds of a sample,
        // positions past the last sample holding its value.
        const TbskPhy phy(WEB_RATE, WEB_POINTS, WEB_CYCLES, 0.5f, "xpsk");
        const std::vector<float> burst = phy.modulate({});
        std::vector<float> up(WEB_TEMPLATE_SAMPLES);
        for (std::size_t m = 0; m < up.size(); ++m) {
            const std::size_t i = m / WEB_DECIMATION;
            const double frac = static_cast<double>(m % WEB_DECIMATION) / WEB_DECIMATION;
            if (i + 1 >= burst.size()) {
                up[m] = burst.empty() ? 0.0f : burst.back();
            } else {
                up[m] = static_cast<float>(burst[i] + frac * (burst[i + 1] - burst[i]));
            }
        }
        out.push_back({WEB_POINTS * WEB_DECIMATION, WEB_CYCLES, "web", std::move(up)});
    }
    return out;
}

// Templates sharing one block size: the window is cut into blocks once per search, and each
// template's kept spectrum turns a block into one stretch of lags.
struct TemplateSearch::Group {
    explicit Group(std::size_t n) : fft(n) {}
    RealFft fft;
    std::vector<std::size_t> members;                       // template indices
    std::vector<std::vector<std::complex<float>>> spectra;  // per member, conjugated
    std::size_t longest = 0;
    std::size_t hop = 0;                                   // lags per block
    std::vector<std::vector<std::complex<float>>> blocks;  // window block spectra
    bool prepared = false;
};

TemplateSearch::TemplateSearch(std::vector<RxTemplate> templates)
    : _templates(std::move(templates)) {
    for (std::size_t i = 0; i < _templates.size(); ++i) {
        const auto& t = _templates[i];
        double e = 0.0;
        for (const float s : t.samples) e += static_cast<double>(s) * s;
        _template_energy.push_back(e);
        if (t.samples.empty()) continue;
        const std::size_t n = std::max(MIN_BLOCK, next_pow2(BLOCK_PER_TEMPLATE * t.samples.size()));
        auto it = std::find_if(_groups.begin(), _groups.end(),
                               [n](const auto& g) { return g->fft.size() == n; });
        if (it == _groups.end()) {
            _groups.push_back(std::make_unique<Group>(n));
            it = std::prev(_groups.end());
        }
        (*it)->members.push_back(i);
        (*it)->longest = std::max((*it)->longest, t.samples.size());
    }
}

TemplateSearch::~TemplateSearch() = default;

void TemplateSearch::_prepare(Group& group) {
    const std::size_t n = group.fft.size();
    group.hop = n - group.longest + 1;
    for (const std::size_t i : group.members) {
        const auto spectrum = group.fft.forward(_templates[i].samples);
        std::vector<std::complex<float>> conj(spectrum.size());
        // The 1/n of the inverse transform is folded in here once.
        const float scale = 1.0f / static_cast<float>(n);
        for (std::size_t k = 0; k < spectrum.size(); ++k) conj[k] = std::conj(spectrum[k]) * scale;
        group.spectra.push_back(std::move(conj));
    }
    group.prepared = true;
}

std::size_t TemplateSearch::first_at_least(float level, std::size_t lags) const {
    for (std::size_t run = 0; run < _run_max.size(); ++run) {
        if (_run_max[run] < level) continue;
        const std::size_t end = std::min(lags, (run + 1) * RUN);
        for (std::size_t lag = run * RUN; lag < end; ++lag)
            if (_coherence[lag] >= level) return lag;
    }
    return lags;
}

std::vector<TemplateMatch> TemplateSearch::search(std::span<const float> window) {
    const std::size_t length = window.size();
    _energy_prefix.assign(length + 1, 0.0);
    for (std::size_t i = 0; i < length; ++i)
        _energy_prefix[i + 1] = _energy_prefix[i] + static_cast<double>(window[i]) * window[i];

    std::vector<std::optional<TemplateMatch>> found(_templates.size());
    for (auto& group_ptr : _groups) {
        Group& group = *group_ptr;
        if (!group.prepared) _prepare(group);
        const std::size_t n = group.fft.size();

        // Blocks enough for the shortest usable member; longer members use fewer of them.
        std::size_t shortest = length;
        for (const std::size_t i : group.members)
            shortest = std::min(shortest, _templates[i].samples.size());
        if (shortest >= length) continue;
        const std::size_t most_lags = length - shortest + 1;
        const std::size_t block_count = (most_lags + group.hop - 1) / group.hop;
        group.blocks.resize(block_count);
        for (std::size_t b = 0; b < block_count; ++b) {
            const std::size_t from = b * group.hop;
            const std::size_t take = std::min(n, length - from);
            const auto spectrum = group.fft.forward(window.subspan(from, take));
            group.blocks[b].assign(spectrum.begin(), spectrum.end());
        }

        for (std::size_t m = 0; m < group.members.size(); ++m) {
            const std::size_t ti = group.members[m];
            const RxTemplate& t = _templates[ti];
            const std::size_t len = t.samples.size();
            if (len >= length) continue;
            const std::size_t lags = length - len + 1;
            const float template_energy = static_cast<float>(_template_energy[ti]);
            _coherence.resize(lags);
            const auto& kept = group.spectra[m];
            for (std::size_t b = 0; b * group.hop < lags; ++b) {
                auto spectrum = group.fft.spectrum();
                multiply(group.blocks[b].data(), kept.data(), spectrum.data(), spectrum.size());
                group.fft.inverse();
                const auto corr = group.fft.real();
                const std::size_t base = b * group.hop;
                const std::size_t count = std::min(group.hop, lags - base);
                // Squared coherence; the square root is taken only for the chosen lag.
                coherence_run(_energy_prefix.data() + base, len, corr.data(), template_energy,
                              count, _coherence.data() + base);
            }
            // The strongest lag and the earliest lag above the level, found through the maxima
            // of runs of lags so that only one run is scanned lag by lag.
            _run_max.clear();
            for (std::size_t at = 0; at < lags; at += RUN)
                _run_max.push_back(maximum(_coherence.data() + at, std::min(RUN, lags - at)));
            const float strongest = *std::max_element(_run_max.begin(), _run_max.end());
            const std::size_t strongest_at = first_at_least(strongest, lags);
            const double strongest_coh = std::sqrt(static_cast<double>(strongest));
            std::size_t position = strongest_at;
            if (strongest_coh >= MIN_COHERENCE) {
                const double level = std::max(MIN_COHERENCE, 0.8 * strongest_coh);
                position =
                    std::min(position, first_at_least(static_cast<float>(level * level), lags));
            }
            found[ti] = TemplateMatch{std::sqrt(static_cast<double>(_coherence[position])),
                                      t.points, position, t.tone_type, t.cycles};
        }
    }
    std::vector<TemplateMatch> out;
    for (auto& f : found)
        if (f) out.push_back(std::move(*f));
    return out;
}

}  // namespace modem
