// Listen before talk: whether an automatic transmission may start now, from what the burst
// decoder knows of the channel. No widgets; the AutoCQ tick and the Send buttons ask it.
#pragma once

#include <chrono>
#include <optional>

#include "modem/rx_decoder.h"

namespace tx {

// After a frame's last symbol: time for the decoder to finish it and for its reply to reach the
// window (the capture's buffer, the decode itself), so that a reply stops AutoCQ before it calls.
inline constexpr std::chrono::milliseconds LBT_GUARD{1000};
// A burst whose frame header has not been read yet holds a call this long from its start: our
// own tone's preamble and header take about 1.5 s, found by a look that comes once a second.
// Longer bursts that never showed a header are noise or another mode, and do not hold it.
inline constexpr std::chrono::milliseconds LBT_HEADER_WAIT{4000};
// Between two looks while a burst without a known end holds the call.
inline constexpr std::chrono::milliseconds LBT_RECHECK{250};

// How long to wait before looking at the channel again; absent when it is clear to transmit.
std::optional<std::chrono::milliseconds> channel_wait(const modem::ChannelState& channel);

// How often AutoCQ looks at the channel again while it waits: the decoder's newest word counts,
// so an end it no longer tells (the burst ended before its frame did) frees the call soon.
inline constexpr std::chrono::milliseconds LBT_LOOK_EVERY{1000};

// AutoCQ's wait for a clear channel over its successive looks: channel_wait(), never longer than
// LBT_LOOK_EVERY, and with the guard after a frame that ended between two looks. Reset when
// AutoCQ starts. GUI thread.
class ChannelWatch {
public:
    using Clock = std::chrono::steady_clock;
    // How long until the next look; absent when it may call now.
    std::optional<std::chrono::milliseconds> next_look(const modem::ChannelState& channel,
                                                       Clock::time_point now);
    void reset() { _frame_end.reset(); }

private:
    std::optional<Clock::time_point> _frame_end;  // of the frame last told, on this clock
};

}  // namespace tx
