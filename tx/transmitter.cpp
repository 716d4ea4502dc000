#include "tx/transmitter.h"

#include <QMetaObject>
#include <utility>

#include "modem/burst.h"
#include "modem/frame.h"
#include "rig/keying.h"

namespace tx {
namespace {

// The frame's sequence number: the clock's milliseconds, so that two stations' frames, and two
// runs of one, rarely share one.
std::uint32_t sequence_now() {
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return static_cast<std::uint32_t>(now_ms.count() & 0xFFFF);
}

// Ends the worker's try block with a failure of its own kind.
struct Refused {
    Failure failure;
};

}  // namespace

int frame_type(FrameKind kind) {
    switch (kind) {
        case FrameKind::cq:
            return modem::TYPE_CQ;
        case FrameKind::report:
            return modem::TYPE_REPORT;
        case FrameKind::qsl:
            return modem::TYPE_QSL;
        case FrameKind::final:
            return modem::TYPE_FINAL;
        case FrameKind::free:
            break;
    }
    return modem::TYPE_TEXT;
}

Transmitter::Transmitter(std::shared_ptr<modem::AudioSystem> audio, ChannelSource channel,
                         QObject* parent)
    : QObject(parent), _audio(std::move(audio)), _channel(std::move(channel)) {
    _watchdog =
        std::make_unique<TxWatchdog>([this](std::chrono::milliseconds keyed_for, bool released) {
            QMetaObject::invokeMethod(
                this, [this, keyed_for, released] { _watchdog_fired(keyed_for, released); },
                Qt::QueuedConnection);
        });
}

Transmitter::~Transmitter() {
    stop();
    join();
}

bool Transmitter::start(Job job) {
    if (_busy) return false;
    _busy = true;
    _job_automatic = job.automatic;
    _cut = false;
    _cut_released = false;
    _stop = std::stop_source();
    _workers.start("MORIVANE TX", [this, job = std::move(job), sequence = sequence_now(),
                                   stop = _stop] { _run(job, sequence, stop); });
    return true;
}

void Transmitter::stop() {
    if (_busy) _stop.request_stop();
}

bool Transmitter::join_within(std::chrono::milliseconds limit) {
    return _workers.join_all_within(limit);
}

void Transmitter::join() {
    _workers.join_all();
}

bool Transmitter::channel_busy() const {
    return channel_wait(_channel()).has_value();
}

std::optional<std::chrono::milliseconds> Transmitter::automatic_wait(
    std::chrono::steady_clock::time_point now) {
    return _automatic_watch.next_look(_channel(), now);
}

void Transmitter::_watchdog_fired(std::chrono::milliseconds keyed_for, bool released) {
    _cut = true;
    _cut_released = released;
    emit cut_short(keyed_for, released);
}

void Transmitter::_worker_done(Outcome outcome) {
    _busy = false;
    _workers.reap();
    outcome.cut = _cut;
    outcome.cut_released = _cut_released;
    emit finished(outcome);
}

// The worker. Every way out of it, exceptions included, releases a radio it keyed, and every
// failure reaches the outcome with its reason.
void Transmitter::_run(const Job& job, std::uint32_t sequence, std::stop_source stop_source) {
    const std::stop_token stop = stop_source.get_token();
    Outcome outcome;
    outcome.kind = job.kind;
    outcome.text = job.text;
    outcome.contact = job.contact;
    outcome.report = job.report;
    outcome.automatic = job.automatic;
    if (job.controller) outcome.family = job.controller->family();
    std::optional<rig::KeyedScope> key;
    bool played = false;
    std::chrono::steady_clock::time_point keyed_at;
    std::chrono::duration<double> burst_length{0.0};
    // What the watchdog sends from its own thread if this worker holds the radio too long.
    TxWatchdog::Release release;
    if (job.controller)
        release = [controller = job.controller, ptt = job.ptt] {
            return rig::release_transmitter_within(*controller, ptt, WATCHDOG_KEY_OFF_LIMIT);
        };
    const auto arm = [&](std::chrono::duration<double> output_latency) {
        _watchdog->arm(keyed_at, keyed_limit(burst_length, output_latency), stop_source, release);
    };
    try {
        const modem::Burst burst = modem::make_burst(frame_type(job.kind), sequence, job.text,
                                                     job.profile, job.af_hz, job.waveform);
        burst_length = std::chrono::duration<double>(burst.seconds());
        outcome.width_hz = burst.width_hz;
        if (!burst.within_bandwidth()) throw Refused{{Failure::What::too_wide, {}}};
        _audio->check_output(job.audio_out);
        bool go = !stop.stop_requested();
        if (go && job.controller) {
            key.emplace(*job.controller, job.ptt);
            if (!key->keyed()) {
                // A key-on that was sent but not confirmed may still have keyed the radio. A
                // key-off it does not confirm stays armed, and the window warns of that.
                (void)key->release();
                const std::string reason = key->reason();
                key.reset();
                throw Refused{{Failure::What::key_on, reason}};
            }
            keyed_at = std::chrono::steady_clock::now();
            arm(ASSUMED_OUTPUT_LATENCY);
            go = !modem::wait_or_stop(stop, PTT_PREROLL);
        }
        if (go) {
            played = _audio->play_samples(
                burst.samples, job.audio_out, stop,
                [this](std::span<const float> chunk) {
                    // The burst goes on while the receiver plans its transforms: a chunk whose
                    // spectrum cannot be had without waiting is not shown.
                    if (const auto measure = modem::measure_audio_without_waiting(chunk))
                        QMetaObject::invokeMethod(
                            this,
                            [this, spectrum = measure->spectrum_db] {
                                if (_busy) emit burst_spectrum(spectrum);
                            },
                            Qt::QueuedConnection);
                },
                [&](double latency_s) {
                    if (key) arm(std::chrono::duration<double>(latency_s));
                });
            if (key && !stop.stop_requested()) modem::wait_or_stop(stop, PTT_TAIL);
        }
    } catch (const Refused& refused) {
        outcome.failures.insert(outcome.failures.begin(), refused.failure);
    } catch (const std::exception& failure) {
        outcome.failures.push_back({Failure::What::audio, failure.what()});
    } catch (...) {
        outcome.failures.push_back({Failure::What::audio, "unexpected failure"});
    }
    if (key) {
        // The key-off below is bounded by itself, retries included; a watchdog still armed
        // would cut in on a refusal the operator is about to be told of anyway.
        _watchdog->disarm();
        bool released = false;
        std::string reason;
        try {
            released = key->release();
            reason = key->reason();
        } catch (const std::exception& failure) {
            reason = failure.what();
        }
        if (!released) outcome.failures.push_back({Failure::What::key_off, reason});
    }
    outcome.sent = played && outcome.failures.empty() && !stop.stop_requested();
    QMetaObject::invokeMethod(
        this, [this, outcome = std::move(outcome)]() mutable { _worker_done(std::move(outcome)); },
        Qt::QueuedConnection);
}

}  // namespace tx
