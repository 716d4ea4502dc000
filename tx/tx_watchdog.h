// The transmit watchdog: a thread of its own that releases a keyed transmitter the transmit
// worker has held too long, whatever the worker is doing (even blocked inside a sound driver).
// Firing writes every key-off the controllers keep ready (no lock needed), then sends the
// controller's own key-off from this thread, bounded in time, which is what confirms it, and
// what releases a radio that has no key-off kept ready at all.
//
// Lifecycle: construct with what firing does -> per transmission arm() once keyed (and again
// when the limit is known better) -> disarm() once unkeyed -> destroy (joins its thread).
// Thread-safe: the transmit worker arms and disarms, the GUI thread may note a stop request.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace tx {

// How long a transmission of this burst may keep the radio keyed: the burst itself, the keyed
// pause before and the tail after it, what the stream still holds (its output latency plus the
// silence queued behind the burst) and a margin for a loaded machine.
std::chrono::milliseconds keyed_limit(std::chrono::duration<double> burst,
                                      std::chrono::duration<double> output_latency);

inline constexpr std::chrono::milliseconds WATCHDOG_MARGIN{3000};
// A stop the worker does not act on within this long is carried out by the watchdog.
inline constexpr std::chrono::milliseconds WATCHDOG_STOP_GRACE{1000};
// How long the watchdog's own key-off may take, waiting for the controller included: a worker
// stuck inside an exchange holds the controller, and its exchanges give up within about a second.
inline constexpr std::chrono::milliseconds WATCHDOG_KEY_OFF_LIMIT{2000};

class TxWatchdog {
public:
    // on_fire runs on the watchdog's thread, after the release, with how long the radio had been
    // keyed and whether the radio confirmed the key-off; at most once per arm().
    using Fire = std::function<void(std::chrono::milliseconds keyed_for, bool released)>;
    // The controller's own key-off, bounded in time; whether the radio confirmed it.
    using Release = std::function<bool()>;
    explicit TxWatchdog(Fire on_fire);
    ~TxWatchdog();
    TxWatchdog(const TxWatchdog&) = delete;
    TxWatchdog& operator=(const TxWatchdog&) = delete;

    // Fires at `since` (the key-on) + `limit` unless disarmed first, or WATCHDOG_STOP_GRACE
    // after a stop of `transmission` is requested; firing also requests that stop and then runs
    // `release` (none: the kept key-offs are all there is, unconfirmed). A later arm() replaces
    // the deadline, the transmission and the release of an earlier one.
    void arm(std::chrono::steady_clock::time_point since, std::chrono::milliseconds limit,
             std::stop_source transmission, Release release = {});
    void disarm();
    bool armed() const;

private:
    void _run(std::stop_token quit);

    Fire _on_fire;
    mutable std::mutex _mutex;
    std::condition_variable_any _changed;
    std::optional<std::chrono::steady_clock::time_point> _deadline;
    std::chrono::steady_clock::time_point _since;
    std::stop_source _tx_stop;
    Release _release;
    std::optional<std::chrono::steady_clock::time_point> _stop_seen;
    std::jthread _thread;  // last: stopped and joined before the rest goes
};

}  // namespace tx
