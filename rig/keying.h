// Keying the transmitter by the configured PTT method, and a key-off that does not take the
// radio's first refusal (or silence) for an answer.
#pragma once

#include <chrono>
#include <string>

#include "rig/civ.h"

namespace rig {

// Whether the key-off is tried again, and for how long: a radio busy with its own front panel or
// a bus collision can refuse or miss one frame, while a radio that still refuses after a second
// is not going to change its mind.
inline constexpr std::chrono::milliseconds KEY_OFF_RETRY_SPAN{1000};
inline constexpr std::chrono::milliseconds KEY_OFF_RETRY_PAUSE{200};
inline constexpr int KEY_OFF_MAX_ATTEMPTS = 6;

// The keying operation the method names: "RTS" and "DTR" by their lines, anything else
// ("CI-V", "CAT", unknown) by command. True when the radio (or the port) confirmed it.
bool key_transmitter(CIVController& controller, const std::string& method, bool on);

// Unkeys, trying again after a refused or unanswered key-off until one is confirmed or about
// KEY_OFF_RETRY_SPAN has passed. Whether a key-off was confirmed; when not, the controller
// keeps its key-off ready and sends it once more before its port closes.
bool release_transmitter(CIVController& controller, const std::string& method);

}  // namespace rig
