#include "modem/rx_decoder.h"

#include "modem/burst_snr.h"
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
#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace modem {
namespace {

constexpr std::size_t MIN_DECODE_SAMPLES = 3000;
[[maybe_unused]] constexpr int DECODER_NICE = 10;  // Linux nice value of the decoder thread
constexpr int SEARCH_SECONDS = 3;
constexpr int PROBE_EVERY_SECONDS = 3;
constexpr int PROBE_FROM_SECONDS = 6;
constexpr int PROBE_SPAN_SECONDS = 9;
constexpr int MAX_BURST_SECONDS = 150;
constexpr std::size_t MAX_CANDIDATES = 8;
constexpr std::size_t KEPT_PHYS = 12;
constexpr auto QUEUE_WAIT = std::chrono::milliseconds(200);
// Linux keeps 15 characters of a thread name.
constexpr const char* THREAD_NAME = "MORIVANE TBSK RX";
// The watch for our own tone and the 16 kHz format looks at the newest audio once a second, up
// to where a preamble still has a frame header's worth of our symbols after it: then the header
// says where the frame ends, and the frame is tried the moment it has. A frame of ours is at
// least 2 s long, so all but the very shortest are found before they end; looking twice as
// often would cost half as much again for those few. It goes back a symbol, so that a preamble
// on the edge of one look is whole in the next.
constexpr double WATCH_EVERY_SECONDS = 1.0;
constexpr std::size_t WATCH_LOOK_SYMBOLS = KNOWN_SYMBOLS + 8 * FRAME_HEADER_BYTES + 1;
// Two reports of one message from preambles closer than this are one burst: the same burst
// found by two looks lies a sample or two apart, while the shortest burst anyone sends lasts
// longer.
constexpr int SAME_BURST_PER_SECOND = 10;  // a tenth of a second
// Plain text has no length: text cut by the end of the audio is tried again this much later.
constexpr double TEXT_RETRY_SECONDS = 1.0;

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

// The decoder's queue holds more than a minute of audio, so its work can wait a moment; the
// window thread and the transmit worker, which answer the operator, cannot. On a machine kept
// busy by other programs this thread therefore gives way to them. Lowered for this thread
// only; a refusal by the system changes nothing.
void yield_to_the_operator() {
#if defined(__linux__)
    const pid_t thread = static_cast<pid_t>(::gettid());
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(thread), DECODER_NICE);
#elif defined(_WIN32)
    (void)::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_LOWEST);
#endif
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
            _fed += static_cast<std::int64_t>(block.size());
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
    yield_to_the_operator();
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

ChannelState BurstDecoder::channel_state() const {
    const double rate = _sample_rate;
    const std::int64_t seen = _seen.load();
    const std::int64_t fed = _fed.load();
    // Audio queued but not looked at yet may hold the rest of a burst or the frame's end.
    const std::int64_t now =
        static_cast<double>(fed - seen) > CHANNEL_BEHIND_LIMIT_SECONDS * rate ? fed : seen;
    ChannelState state;
    if (const std::int64_t begun = _open_burst_at.load(); begun >= 0 && now >= begun)
        state.burst_s = static_cast<double>(now - begun) / rate;
    if (const std::int64_t end = _frame_end.load(); end > now)
        state.frame_left_s = static_cast<double>(end - now) / rate;
    return state;
}

void BurstDecoder::_publish_channel() {
    _seen = _processed;
    _open_burst_at = _burst.empty() ? -1 : _burst_at;
    std::int64_t end = -1;
    for (const Pending& p : _pending)
        end = std::max(end, _burst_at + static_cast<std::int64_t>(p.ready));
    // A frame decoded leaves the pending list, but its station may still be on the air to its
    // end, so that end is told while its burst lasts. An end only announced is told no longer
    // than its frame is pending: a burst that has ended (a third of a second without carrier)
    // or a decode given up holds nobody's call, whatever its header promised.
    if (!_burst.empty()) end = std::max(end, _decoded_end);
    _frame_end = end;
}

void BurstDecoder::process(std::span<const float> block) {
    struct Publish {
        BurstDecoder& decoder;
        ~Publish() { decoder._publish_channel(); }
    } publish{*this};
    _processed += static_cast<std::int64_t>(block.size());
    const bool active = level_dbfs(block) >= threshold_db.load();
    const auto rate = static_cast<std::size_t>(_sample_rate);
    if (_burst.empty()) {
        if (active) {
            // The longest burst, once: growing by doubling would hold up to twice that.
            if (_burst.capacity() == 0) _burst.reserve(MAX_BURST_SECONDS * rate + rate);
            for (const auto& b : _preroll) _burst.insert(_burst.end(), b.begin(), b.end());
            _burst.insert(_burst.end(), block.begin(), block.end());
            _burst_at = _processed - static_cast<std::int64_t>(_burst.size());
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
        } catch (const std::exception& error) {
            _failed(error);
        }
        _deliver(late, false);
    }

    if (length >= _next_watch && !_stop.load()) {
        _watch();
        _next_watch = length + static_cast<std::size_t>(WATCH_EVERY_SECONDS * _sample_rate);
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
            _reported.clear();
        } else {
            // Cut while the signal goes on: a message running across the cut would be lost
            // to both halves, so the next burst begins with the last probe span of this one.
            const std::size_t cut = _burst.size() - PROBE_SPAN_SECONDS * rate;
            _burst.erase(_burst.begin(), _burst.begin() + static_cast<std::ptrdiff_t>(cut));
            _burst_at += static_cast<std::int64_t>(cut);
            const std::int64_t same = _sample_rate / SAME_BURST_PER_SECOND;
            std::erase_if(_reported, [&](const ReceivedFrame& f) {
                return f.stream_sample + same < _burst_at;
            });
        }
        _last_probe = 0;
        _searched_to = 0;
        _watched_to = 0;
        _web_watched_to = 0;
        _next_watch = 0;
        _pending.clear();
        _decoded_end = -1;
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
    _watched_to = 0;
    _web_watched_to = 0;
    _next_watch = 0;
    _pending.clear();
    _decoded_end = -1;
    _reported.clear();
    _preroll.clear();
    _preroll_samples = 0;
}

// The newest audio, for our own tone and the 16 kHz format only: their matched look is cheap
// next to the template search, and a frame of theirs found before it ends comes out as soon as
// its last symbol has arrived.
void BurstDecoder::_watch() {
    const std::size_t length = _burst.size();
    Outcome outcome;
    // Each format up to where its own frame header would have arrived after a preamble.
    const auto look = [&](std::size_t symbol, std::size_t& watched_to, DeepPass::Tones tones) {
        const std::size_t ahead = WATCH_LOOK_SYMBOLS * symbol;
        if (length <= ahead) return;
        const std::size_t search_end = length - ahead;
        const std::size_t from = watched_to > symbol ? watched_to - symbol : 0;
        if (search_end <= from || length - from < MIN_DECODE_SAMPLES) return;
        if (!_deep) _deep = std::make_unique<DeepPass>(_sample_rate);
        const auto audio = std::span<const float>(_burst).subspan(from);
        const std::int64_t at = _burst_at + static_cast<std::int64_t>(from);
        const auto found = _deep->run(audio, search_end - from, _wanted(at, outcome, true), tones);
        for (const auto& f : found) _add_deep(f, at, outcome);
        std::vector<Pending> pending;
        for (const auto& p : _deep->pending())
            pending.push_back(
                {p.start, p.ready, 0, 0, !p.web, p.web ? Deep::web : Deep::own, 0, p.shift_hz});
        _keep_pending(pending, from);
        watched_to = search_end;
    };
    try {
        look(static_cast<std::size_t>(TX_POINTS) * TX_CYCLES, _watched_to, DeepPass::Tones::own);
        if (_sample_rate == WEB_RATE * WEB_DECIMATION)
            look(static_cast<std::size_t>(WEB_POINTS) * WEB_CYCLES * WEB_DECIMATION,
                 _web_watched_to, DeepPass::Tones::web);
    } catch (const std::exception& error) {
        _failed(error);
        return;
    }
    _deliver(outcome, false);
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
        // The watch has looked at this stretch for our tone and the 16 kHz format already, with
        // the same look the second pass would take here.
        outcome = _decode(audio, search_end - from, _burst_at + static_cast<std::int64_t>(from),
                          {.stream = true, .last = false, .deep = false});
    } catch (const std::exception& error) {
        _failed(error);
        return;
    }
    _searched_to = search_end;
    _keep_pending(outcome.pending, from);
    _deliver(outcome, true);
}

void BurstDecoder::_keep_pending(const std::vector<Pending>& found, std::size_t offset) {
    for (Pending p : found) {
        p.start += offset;
        p.ready += offset;
        // The same frame is often found again by the next probe or watch.
        const bool known = std::any_of(_pending.begin(), _pending.end(), [&](const Pending& q) {
            const std::size_t apart = p.start > q.start ? p.start - q.start : q.start - p.start;
            return q.deep == p.deep && q.points == p.points && apart < p.ready - p.start;
        });
        if (!known) _pending.push_back(p);
    }
}

void BurstDecoder::_try_pending(bool everything, Outcome& outcome) {
    const std::span<const float> burst(_burst);
    std::vector<Pending> later;
    for (auto it = _pending.begin(); it != _pending.end();) {
        if (!everything && it->ready > burst.size()) {
            ++it;
            continue;
        }
        const Pending p = *it;
        it = _pending.erase(it);
        if (p.start >= burst.size()) continue;
        const auto audio = burst.subspan(p.start);
        const std::int64_t at = _burst_at + static_cast<std::int64_t>(p.start);
        struct Decoded {
            BurstDecoder& decoder;
            const Outcome& outcome;
            const std::size_t before;
            const std::int64_t end;
            ~Decoded() {
                if (outcome.results.size() > before)
                    decoder._decoded_end = std::max(decoder._decoded_end, end);
            }
        } decoded{*this, outcome, outcome.results.size(),
                  _burst_at + static_cast<std::int64_t>(p.ready)};
        if (p.deep != Deep::no) {
            if (!_deep) continue;
            if (auto found = _deep->retry(audio, p.deep == Deep::web, _wanted(at, outcome, true),
                                          p.shift_hz))
                _add_deep(*found, at, outcome);
            continue;
        }
        try {
            TbskPhy& phy = _phy(_sample_rate, p.points, p.cycles, p.sine);
            const auto demodulation = phy.demodulate(audio);
            // Only a message is wanted here; what is not one was counted when first seen.
            const Tally counted = outcome.tally;
            const Source source{
                at,           1,       static_cast<std::size_t>(phy.symbol_samples()),
                audio.size(), p.af_hz, true,
                everything};
            const auto retry = _examine(
                demodulation, source,
                [&](std::span<const std::uint8_t> payload) {
                    return phy.snr_db(audio, *demodulation, payload);
                },
                outcome);
            outcome.tally.candidates = counted.candidates;
            outcome.tally.rejections = counted.rejections;
            if (retry && !everything) {
                Pending again = p;
                again.ready = p.start + *retry;
                later.push_back(again);
            }
        } catch (const std::exception& error) {
            _failed(error);  // this frame is lost; the others are still tried
        }
    }
    _pending.insert(_pending.end(), later.begin(), later.end());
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
        outcome = _decode(burst, step, _burst_at, {.stream = true, .last = true});
        _try_pending(true, outcome);
        std::size_t searched = std::max(_searched_to, std::min(length, step));
        while (searched < length) {
            const std::size_t from = searched > overlap ? searched - overlap : 0;
            if (length - from < MIN_DECODE_SAMPLES) break;
            Outcome more = _decode(burst.subspan(from), std::min(length - from, step + overlap),
                                   _burst_at + static_cast<std::int64_t>(from),
                                   {.stream = true, .last = true});
            for (auto& frame : more.results)
                if (!_known(frame, outcome, true)) outcome.results.push_back(std::move(frame));
            outcome.tally.candidates += more.tally.candidates;
            outcome.tally.rejections += more.tally.rejections;
            outcome.tally.known += more.tally.known;
            searched = from + step + overlap;
        }
    } catch (const std::exception& error) {
        _failed(error);
        return;
    }
    _deliver(outcome, true);
}

void BurstDecoder::_deliver(const Outcome& outcome, bool stage) {
    if (stage) _report(_stage_of(outcome));
    const std::int64_t arrived = std::max(_processed, _fed.load());
    for (const auto& found : outcome.results) {
        if (_stop.load()) break;
        // A look that began before another one reported the same burst still finds it new.
        if (std::any_of(_reported.begin(), _reported.end(),
                        [&](const ReceivedFrame& r) { return _same_burst(r, found); }))
            continue;
        ReceivedFrame frame = found;
        frame.burst_time = _time_of(frame.stream_sample, arrived);
        _reported.push_back(frame);
        if (_on_frame) _on_frame(frame);
    }
}

std::chrono::sys_time<std::chrono::microseconds> BurstDecoder::_time_of(
    std::int64_t stream_sample, std::int64_t arrived) const {
    const std::int64_t since = std::max<std::int64_t>(0, arrived - stream_sample);
    return utc_now() - std::chrono::microseconds(since * 1'000'000 / _sample_rate);
}

std::string_view BurstDecoder::_stage_of(const Outcome& outcome) {
    if (!outcome.results.empty() || outcome.tally.known > 0) return STAGE_DECODED;
    if (outcome.tally.rejections > 0) return STAGE_REJECTED;
    if (outcome.tally.candidates > 0) return STAGE_CANDIDATE;
    return STAGE_SEARCHING;
}

bool BurstDecoder::_same_burst(const ReceivedFrame& a, const ReceivedFrame& b) const {
    const std::int64_t apart = a.stream_sample > b.stream_sample
                                   ? a.stream_sample - b.stream_sample
                                   : b.stream_sample - a.stream_sample;
    if (apart >= _sample_rate / SAME_BURST_PER_SECOND) return false;
    return a.source == b.source && a.kind == b.kind && a.seq == b.seq && a.text == b.text;
}

bool BurstDecoder::_known(const ReceivedFrame& frame, const Outcome& outcome, bool stream) const {
    const auto same = [&](const ReceivedFrame& r) { return _same_burst(r, frame); };
    return std::any_of(outcome.results.begin(), outcome.results.end(), same) ||
           (stream && std::any_of(_reported.begin(), _reported.end(), same));
}

void BurstDecoder::_report(std::string_view stage) {
    if (_on_diagnostic) _on_diagnostic(stage);
}

void BurstDecoder::_failed(const std::exception& error) {
    _report(STAGE_ERROR);
    if (on_error) on_error(error.what());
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
    // The only sine tone heard is our own, which we send shaped.
    auto phy = std::make_unique<TbskPhy>(rate, points, cycles, 0.5f, sine ? "sin" : "xpsk",
                                         sine ? TX_TAPER : 0);
    auto& ref = *phy;
    _phys.emplace(key, std::move(phy));
    _phy_order.push_back(key);
    return ref;
}

std::optional<std::size_t> BurstDecoder::_examine(const std::optional<Demodulation>& demodulation,
                                                  const Source& source, const Measure& measure,
                                                  Outcome& outcome) {
    auto& tally = outcome.tally;
    const std::span<const std::uint8_t> data =
        demodulation ? std::span<const std::uint8_t>(demodulation->bytes)
                     : std::span<const std::uint8_t>();
    const std::size_t start = demodulation ? demodulation->start_sample : 0;
    auto made = [&](ReceivedFrame f, std::size_t payload_bytes) {
        f.stream_sample = source.at + static_cast<std::int64_t>(start * source.scale);
        if (_known(f, outcome, source.stream)) {
            ++tally.known;
            return;
        }
        // Measured only now: most finds of a burst are finds of one reported already.
        const auto payload = data.first(std::min(data.size(), payload_bytes));
        const double bit_rate =
            static_cast<double>(_sample_rate) / static_cast<double>(source.symbol * source.scale);
        f.snr_db = measure(payload).value_or(
            snr_from_ebn0_db(static_cast<double>(demodulation->ebn0_db), bit_rate));
        f.af_hz = heard_af_hz(source.af_hz, demodulation->turn_per_symbol, bit_rate);
        outcome.results.push_back(std::move(f));
    };
    if (!data.empty()) {
        if (auto frame = unpack_frame(data)) {
            if (frame->size > MAX_FRAME_BYTES || frame->type < TYPE_TEXT ||
                frame->type > TYPE_FINAL) {
                ++tally.rejections;
                return std::nullopt;
            }
            made({utc_now(), source.af_hz, 0.0, sender_call(frame->text, frame->type), frame->text,
                  frame->type, frame->seq, "mrv1"},
                 frame->size);
            return std::nullopt;
        }
        // A frame whose header has come: its length says when the rest will have.
        if (const auto total = cut_frame_bytes(data)) {
            const std::size_t ready = start + (KNOWN_SYMBOLS + 8 * *total + 1) * source.symbol;
            if (ready > source.length && !source.last) return ready;
        }
    }
    // Plain text runs until its burst ends: cut by the end of the audio, it may go on.
    if (demodulation && demodulation->cut && !source.last) {
        const std::size_t header =
            start + (KNOWN_SYMBOLS + 8 * FRAME_HEADER_BYTES + 1) * source.symbol;
        const auto later =
            static_cast<std::size_t>(TEXT_RETRY_SECONDS * _sample_rate) / source.scale;
        return std::max(header, source.length + later);
    }
    auto text = accept_plain_text(data);
    if (!text) {
        ++tally.rejections;
        return std::nullopt;
    }
    made({utc_now(), source.af_hz, 0.0, "--", std::move(*text), 0, -1, "raw"}, data.size());
    return std::nullopt;
}

void BurstDecoder::_add_deep(const DeepFrame& found, std::int64_t at, Outcome& outcome) const {
    const Frame& f = found.frame;
    ReceivedFrame frame{utc_now(), found.af_hz, found.snr_db, sender_call(f.text, f.type),
                        f.text,    f.type,      f.seq,        "mrv1"};
    frame.stream_sample = at + static_cast<std::int64_t>(found.start);
    outcome.results.push_back(std::move(frame));
}

DeepWanted BurstDecoder::_wanted(std::int64_t at, const Outcome& outcome, bool stream) const {
    return [this, at, &outcome, stream](const Frame& f, std::size_t start) {
        ReceivedFrame frame;
        frame.text = f.text;
        frame.kind = f.type;
        frame.seq = f.seq;
        frame.source = "mrv1";
        frame.stream_sample = at + static_cast<std::int64_t>(start);
        return !_known(frame, outcome, stream);
    };
}

std::vector<ReceivedFrame> BurstDecoder::decode_burst(std::span<const float> samples) {
    if (samples.size() < MIN_DECODE_SAMPLES) return {};
    auto outcome = _decode(samples, static_cast<std::size_t>(SEARCH_SECONDS) * _sample_rate, 0,
                           {.stream = false, .last = true});
    _report(_stage_of(outcome));
    for (auto& f : outcome.results)
        f.burst_time = _time_of(f.stream_sample, static_cast<std::int64_t>(samples.size()));
    return std::move(outcome.results);
}

BurstDecoder::Outcome BurstDecoder::_decode(std::span<const float> samples,
                                            std::size_t search_samples, std::int64_t at,
                                            Look look) {
    const bool stream = look.stream;
    const bool last = look.last;
    Outcome outcome;
    if (samples.size() < MIN_DECODE_SAMPLES) return outcome;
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
        const bool sine = m.tone_type == "sin";
        TbskPhy& phy = _phy(_sample_rate, m.points, m.cycles, sine);
        const auto audio = samples.subspan(start);
        std::optional<Demodulation> demodulation;
        try {
            demodulation = phy.demodulate(audio);
        } catch (const std::exception& error) {
            ++tally.rejections;  // counted as what it amounts to, and its reason told
            if (on_error) on_error(error.what());
            continue;
        }
        const int af = static_cast<int>(std::lround(static_cast<double>(_sample_rate) / m.points));
        const Source source{
            at + static_cast<std::int64_t>(start), 1, symbol, audio.size(), af, stream, last};
        // A record of the 16 kHz format was demodulated with an XPSK tone of its period at
        // this rate, which is not the tone it was sent with: it is measured as what it is.
        const bool web = m.tone_type == "web";
        if (web && !_deep) _deep = std::make_unique<DeepPass>(_sample_rate);
        const auto retry = _examine(
            demodulation, source,
            [&](std::span<const std::uint8_t> payload) {
                return web ? _deep->web_snr_db(audio, *demodulation, 0, 1, payload)
                           : phy.snr_db(audio, *demodulation, payload);
            },
            outcome);
        if (retry)
            outcome.pending.push_back(
                {start, start + *retry, m.points, m.cycles, sine, Deep::no, af});
    }

    const bool found = !outcome.results.empty() || tally.known > 0;
    if (!found && _sample_rate == 48000) _fallback_16k(samples, at, stream, last, outcome);
    if (look.deep && outcome.results.empty() && tally.known == 0) {
        if (!_deep) _deep = std::make_unique<DeepPass>(_sample_rate);
        const auto deep_frames = _deep->run(samples, window, _wanted(at, outcome, stream));
        for (const auto& p : _deep->pending())
            outcome.pending.push_back(
                {p.start, p.ready, 0, 0, !p.web, p.web ? Deep::web : Deep::own, 0});
        for (const auto& f : deep_frames) _add_deep(f, at, outcome);
    }
    return outcome;
}

// The 16 kHz format in every third sample of the last 9 s, at each of the three phases.
void BurstDecoder::_fallback_16k(std::span<const float> samples, std::int64_t at, bool stream,
                                 bool last, Outcome& outcome) {
    const std::size_t recent_len =
        std::min(samples.size(), static_cast<std::size_t>(PROBE_SPAN_SECONDS) * _sample_rate);
    const std::size_t recent_at = samples.size() - recent_len;
    const auto recent = samples.last(recent_len);
    auto& tally = outcome.tally;

    std::vector<float> decimated;
    for (std::size_t phase = 0; phase < WEB_DECIMATION; ++phase) {
        decimated.clear();
        for (std::size_t i = phase; i < recent.size(); i += WEB_DECIMATION)
            decimated.push_back(recent[i]);
        std::optional<Demodulation> demodulation;
        try {
            demodulation = _phy(WEB_RATE, WEB_POINTS, WEB_CYCLES, false).demodulate(decimated);
        } catch (const std::exception& error) {
            ++tally.rejections;  // counted as what it amounts to, and its reason told
            if (on_error) on_error(error.what());
            continue;
        }
        if (!demodulation || demodulation->bytes.empty()) continue;
        ++tally.candidates;
        if (!_deep) _deep = std::make_unique<DeepPass>(_sample_rate);
        const std::size_t before = outcome.results.size();
        const int known = tally.known;
        const Source source{at + static_cast<std::int64_t>(recent_at + phase),
                            WEB_DECIMATION,
                            static_cast<std::size_t>(WEB_POINTS) * WEB_CYCLES,
                            decimated.size(),
                            WEB_AF_HZ,
                            stream,
                            last};
        const auto retry = _examine(
            demodulation, source,
            [&](std::span<const std::uint8_t> payload) {
                return _deep->web_snr_db(recent, *demodulation, phase, WEB_DECIMATION, payload);
            },
            outcome);
        // A message, or one that has not ended yet (the second look keeps frames of this
        // format for later; a probe to come sees the rest of plain text).
        if (outcome.results.size() > before || tally.known > known || retry) return;
    }
}

std::string BurstDecoder::sender_call(std::string_view text, int kind) {
    const auto call = kind == TYPE_CQ ? cq_caller_of(text) : call_after_de_of(text);
    return call.value_or("--");
}

}  // namespace modem
