/*
 * Turns the receiver's channel state into how long a transmission waits. That is the rest of a
 * frame being received plus LBT_GUARD, or at most LBT_RECHECK while a burst is still shorter than
 * LBT_HEADER_WAIT. An empty result means no wait.
 */
#include "ui/listen_before_talk.h"

#include <algorithm>
#include <cmath>

namespace ui {

std::optional<std::chrono::milliseconds> channel_wait(const modem::ChannelState& channel) {
    using std::chrono::milliseconds;
    const auto ms = [](double seconds) {
        // Rounds up, so 0.0012 s becomes 2 ms and a wait is never cut short.
        return milliseconds(static_cast<long long>(std::ceil(seconds * 1000.0)));
    };
    std::optional<milliseconds> wait;
    if (channel.frame_left_s) wait = ms(*channel.frame_left_s) + LBT_GUARD;
    if (channel.burst_s && ms(*channel.burst_s) < LBT_HEADER_WAIT)
        wait = std::max(wait.value_or(milliseconds(0)),
                        std::min(LBT_RECHECK, LBT_HEADER_WAIT - ms(*channel.burst_s)));
    return wait;
}

}  // namespace ui
