// Keying the transmitter by the configured PTT method, a key-off that does not take the radio's
// first refusal (or silence) for an answer, and the scope every keyed stretch of the program
// lives in: transmit, the PTT test and the Settings window's test alike.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "rig/radio_controller.h"

namespace rig {

// Whether the key-off is tried again, and for how long: a radio busy with its own front panel or
// a bus collision can refuse or miss one frame, while a radio that still refuses after a second
// is not going to change its mind.
inline constexpr std::chrono::milliseconds KEY_OFF_RETRY_SPAN{1000};
inline constexpr std::chrono::milliseconds KEY_OFF_RETRY_PAUSE{200};
inline constexpr int KEY_OFF_MAX_ATTEMPTS = 6;

// How long a PTT test keeps the transmitter keyed.
inline constexpr std::chrono::milliseconds PTT_TEST_SPAN{500};

// The keying operation the method names: "RTS" and "DTR" by their lines, anything else
// ("CI-V", "CAT", unknown) by command. True when the radio (or the port) confirmed it.
bool key_transmitter(RadioController& controller, const std::string& method, bool on);

// Unkeys, trying again after a refused or unanswered key-off until one is confirmed or about
// KEY_OFF_RETRY_SPAN has passed. Whether a key-off was confirmed; when not, the controller
// keeps its key-off ready and sends it once more before its port closes.
bool release_transmitter(RadioController& controller, const std::string& method);

// The same from a thread other than the keying one, within `limit`: the controller's lock is
// waited for no longer than that (a worker stuck inside an exchange may hold it), and a refused
// key-off is tried again only while time is left. Whether a key-off was confirmed.
bool release_transmitter_within(RadioController& controller, const std::string& method,
                                std::chrono::milliseconds limit);

// Waits `span` in steps of at most 10 ms, ending early once `stopped` says so. True when the
// whole span passed, false when it was stopped.
bool hold_for(std::chrono::milliseconds span, const std::function<bool()>& stopped);

// Keys the transmitter when made and releases it on every way out: release(), or the destructor
// (exceptions included). A key-on that failed is released too: the radio may have keyed anyway.
// Calls come from one thread.
class KeyedScope {
public:
    KeyedScope(RadioController& controller, std::string method);
    ~KeyedScope();  // release() unless it ran; never throws
    KeyedScope(const KeyedScope&) = delete;
    KeyedScope& operator=(const KeyedScope&) = delete;

    bool keyed() const { return _keyed; }  // the radio (or port) confirmed the key-on
    // The family's own reason (RadioController::last_error) for the first half that failed.
    const std::string& reason() const { return _reason; }
    // Releases with retries (release_transmitter); whether the radio is known to be released.
    // Later calls give the first answer.
    bool release();

private:
    RadioController& _controller;
    std::string _method;
    bool _keyed = false;
    std::optional<bool> _released;
    std::string _reason;
};

// The PTT test: keys, holds PTT_TEST_SPAN unless `stopped` says so (the controller's cancel
// always ends it), releases. Which half failed, if any.
struct PttTestResult {
    bool keyed = false;
    bool released = false;
    std::string reason;  // the family's own words for the first failure, if it had any
    bool ok() const { return keyed && released; }
};
PttTestResult run_ptt_test(RadioController& controller, const std::string& method,
                           const std::function<bool()>& stopped = {});

}  // namespace rig
