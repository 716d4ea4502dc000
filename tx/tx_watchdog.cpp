#include "tx/tx_watchdog.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "modem/audio_io.h"
#include "rig/ptt_release.h"

namespace tx {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds PTT_PREROLL{200};
constexpr std::chrono::milliseconds PTT_TAIL{200};
// How often a stop request is looked for while armed.
constexpr std::chrono::milliseconds STOP_LOOK{50};

}  // namespace

std::chrono::milliseconds keyed_limit(std::chrono::duration<double> burst,
                                      std::chrono::duration<double> output_latency) {
    const double seconds = std::max(0.0, burst.count()) + std::max(0.0, output_latency.count()) +
                           modem::PLAY_DRAIN_MARGIN.count();
    return PTT_PREROLL + PTT_TAIL + WATCHDOG_MARGIN +
           std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000.0)));
}

TxWatchdog::TxWatchdog(Fire on_fire)
    : _on_fire(std::move(on_fire)), _thread([this](std::stop_token quit) { _run(quit); }) {}

TxWatchdog::~TxWatchdog() {
    _thread.request_stop();
    _changed.notify_all();
}

void TxWatchdog::arm(Clock::time_point since, std::chrono::milliseconds limit,
                     std::stop_source transmission, Release release) {
    {
        std::lock_guard lock(_mutex);
        _deadline = since + limit;
        _since = since;
        _tx_stop = std::move(transmission);
        _stop_seen.reset();
        std::swap(_release, release);
    }
    _changed.notify_all();
    // The replaced release (and the controller it holds) goes here, outside the lock.
}

void TxWatchdog::disarm() {
    Release dropped;
    {
        std::lock_guard lock(_mutex);
        _deadline.reset();
        _stop_seen.reset();
        std::swap(_release, dropped);
    }
    _changed.notify_all();
}

bool TxWatchdog::armed() const {
    std::lock_guard lock(_mutex);
    return _deadline.has_value();
}

void TxWatchdog::_run(std::stop_token quit) {
#ifdef __linux__
    pthread_setname_np(pthread_self(), "MORIVANE TX dog");
#endif
    // It is the one thread that keys off when all else hangs; a fault elsewhere must still
    // find a stack to run the release on here.
    rig::ThreadSignalStack signal_stack;
    std::unique_lock lock(_mutex);
    while (!quit.stop_requested()) {
        if (!_deadline) {
            _changed.wait(lock, quit, [&] { return _deadline.has_value(); });
            continue;
        }
        const auto now = Clock::now();
        if (_tx_stop.stop_requested() && !_stop_seen) _stop_seen = now;
        auto fire_at = *_deadline;
        if (_stop_seen) fire_at = std::min(fire_at, *_stop_seen + WATCHDOG_STOP_GRACE);
        if (now >= fire_at) {
            const auto keyed_for =
                std::chrono::duration_cast<std::chrono::milliseconds>(now - _since);
            _deadline.reset();
            _stop_seen.reset();
            std::stop_source transmission = _tx_stop;
            Release release = std::exchange(_release, Release{});
            lock.unlock();
            // First, whatever else hangs: the key-off the controllers keep ready is written
            // straight to the port, without the controller's lock the worker may hold.
            rig::release_keyed_transmitters();
            // The worker stops at its next look; stuck in a driver, it stops when it returns.
            transmission.request_stop();
            // Then the controller's own key-off: the one answer that confirms the release, and
            // the only release there is for a radio with no key-off kept ready.
            bool released = false;
            try {
                released = release && release();
            } catch (...) {
                released = false;  // unconfirmed: the operator is told to make sure
            }
            release = nullptr;
            if (_on_fire) _on_fire(keyed_for, released);
            lock.lock();
            continue;
        }
        _changed.wait_for(lock, quit, std::min<Clock::duration>(fire_at - now, STOP_LOOK),
                          [] { return false; });
    }
}

}  // namespace tx
