// Preamble search of the receiver: the 145 tone templates and their normalised cross-correlation
// with the first seconds of a burst.
#pragma once

#include "modem/fft.h"

#include <complex>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace modem {

// The first 12 symbols of one tone's preamble, as it arrives at the receiver's sample rate.
struct RxTemplate {
    int points = 0;         // samples per carrier cycle at the receiver's rate
    int cycles = 0;         // carrier cycles per symbol
    std::string tone_type;  // "xpsk", "sin" or "web" (the 16 kHz format seen at 48 kHz)
    std::vector<float> samples;
};

// Where one template matches best in a window, and how well.
struct TemplateMatch {
    double score = 0.0;  // coherence at position, 0 ... 1
    int points = 0;
    std::size_t position = 0;  // lag in the window, samples
    std::string tone_type;
    int cycles = 0;
    bool operator==(const TemplateMatch&) const = default;
};

inline constexpr int TEMPLATE_SYMBOLS = 12;
inline constexpr double MIN_COHERENCE = 0.55;  // below this a match is not worth demodulating

// The templates in search order: legacy XPSK tones from rate/2700 to rate/300 points, the
// transmit sine tone, and at 48000 Hz the 16 kHz format. Modulates 145 empty bursts.
std::vector<RxTemplate> build_templates(int sample_rate_hz);

// The samples of the longest legacy template at this rate: (rate / 300) x 10 x 12.
std::size_t longest_template_samples(int sample_rate_hz);

// Correlates windows against a fixed set of templates. The templates' spectra are made once and
// kept (about 30 MB at 48 kHz); each search then costs one inverse transform per template and
// block. One owner; not thread-safe.
class TemplateSearch {
public:
    explicit TemplateSearch(std::vector<RxTemplate> templates);
    ~TemplateSearch();

    // One match per template shorter than the window, in template order. For every lag k the
    // coherence is |sum window[k+n] t[n]| / sqrt(max(energy of window[k..k+len), 1e-9) * energy
    // of t); the position is the earliest lag reaching max(0.55, 0.8 x the strongest), or the
    // first strongest lag when nothing reaches 0.55.
    std::vector<TemplateMatch> search(std::span<const float> window);

    const std::vector<RxTemplate>& templates() const { return _templates; }

private:
    struct Group;
    void _prepare(Group& group);
    // The first lag whose squared coherence reaches level; lags when there is none.
    std::size_t first_at_least(float level, std::size_t lags) const;

    std::vector<RxTemplate> _templates;
    std::vector<double> _template_energy;
    std::vector<std::unique_ptr<Group>> _groups;
    std::vector<double> _energy_prefix;  // running sum of window[i]^2
    std::vector<float> _coherence;       // one template's squared coherence by lag
    std::vector<float> _run_max;         // its maximum over each run of lags
};

}  // namespace modem
