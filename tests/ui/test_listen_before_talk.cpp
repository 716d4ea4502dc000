// Listen before talk: when an automatic call waits for a station on the air, and for how long.
#include <gtest/gtest.h>

#include "ui/listen_before_talk.h"

namespace {

using std::chrono::milliseconds;
using ui::channel_wait;

TEST(ChannelWait, HoldsTheCallForAFrameOnTheAirAndABurstStillWithoutHeader) {
    const struct Case {
        const char* name;
        modem::ChannelState channel;
        std::optional<milliseconds> wait;
    } cases[] = {
        {"quiet channel", {}, std::nullopt},
        // A frame whose header told its end: until then, plus the guard for its decode.
        {"frame 4.2 s from its end", {2.0, 4.2}, milliseconds(4200) + ui::LBT_GUARD},
        {"frame ending now", {7.0, 0.0005}, milliseconds(1) + ui::LBT_GUARD},
        // A burst just begun has no header yet: looked at again soon, not waited out blindly.
        {"burst 0.3 s old", {0.3, std::nullopt}, ui::LBT_RECHECK},
        {"burst near the header wait",
         {3.9, std::nullopt},
         ui::LBT_HEADER_WAIT - milliseconds(3900)},
        // Noise or another mode keeps the gate open for ever: it does not hold AutoCQ.
        {"burst without header for 4 s", {4.0, std::nullopt}, std::nullopt},
        {"burst without header for minutes", {150.0, std::nullopt}, std::nullopt},
        // A header read in a long-open gate (a noisy band) still holds the call.
        {"frame in a noisy band", {90.0, 2.5}, milliseconds(2500) + ui::LBT_GUARD},
    };
    for (const auto& c : cases) EXPECT_EQ(channel_wait(c.channel), c.wait) << c.name;
}

}  // namespace
