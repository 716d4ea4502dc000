// The transmitter: one transmission at a time, from its text to the radio released again. Its
// worker builds the burst, keys the radio, plays the burst and unkeys, whatever goes wrong on the
// way; its watchdog releases a radio the worker holds too long; and it tells, from the receiver,
// whether the channel is clear to call.
//
// Lifecycle: construct with the audio system and the receiver's channel state -> start(job) ->
// burst_spectrum() per played chunk -> finished() once, with the outcome (cut() may come before
// it) -> the next start(). stop() asks the running transmission to end; join_within() or the
// destructor waits for its worker.
// GUI thread only; signals are emitted on the GUI thread.
#pragma once

#include <QObject>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "modem/audio_io.h"
#include "modem/rx_decoder.h"
#include "modem/signal_view.h"
#include "modem/tone_profiles.h"
#include "rig/radio_controller.h"
#include "rig/worker_threads.h"
#include "tx/listen_before_talk.h"
#include "tx/tx_watchdog.h"

namespace tx {

inline constexpr std::size_t MAX_TX_BYTES = 512;  // UTF-8 bytes of one transmission's text
inline constexpr std::chrono::milliseconds PTT_PREROLL{200};  // keyed before the burst
inline constexpr std::chrono::milliseconds PTT_TAIL{200};     // keyed after the burst
// Until the stream reports its own, the watchdog allows this much for what it holds.
inline constexpr std::chrono::duration<double> ASSUMED_OUTPUT_LATENCY{1.0};

// What a transmission is: free text, or one step of a contact.
enum class FrameKind { free, cq, report, qsl, final };
int frame_type(FrameKind kind);  // the frame's type byte, modem::TYPE_*

// Everything a transmission needs, taken on the GUI thread: the worker reads nothing else.
struct Job {
    std::string text;  // at most MAX_TX_BYTES
    FrameKind kind = FrameKind::free;
    std::shared_ptr<rig::RadioController> controller;  // absent: transmitting disconnected
    std::string ptt;                                   // keying method, as keyed_scope takes it
    std::string audio_out = "AUTO";                    // stored Audio OUT value
    std::string profile;                               // tone profile
    modem::TxWaveform waveform = modem::TxWaveform::shaped;
    double af_hz = modem::TX_AF_HZ;
    std::string contact;                // the station it is sent to; empty for none
    std::optional<std::string> report;  // the report a REPORT step gives
    bool automatic = false;             // started by AutoCQ, not by the operator
};

// What stopped a transmission, with the reason in the words of whoever gave it.
struct Failure {
    enum class What {
        too_wide,  // the burst's bandwidth is over AF_OBW_TARGET_HZ (Outcome::width_hz)
        audio,     // building or playing the burst failed: reason
        key_on,    // the radio was not keyed: the family's own reason, if it gave one
        key_off,   // the radio did not confirm its key-off: the same
    };
    What what;
    std::string reason;
};

struct Outcome {
    FrameKind kind = FrameKind::free;
    std::string text;                   // as in the job
    std::string contact;                // as in the job
    std::optional<std::string> report;  // as in the job
    bool automatic = false;             // as in the job
    bool sent = false;                  // played whole, no stop asked, no failure
    std::vector<Failure> failures;      // in the order they happened
    std::optional<double> width_hz;     // the burst's, once measured
    bool cut = false;                   // the watchdog cut it
    bool cut_released = false;          // ... and the radio confirmed its key-off then
    // The family of the job's radio, whose own words a key failure's reason is; absent when
    // transmitting disconnected.
    std::optional<rig::RadioFamily> family;
};

class Transmitter : public QObject {
    Q_OBJECT
public:
    using ChannelSource = std::function<modem::ChannelState()>;
    Transmitter(std::shared_ptr<modem::AudioSystem> audio, ChannelSource channel,
                QObject* parent = nullptr);
    ~Transmitter() override;  // stops the transmission and waits for its worker
    Transmitter(const Transmitter&) = delete;
    Transmitter& operator=(const Transmitter&) = delete;

    // Starts `job` on a worker of its own; false (nothing started) while one is busy().
    bool start(Job job);
    // Asks the running transmission to end: the burst stops within a chunk and the radio is
    // released. Nothing when none runs.
    void stop();
    // Waits up to `limit` for the worker; true when none is left. The stop must come first.
    bool join_within(std::chrono::milliseconds limit);
    void join();

    bool busy() const { return _busy; }                // from start() until finished()
    bool automatic() const { return _job_automatic; }  // of the running (or last) transmission
    bool cut() const { return _cut; }                  // the watchdog cut the running (or last) one
    std::vector<std::string> running_workers() const { return _workers.running(); }

    // Listen before talk, from the receiver's newest word on the channel.
    bool channel_busy() const;  // someone is on the air: a manual call asks first
    // How long AutoCQ waits before it looks again; absent when it may call now.
    std::optional<std::chrono::milliseconds> automatic_wait(
        std::chrono::steady_clock::time_point now);
    void reset_automatic_wait() { _automatic_watch.reset(); }  // when AutoCQ starts

signals:
    // Per played chunk (a chunk whose spectrum would make the audio wait is skipped).
    void burst_spectrum(const std::array<float, modem::SPECTRUM_BINS>& spectrum);
    // The watchdog released the radio (released: confirmed) after keyed_for; finished() follows
    // once the worker returns, which a stuck sound driver may delay.
    void cut_short(std::chrono::milliseconds keyed_for, bool released);
    void finished(const tx::Outcome& outcome);

private:
    void _run(const Job& job, std::uint32_t sequence, std::stop_source stop);
    void _watchdog_fired(std::chrono::milliseconds keyed_for, bool released);
    void _worker_done(Outcome outcome);

    std::shared_ptr<modem::AudioSystem> _audio;
    ChannelSource _channel;
    ChannelWatch _automatic_watch;
    bool _busy = false;
    bool _job_automatic = false;
    bool _cut = false;
    bool _cut_released = false;
    std::stop_source _stop;
    std::unique_ptr<TxWatchdog> _watchdog;
    rig::WorkerThreads _workers;  // last: joined before the rest goes
};

}  // namespace tx
