// The transmit watchdog against a real simulated radio on a pseudo-terminal: it keys off a radio
// the transmit worker has held past its limit, or that a stop did not release in time, and
// leaves alone a transmission that ends in time.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "rig/civ.h"
#include "rig/keying.h"
#include "tests/support/timed_radio.h"
#include "ui/tx_watchdog.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Fired {
    std::atomic<int> count{0};
    std::atomic<long long> limit_ms{0};
    std::atomic<Clock::rep> at{0};
};

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class TxWatchdogTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(civ.connect(radio.sim.path(), "19200").connected);
        ASSERT_TRUE(rig::key_transmitter(civ, "CI-V", true));
        keyed_at = Clock::now();
    }
    // The time from keying to the radio's key-off, as the radio saw it.
    std::optional<double> keyed_for() {
        const auto transitions = radio.transitions();
        if (transitions.size() < 2 || transitions.back().keyed) return std::nullopt;
        return std::chrono::duration<double>(transitions.back().at - transitions.front().at)
            .count();
    }

    testsupport::TimedRadio radio;
    rig::CIVController civ{0x94};
    Clock::time_point keyed_at;
    Fired fired;
    ui::TxWatchdog watchdog{[this](std::chrono::milliseconds limit) {
        fired.limit_ms = limit.count();
        fired.at = Clock::now().time_since_epoch().count();
        ++fired.count;
    }};
};

TEST_F(TxWatchdogTest, KeysOffAtItsLimitWhateverTheWorkerDoes) {
    std::stop_source stop;
    watchdog.arm(keyed_at, 600ms, stop);
    // The "worker" holds the controller's lock and hangs: the key-off needs neither.
    ASSERT_TRUE(eventually([&] { return keyed_for().has_value(); }, 3000ms));
    EXPECT_GE(*keyed_for(), 0.55);
    EXPECT_LE(*keyed_for(), 1.2);
    EXPECT_EQ(fired.count, 1);
    EXPECT_GE(fired.limit_ms, 600);  // told how long the radio was keyed
    EXPECT_LE(fired.limit_ms, 1000);
    EXPECT_FALSE(watchdog.armed());
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(fired.count, 1);  // once per arming
}

TEST_F(TxWatchdogTest, AStopTheWorkerIgnoresIsCarriedOutAfterTheGrace) {
    std::stop_source stop;
    watchdog.arm(keyed_at, 60s, stop);
    std::this_thread::sleep_for(200ms);
    const auto stopped = Clock::now();
    stop.request_stop();
    ASSERT_TRUE(eventually([&] { return keyed_for().has_value(); }, 3000ms));
    const double after_stop =
        std::chrono::duration<double>(radio.transitions().back().at - stopped).count();
    EXPECT_GE(after_stop, 0.9 * ui::WATCHDOG_STOP_GRACE.count() / 1000.0);
    EXPECT_LE(after_stop, ui::WATCHDOG_STOP_GRACE.count() / 1000.0 + 0.5);
    EXPECT_EQ(fired.count, 1);
}

TEST_F(TxWatchdogTest, DisarmedInTimeItDoesNothing) {
    std::stop_source stop;
    watchdog.arm(keyed_at, 400ms, stop);
    // Re-armed with a longer limit once the stream's latency is known, then the transmission
    // ends normally before it.
    watchdog.arm(keyed_at, 900ms, stop);
    std::this_thread::sleep_for(600ms);
    ASSERT_TRUE(rig::release_transmitter(civ, "CI-V"));
    watchdog.disarm();
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(fired.count, 0);
    ASSERT_EQ(radio.transitions().size(), 2u);
}

TEST(KeyedLimit, CoversTheBurstWithItsPausesLatencyAndMargin) {
    // A 7.5-s report over a device holding 0.25 s: the radio may stay keyed a few seconds past
    // what the transmission itself needs (0.2 + 7.5 + 0.25 + 0.1 + 0.2 s), never minutes.
    const auto limit =
        ui::keyed_limit(std::chrono::duration<double>(7.5), std::chrono::duration<double>(0.25));
    EXPECT_GT(limit, 8250ms + 2s);
    EXPECT_LT(limit, 8250ms + 5s);
    // A longer latency moves it by as much.
    EXPECT_EQ(
        ui::keyed_limit(std::chrono::duration<double>(7.5), std::chrono::duration<double>(1.25)) -
            limit,
        1000ms);
}

}  // namespace
