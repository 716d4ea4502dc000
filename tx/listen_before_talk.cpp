#include "tx/listen_before_talk.h"

#include <algorithm>
#include <cmath>

namespace tx {
namespace {

std::chrono::milliseconds ceil_ms(double seconds) {
    return std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000.0)));
}

}  // namespace

std::optional<std::chrono::milliseconds> channel_wait(const modem::ChannelState& channel) {
    using std::chrono::milliseconds;
    std::optional<milliseconds> wait;
    if (channel.frame_left_s) wait = ceil_ms(*channel.frame_left_s) + LBT_GUARD;
    if (channel.burst_s && ceil_ms(*channel.burst_s) < LBT_HEADER_WAIT)
        wait = std::max(wait.value_or(milliseconds(0)),
                        std::min(LBT_RECHECK, LBT_HEADER_WAIT - ceil_ms(*channel.burst_s)));
    return wait;
}

std::optional<std::chrono::milliseconds> ChannelWatch::next_look(const modem::ChannelState& channel,
                                                                 Clock::time_point now) {
    using std::chrono::milliseconds;
    if (channel.frame_left_s) {
        _frame_end = now + ceil_ms(*channel.frame_left_s);
    } else if (_frame_end && *_frame_end > now + LBT_GUARD) {
        // Dropped long before the end it was told: nobody is sending that frame any more.
        _frame_end.reset();
    }
    std::optional<milliseconds> wait = channel_wait({channel.burst_s, std::nullopt});
    if (_frame_end) {
        // A frame that ended since the last look still gets the guard for its reply.
        const auto until = *_frame_end + LBT_GUARD;
        if (until > now)
            wait = std::max(wait.value_or(milliseconds(0)),
                            std::chrono::ceil<milliseconds>(until - now));
        else
            _frame_end.reset();
    }
    if (wait) wait = std::min(*wait, LBT_LOOK_EVERY);
    return wait;
}

}  // namespace tx
