/*
 * Keys and unkeys the transmitter through a RadioController by the chosen PTT method, and tries
 * hard to get a confirmed key-off. key_transmitter picks the line or the command. The two release
 * functions call it in a loop bounded by time, and also by attempt count on the keying thread.
 * KeyedScope pairs a key-on in its constructor with that release in release() or its destructor.
 * run_ptt_test builds one scope, holds it with hold_for, then releases it.
 */
#include "rig/keying.h"

#include <algorithm>
#include <thread>

namespace rig {

bool key_transmitter(RadioController& controller, const std::string& method, bool on) {
    if (method == "RTS") return controller.set_rts(on);
    if (method == "DTR") return controller.set_dtr(on);
    return controller.set_ptt(on);
}

bool release_transmitter(RadioController& controller, const std::string& method) {
    const auto give_up = std::chrono::steady_clock::now() + KEY_OFF_RETRY_SPAN;
    // With 200 ms pauses and six attempts, the sixth try falls near the 1 s span, and slow
    // exchanges let the time check end the loop sooner. The check follows the attempt, so at least
    // one key-off is always sent.
    for (int attempt = 1;; ++attempt) {
        if (key_transmitter(controller, method, false)) return true;
        if (attempt >= KEY_OFF_MAX_ATTEMPTS || std::chrono::steady_clock::now() >= give_up)
            return false;
        std::this_thread::sleep_for(KEY_OFF_RETRY_PAUSE);
    }
}

bool release_transmitter_within(RadioController& controller, const std::string& method,
                                std::chrono::milliseconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    return controller.locked_within(limit, [&] {
        for (;;) {
            if (key_transmitter(controller, method, false)) return true;
            // A retry is skipped when its pause would reach the deadline. With a limit of 300 ms
            // and a refusal at 150 ms, 150 + 200 >= 300, so false is returned at once.
            if (std::chrono::steady_clock::now() + KEY_OFF_RETRY_PAUSE >= give_up) return false;
            std::this_thread::sleep_for(KEY_OFF_RETRY_PAUSE);
        }
    });
}

bool hold_for(std::chrono::milliseconds span, const std::function<bool()>& stopped) {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + span;
    for (;;) {
        if (stopped && stopped()) return false;
        const auto now = Clock::now();
        if (now >= until) return true;
        // Sleeping at most 10 ms notices a stop quickly and never sleeps past the end.
        std::this_thread::sleep_for(
            std::min<Clock::duration>(until - now, std::chrono::milliseconds(10)));
    }
}

KeyedScope::KeyedScope(RadioController& controller, std::string method)
    : _controller(controller), _method(std::move(method)) {
    _keyed = key_transmitter(_controller, _method, true);
    // Taken now: the release that follows makes calls of its own.
    if (!_keyed) _reason = _controller.last_error();
}

KeyedScope::~KeyedScope() {
    try {
        (void)release();
    } catch (...) {
        // A destructor must not throw; the controller keeps its key-off for the port's close.
    }
}

bool KeyedScope::release() {
    if (_released) return *_released;
    // Released even after a refused key-on: the radio may have keyed without confirming, and
    // a line the port refused to raise is dropped once more for certain.
    _released = release_transmitter(_controller, _method);
    // A reason taken at key-on is kept, so reason() names the first half that failed.
    if (!*_released && _reason.empty()) _reason = _controller.last_error();
    return *_released;
}

PttTestResult run_ptt_test(RadioController& controller, const std::string& method,
                           const std::function<bool()>& stopped) {
    PttTestResult result;
    KeyedScope key(controller, method);
    result.keyed = key.keyed();
    if (result.keyed)
        (void)hold_for(PTT_TEST_SPAN,
                       [&] { return controller.cancel.is_set() || (stopped && stopped()); });
    // Released here so that the reason covers a failed key-off; the destructor then finds
    // _released set and sends nothing more.
    result.released = key.release();
    result.reason = key.reason();
    return result;
}

}  // namespace rig
