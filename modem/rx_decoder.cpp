#include "modem/rx_decoder.h"

#include "modem/frame.h"
#include "modem/rx_deep.h"
#include "modem/rx_text.h"
#include "modem/tbsk_phy.h"
#include "modem/tone_profiles.h"

#include <algorithm>
#include <cmath>
#include <exception>

#if defined(__linux__) || defined(__APPLE__)
#include <pthread.h>
#endif

namespace modem {
namespace {

constexpr std::size_t MIN_DECODE_SAMPLES = 3000;
constexpr std::size_t KNOWN_SYMBOLS = 15;  // preamble and reference before the first data bit
constexpr int SEARCH_SECONDS = 3;
constexpr int PROBE_EVERY_SECONDS = 3;
constexpr int PROBE_FROM_SECONDS = 6;
constexpr int PROBE_SPAN_SECONDS = 9;
constexpr int MAX_BURST_SECONDS = 150;
constexpr std::size_t MAX_CANDIDATES = 8;
constexpr std::size_t FALLBACK_BLOCK = 1600;
constexpr std::size_t KEPT_PHYS = 12;
constexpr auto QUEUE_WAIT = std::chrono::milliseconds(200);
// Linux keeps 15 characters of a thread name.
constexpr const char* THREAD_NAME = "MORIVANE TBSK RX";

std::chrono::sys_time<std::chrono::microseconds> utc_now() {
    return std::chrono::time_point_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now());
}

double level_dbfs(std::span<const float> block) {
    double sum = 0.0;
    for (const float s : block) sum += static_cast<double>(s) * s;
    const double rms = block.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(block.size()));
    return 20.0 * std::log10(std::max(rms, 1e-8));
}

// Linear interpolation between neighbouring sorted values, at (n - 1) * q / 100.
double percentile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    const double pos = static_cast<double>(values.size() - 1) * q / 100.0;
    const auto lo = static_cast<std::size_t>(std::floor(pos));
    const std::size_t hi = std::min(lo + 1, values.size() - 1);
    return values[lo] + (pos - static_cast<double>(lo)) * (values[hi] - values[lo]);
}

void name_this_thread() {
#if defined(__linux__)
    char name[16] = {};
    std::copy_n(THREAD_NAME, sizeof(name) - 1, name);
    pthread_setname_np(pthread_self(), name);
#elif defined(__APPLE__)
    pthread_setname_np(THREAD_NAME);
#endif
}

}  // namespace

double snr_from_score(double score) {
    const double p = std::max(score * score, 1e-6);
    const double snr = 10.0 * std::log10(p / std::max(1e-6, 1.0 - p));
    return std::clamp(snr, -30.0, 40.0);
}

BurstDecoder::BurstDecoder(FrameCallback on_frame, int sample_rate_hz, double threshold,
                           DiagnosticCallback on_diagnostic)
    : threshold_db(threshold),
      _on_frame(std::move(on_frame)),
      _on_diagnostic(std::move(on_diagnostic)),
      _sample_rate(sample_rate_hz) {}

BurstDecoder::~BurstDecoder() {
    close();
}

void BurstDecoder::start() {
    if (_thread.joinable() || _stop.load()) return;
    _thread = std::jthread([this](std::stop_token st) { _run(st); });
}

bool BurstDecoder::feed(std::span<const float> block) {
    if (_stop.load()) return false;
    std::vector<float> copy(block.begin(), block.end());
    {
        std::lock_guard lock(_queue_mutex);
        if (_queue.size() < RX_QUEUE_BLOCKS) {
            _queue.emplace_back(std::move(copy));
            _queue_cv.notify_one();
            return true;
        }
    }
    close();
    return false;
}

void BurstDecoder::close() {
    _stop.store(true);
    std::lock_guard lock(_queue_mutex);
    if (_queue.size() < RX_QUEUE_BLOCKS) _queue.emplace_back(std::nullopt);
    _queue_cv.notify_all();
}

void BurstDecoder::_run(std::stop_token stop) {
    name_this_thread();
    while (!_stop.load() && !stop.stop_requested()) {
        std::optional<std::vector<float>> entry;
        {
            std::unique_lock lock(_queue_mutex);
            if (!_queue_cv.wait_for(lock, stop, QUEUE_WAIT, [this] { return !_queue.empty(); }))
                continue;
            entry = std::move(_queue.front());
            _queue.pop_front();
        }
        if (!entry || _stop.load()) break;
        process(*entry);
    }
}

void BurstDecoder::process(std::span<const float> block) {
    const bool active = level_dbfs(block) >= threshold_db.load();
    const auto rate = static_cast<std::size_t>(_sample_rate);
    if (_burst.empty()) {
        if (active) {
            // The longest burst, once: growing by doubling would hold up to twice that.
            if (_burst.capacity() == 0) _burst.reserve(MAX_BURST_SECONDS * rate + rate);
            for (const auto& b : _preroll) _burst.insert(_burst.end(), b.begin(), b.end());
            _burst.insert(_burst.end(), block.begin(), block.end());
            _preroll.clear();
            _preroll_samples = 0;
            _quiet = 0;
        } else {
            _preroll.emplace_back(block.begin(), block.end());
            _preroll_samples += block.size();
            while (!_preroll.empty() && _preroll_samples > rate / 4) {
                _preroll_samples -= _preroll.front().size();
                _preroll.pop_front();
            }
        }
        return;
    }

    _burst.insert(_burst.end(), block.begin(), block.end());
    _quiet = active ? 0 : _quiet + block.size();
    const std::size_t length = _burst.size();

    if (!_pending.empty() && !_stop.load()) {
        Outcome late;
        try {
            _try_pending(false, late);
        } catch (const std::exception&) {
            _report(STAGE_ERROR);
        }
        if (!late.results.empty()) _deliver(late);
    }

    if (length - _last_probe >= PROBE_EVERY_SECONDS * rate && length >= PROBE_FROM_SECONDS * rate) {
        _probe();
        _last_probe = length;
    }

    const bool ended = _quiet >= rate / 3;
    if (ended || length >= MAX_BURST_SECONDS * rate) {
        if (!_stop.load()) _final_decode();
        if (ended) {
            _burst.clear();
            _quiet = 0;
        } else {
            // Cut while the signal goes on: a message running across the cut would be lost
            // to both halves, so the next burst begins with the last probe span of this one.
            _burst.erase(_burst.begin(), _burst.end() - PROBE_SPAN_SECONDS * rate);
        }
        _last_probe = 0;
        _searched_to = 0;
        _pending.clear();
        _preroll.clear();
        _preroll_samples = 0;
        if (!active && ended) {
            _preroll.emplace_back(block.begin(), block.end());
            _preroll_samples = block.size();
        }
    }
}

void BurstDecoder::flush() {
    if (!_burst.empty() && !_stop.load()) _final_decode();
    _burst.clear();
    _quiet = 0;
    _last_probe = 0;
    _searched_to = 0;
    _pending.clear();
    _preroll.clear();
    _preroll_samples = 0;
}

// The last 9 s of the burst, searched in its first 3 s. Successive probes are 3 s apart, plus
// up to a block; the search reaches back over the longest template into the stretch the last
// probe searched, so that no preamble falls between two probes.
void BurstDecoder::_probe() {
    const auto rate = static_cast<std::size_t>(_sample_rate);
    const std::size_t length = _burst.size();
    const std::size_t span_start =
        length > PROBE_SPAN_SECONDS * rate ? length - PROBE_SPAN_SECONDS * rate : 0;
    const std::size_t search_end = std::min(length, span_start + SEARCH_SECONDS * rate);
    const std::size_t overlap = longest_template_samples(_sample_rate);
    const std::size_t from =
        _searched_to > overlap ? std::min(span_start, _searched_to - overlap) : 0;
    const auto audio = std::span<const float>(_burst).subspan(from);
    if (on_window) on_window(audio, true);
    Outcome outcome;
    try {
        outcome = _decode(audio, search_end - from);
    } catch (const std::exception&) {
        _report(STAGE_ERROR);
        return;
    }
    _searched_to = search_end;
    _keep_pending(outcome.pending, from);
    _deliver(outcome);
}

void BurstDecoder::_keep_pending(const std::vector<Pending>& found, std::size_t offset) {
    for (Pending p : found) {
        p.start += offset;
        p.ready += offset;
        // The same frame is often found again by the next probe.
        const bool known = std::any_of(_pending.begin(), _pending.end(), [&](const Pending& q) {
            const std::size_t apart = p.start > q.start ? p.start - q.start : q.start - p.start;
            return q.deep == p.deep && q.points == p.points && apart < p.ready - p.start;
        });
        if (!known) _pending.push_back(p);
    }
}

void BurstDecoder::_try_pending(bool everything, Outcome& outcome) {
    const std::span<const float> burst(_burst);
    for (auto it = _pending.begin(); it != _pending.end();) {
        if (!everything && it->ready > burst.size()) {
            ++it;
            continue;
        }
        const Pending p = *it;
        it = _pending.erase(it);
        if (p.start >= burst.size()) continue;
        const auto audio = burst.subspan(p.start);
        if (p.deep) {
            if (!_deep) continue;
            if (auto found = _deep->retry(audio)) {
                const Frame& f = found->frame;
                ReceivedFrame frame{
                    utc_now(), found->af_hz, found->snr_db, sender_call(f.text, f.type),
                    f.text,    f.type,       f.seq,         "mrv1"};
                if (!_already(outcome.results, frame)) outcome.results.push_back(std::move(frame));
            }
            continue;
        }
        try {
            const auto bytes =
                _phy(_sample_rate, p.points, p.cycles, p.sine).demodulate_bytes(audio);
            // Only a whole frame is wanted here; what is not one was counted when first seen.
            if (bytes && unpack_frame(*bytes)) {
                Tally ignored;
                _consider(bytes, p.af_hz, p.snr_db, outcome.results, ignored);
            }
        } catch (const std::exception&) {
        }
    }
}

// The whole burst, searched in its first 3 s, and then whatever part of it no probe has
// searched yet, in 3-second steps: a burst may hold several messages one after the other.
void BurstDecoder::_final_decode() {
    const auto rate = static_cast<std::size_t>(_sample_rate);
    const std::size_t length = _burst.size();
    const std::size_t step = SEARCH_SECONDS * rate;
    const std::size_t overlap = longest_template_samples(_sample_rate);
    const std::span<const float> burst(_burst);
    if (on_window) on_window(burst, false);
    Outcome outcome;
    try {
        outcome = _decode(burst, step);
        _try_pending(true, outcome);
        std::size_t searched = std::max(_searched_to, std::min(length, step));
        while (searched < length) {
            const std::size_t from = searched > overlap ? searched - overlap : 0;
            if (length - from < MIN_DECODE_SAMPLES) break;
            auto more = _decode(burst.subspan(from), std::min(length - from, step + overlap));
            for (auto& frame : more.results)
                if (!_already(outcome.results, frame)) outcome.results.push_back(std::move(frame));
            outcome.tally.candidates += more.tally.candidates;
            outcome.tally.rejections += more.tally.rejections;
            searched = from + step + overlap;
        }
    } catch (const std::exception&) {
        _report(STAGE_ERROR);
        return;
    }
    _deliver(outcome);
}

void BurstDecoder::_deliver(const Outcome& outcome) {
    _report(_stage_of(outcome));
    for (const auto& frame : outcome.results) {
        if (_stop.load()) break;
        if (_on_frame) _on_frame(frame);
    }
}

std::string_view BurstDecoder::_stage_of(const Outcome& outcome) {
    if (!outcome.results.empty()) return STAGE_DECODED;
    if (outcome.tally.rejections > 0) return STAGE_REJECTED;
    if (outcome.tally.candidates > 0) return STAGE_CANDIDATE;
    return STAGE_SEARCHING;
}

bool BurstDecoder::_already(const std::vector<ReceivedFrame>& results, const ReceivedFrame& f) {
    return std::any_of(results.begin(), results.end(), [&](const ReceivedFrame& r) {
        return f.source == "raw" ? r.text == f.text
                                 : r.seq == f.seq && r.kind == f.kind && r.text == f.text;
    });
}

void BurstDecoder::_report(std::string_view stage) {
    if (_on_diagnostic) _on_diagnostic(stage);
}

TbskPhy& BurstDecoder::_phy(double rate, int points, int cycles, bool sine) {
    const PhyKey key{rate, points, cycles, sine};
    if (auto it = _phys.find(key); it != _phys.end()) {
        std::erase(_phy_order, key);
        _phy_order.push_back(key);
        return *it->second;
    }
    // A demodulator keeps its transform plans, so the few tones that keep matching are worth
    // holding on to; the rest are dropped oldest first.
    while (_phys.size() >= KEPT_PHYS) {
        _phys.erase(_phy_order.front());
        _phy_order.pop_front();
    }
    auto phy = std::make_unique<TbskPhy>(rate, points, cycles, 0.5f, sine ? "sin" : "xpsk");
    auto& ref = *phy;
    _phys.emplace(key, std::move(phy));
    _phy_order.push_back(key);
    return ref;
}

void BurstDecoder::_consider(const std::optional<std::vector<std::uint8_t>>& bytes, int af_hz,
                             double snr_db, std::vector<ReceivedFrame>& results,
                             Tally& tally) const {
    const std::span<const std::uint8_t> data =
        bytes ? std::span<const std::uint8_t>(*bytes) : std::span<const std::uint8_t>();
    if (!data.empty()) {
        if (auto frame = unpack_frame(data)) {
            if (frame->size > MAX_FRAME_BYTES || frame->type < TYPE_TEXT ||
                frame->type > TYPE_FINAL) {
                ++tally.rejections;
                return;
            }
            ReceivedFrame f{
                utc_now(),   af_hz,       snr_db,     sender_call(frame->text, frame->type),
                frame->text, frame->type, frame->seq, "mrv1"};
            if (!_already(results, f)) results.push_back(std::move(f));
            return;
        }
    }
    auto text = accept_plain_text(data);
    if (!text) {
        ++tally.rejections;
        return;
    }
    const bool seen =
        std::any_of(results.begin(), results.end(), [&](const auto& r) { return r.text == *text; });
    if (seen) return;
    results.push_back({utc_now(), af_hz, snr_db, "--", std::move(*text), 0, -1, "raw"});
}

std::vector<ReceivedFrame> BurstDecoder::decode_burst(std::span<const float> samples) {
    if (samples.size() < MIN_DECODE_SAMPLES) return {};
    auto outcome = _decode(samples, static_cast<std::size_t>(SEARCH_SECONDS) * _sample_rate);
    _report(_stage_of(outcome));
    return std::move(outcome.results);
}

BurstDecoder::Outcome BurstDecoder::_decode(std::span<const float> samples,
                                            std::size_t search_samples) {
    Outcome outcome;
    if (samples.size() < MIN_DECODE_SAMPLES) return outcome;
    auto& results = outcome.results;
    auto& tally = outcome.tally;
    if (!_search) _search = std::make_unique<TemplateSearch>(build_templates(_sample_rate));

    const std::size_t window = std::min(samples.size(), search_samples);
    auto matches = _search->search(samples.first(window));
    std::stable_sort(matches.begin(), matches.end(),
                     [](const auto& a, const auto& b) { return a.score > b.score; });

    std::vector<int> tried_points;
    for (std::size_t i = 0; i < std::min(MAX_CANDIDATES, matches.size()); ++i) {
        const TemplateMatch& m = matches[i];
        if (m.score < MIN_COHERENCE) break;
        const bool xpsk = m.tone_type == "xpsk";
        // Neighbouring XPSK tones match the same burst almost equally well; one is enough.
        if (xpsk && std::any_of(tried_points.begin(), tried_points.end(),
                                [&](int p) { return std::abs(p - m.points) <= 1; }))
            continue;
        ++tally.candidates;
        if (xpsk) tried_points.push_back(m.points);
        const std::size_t symbol = static_cast<std::size_t>(m.points) * m.cycles;
        const std::size_t start = m.position > symbol ? m.position - symbol : 0;
        std::optional<std::vector<std::uint8_t>> bytes;
        try {
            bytes = _phy(_sample_rate, m.points, m.cycles, m.tone_type == "sin")
                        .demodulate_bytes(samples.subspan(start));
        } catch (const std::exception&) {
            ++tally.rejections;
            continue;
        }
        const int af = static_cast<int>(std::lround(static_cast<double>(_sample_rate) / m.points));
        _consider(bytes, af, snr_from_score(m.score), results, tally);
        if (const auto total = bytes ? cut_frame_bytes(*bytes) : std::nullopt) {
            const std::size_t ready = m.position + (KNOWN_SYMBOLS + 8 * *total + 1) * symbol;
            if (ready > samples.size())
                outcome.pending.push_back({start, ready, m.points, m.cycles, m.tone_type == "sin",
                                           false, af, snr_from_score(m.score)});
        }
    }

    if (results.empty() && _sample_rate == 48000) _fallback_16k(samples, results, tally);
    if (results.empty()) {
        if (!_deep) _deep = std::make_unique<DeepPass>(_sample_rate);
        const auto deep_frames = _deep->run(samples, window);
        for (const auto& p : _deep->pending())
            outcome.pending.push_back({p.start, p.ready, 0, 0, true, true, 0, 0.0});
        for (const auto& found : deep_frames) {
            const Frame& f = found.frame;
            ReceivedFrame frame{utc_now(), found.af_hz, found.snr_db, sender_call(f.text, f.type),
                                f.text,    f.type,      f.seq,        "mrv1"};
            if (!_already(results, frame)) results.push_back(std::move(frame));
        }
    }
    return outcome;
}

void BurstDecoder::_fallback_16k(std::span<const float> samples,
                                 std::vector<ReceivedFrame>& results, Tally& tally) {
    const std::size_t recent_len =
        std::min(samples.size(), static_cast<std::size_t>(PROBE_SPAN_SECONDS) * _sample_rate);
    const auto recent = samples.last(recent_len);

    std::vector<double> rms;
    for (std::size_t at = 0; at + FALLBACK_BLOCK <= recent.size(); at += FALLBACK_BLOCK) {
        double sum = 0.0;
        for (const float s : recent.subspan(at, FALLBACK_BLOCK)) sum += static_cast<double>(s) * s;
        rms.push_back(std::sqrt(sum / FALLBACK_BLOCK));
    }
    double snr = 0.0;
    if (!rms.empty()) {
        const double floor = std::max(percentile(rms, 10.0), 1e-7);
        const double active = std::max(percentile(rms, 90.0) - floor, 1e-7);
        snr = std::clamp(20.0 * std::log10(active / floor), -30.0, 40.0);
    }

    std::vector<float> decimated;
    for (std::size_t phase = 0; phase < 3; ++phase) {
        decimated.clear();
        for (std::size_t i = phase; i < recent.size(); i += 3) decimated.push_back(recent[i]);
        std::optional<std::vector<std::uint8_t>> bytes;
        try {
            bytes = _phy(WEB_RATE, WEB_POINTS, WEB_CYCLES, false).demodulate_bytes(decimated);
        } catch (const std::exception&) {
            ++tally.rejections;
            continue;
        }
        if (!bytes || bytes->empty()) continue;
        ++tally.candidates;
        const std::size_t before = results.size();
        _consider(bytes, WEB_AF_HZ, snr, results, tally);
        if (results.size() > before) return;
    }
}

std::string BurstDecoder::sender_call(std::string_view text, int kind) {
    const auto call = kind == TYPE_CQ ? cq_caller_of(text) : call_after_de_of(text);
    return call.value_or("--");
}

}  // namespace modem
