#include "rig/keying.h"

#include <thread>

namespace rig {

bool key_transmitter(CIVController& controller, const std::string& method, bool on) {
    if (method == "RTS") return controller.set_rts(on);
    if (method == "DTR") return controller.set_dtr(on);
    return controller.set_ptt(on);
}

bool release_transmitter(CIVController& controller, const std::string& method) {
    const auto give_up = std::chrono::steady_clock::now() + KEY_OFF_RETRY_SPAN;
    for (int attempt = 1;; ++attempt) {
        if (key_transmitter(controller, method, false)) return true;
        if (attempt >= KEY_OFF_MAX_ATTEMPTS || std::chrono::steady_clock::now() >= give_up)
            return false;
        std::this_thread::sleep_for(KEY_OFF_RETRY_PAUSE);
    }
}

}  // namespace rig
