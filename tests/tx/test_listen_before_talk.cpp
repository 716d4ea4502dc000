// Listen before talk: when an automatic call waits for a station on the air, and for how long,
// look after look.
#include <gtest/gtest.h>

#include "tx/listen_before_talk.h"

namespace {

using std::chrono::milliseconds;
using tx::channel_wait;

TEST(ChannelWait, HoldsTheCallForAFrameOnTheAirAndABurstStillWithoutHeader) {
    const struct Case {
        const char* name;
        modem::ChannelState channel;
        std::optional<milliseconds> wait;
    } cases[] = {
        {"quiet channel", {}, std::nullopt},
        // A frame whose header told its end: until then, plus the guard for its decode.
        {"frame 4.2 s from its end", {2.0, 4.2}, milliseconds(4200) + tx::LBT_GUARD},
        {"frame ending now", {7.0, 0.0005}, milliseconds(1) + tx::LBT_GUARD},
        // A burst just begun has no header yet: looked at again soon, not waited out blindly.
        {"burst 0.3 s old", {0.3, std::nullopt}, tx::LBT_RECHECK},
        {"burst near the header wait",
         {3.9, std::nullopt},
         tx::LBT_HEADER_WAIT - milliseconds(3900)},
        // Noise or another mode keeps the gate open for ever: it does not hold AutoCQ.
        {"burst without header for 4 s", {4.0, std::nullopt}, std::nullopt},
        {"burst without header for minutes", {150.0, std::nullopt}, std::nullopt},
        // A header read in a long-open gate (a noisy band) still holds the call.
        {"frame in a noisy band", {90.0, 2.5}, milliseconds(2500) + tx::LBT_GUARD},
    };
    for (const auto& c : cases) EXPECT_EQ(channel_wait(c.channel), c.wait) << c.name;
}

// AutoCQ's successive looks: what the channel told at each, when, and the wait until the next.
TEST(ChannelWatch, LooksAgainSoonAndTheNewestWordCounts) {
    using Clock = tx::ChannelWatch::Clock;
    struct Look {
        double at_s;
        modem::ChannelState channel;
        std::optional<milliseconds> wait;
    };
    const struct Case {
        const char* name;
        std::vector<Look> looks;
    } cases[] = {
        // A header announcing a minute-long frame, whose burst then ended: looked at again
        // within a second, and free as soon as the decoder has dropped it.
        {"announced end dropped",
         {{0.0, {2.5, 64.0}, tx::LBT_LOOK_EVERY},
          {1.0, {3.5, 63.0}, tx::LBT_LOOK_EVERY},
          {2.0, {}, std::nullopt}}},
        // A frame that ended between two looks still gets the guard for its reply.
        {"frame ended between looks",
         {{0.0, {5.0, 0.25}, tx::LBT_LOOK_EVERY},
          {1.0, {}, milliseconds(250)},
          {1.25, {}, std::nullopt}}},
        // A decoder running late tells the end a little later each look: the latest counts.
        {"end told later",
         {{0.0, {5.0, 0.75}, tx::LBT_LOOK_EVERY},
          {1.0, {6.0, 0.125}, tx::LBT_LOOK_EVERY},
          {2.0, {}, milliseconds(125)},
          {2.125, {}, std::nullopt}}},
        // A burst still without its header is looked at as often as before.
        {"burst without header", {{0.0, {0.3, std::nullopt}, tx::LBT_RECHECK}}},
        {"quiet", {{0.0, {}, std::nullopt}}},
    };
    for (const auto& c : cases) {
        tx::ChannelWatch watch;
        const Clock::time_point start{};
        for (const auto& look : c.looks) {
            const auto now = start + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(look.at_s));
            EXPECT_EQ(watch.next_look(look.channel, now), look.wait)
                << c.name << " at " << look.at_s;
        }
    }
}

}  // namespace
