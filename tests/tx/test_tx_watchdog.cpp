// The transmit watchdog against real simulated radios on pseudo-terminals: it keys off a radio
// the transmit worker has held past its limit, or that a stop did not release in time, and
// leaves alone a transmission that ends in time; over every radio family and keying method it
// releases the radio or says that it could not.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "rig/civ.h"
#include "rig/keying.h"
#include "tests/rig/keying_families.h"
#include "tests/support/timed_radio.h"
#include "tx/tx_watchdog.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Fired {
    std::atomic<int> count{0};
    std::atomic<long long> limit_ms{0};
    std::atomic<Clock::rep> at{0};
};

using rigtest::eventually;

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
    rig::CivController civ{0x94};
    Clock::time_point keyed_at;
    Fired fired;
    tx::TxWatchdog watchdog{[this](std::chrono::milliseconds limit, bool) {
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
    EXPECT_GE(after_stop, 0.9 * tx::WATCHDOG_STOP_GRACE.count() / 1000.0);
    EXPECT_LE(after_stop, tx::WATCHDOG_STOP_GRACE.count() / 1000.0 + 0.5);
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

// How the transmit worker is stuck when the watchdog fires.
enum class Stuck {
    in_driver,        // outside the radio (a sound driver that never returns)
    in_exchange,      // inside an exchange with the radio, holding its controller
    key_off_refused,  // in the driver, and the radio refuses (or never gets) every key-off
};

const char* stuck_name(Stuck stuck) {
    switch (stuck) {
        case Stuck::in_driver:
            return "stuck in the driver";
        case Stuck::in_exchange:
            return "stuck in an exchange";
        case Stuck::key_off_refused:
            return "key-off refused";
    }
    return "";
}

TEST(TxWatchdogTable, ReleasesEveryFamilyOrSaysItCouldNot) {
    constexpr auto LIMIT = 400ms;
    for (const char* name : rigtest::KEYING_FAMILIES) {
        for (const Stuck stuck : {Stuck::in_driver, Stuck::in_exchange, Stuck::key_off_refused}) {
            const std::string row = std::string(name) + " / " + stuck_name(stuck);
            auto family = rigtest::make_family(name);
            ASSERT_TRUE(family) << row << ": no connection";
            rig::RadioController& controller = family->controller();
            const std::string method = family->method();

            std::atomic<int> fired{0};
            std::atomic<bool> released{false};
            std::atomic<Clock::rep> fired_at{0};
            tx::TxWatchdog watchdog([&](std::chrono::milliseconds, bool confirmed) {
                released = confirmed;
                fired_at = Clock::now().time_since_epoch().count();
                ++fired;
            });

            // Keyed as the transmit worker keys, which then never returns.
            std::optional<rig::KeyedScope> key;
            key.emplace(controller, method);
            ASSERT_TRUE(key->keyed()) << row;
            ASSERT_EQ(family->transmitting(), true) << row;
            if (stuck == Stuck::key_off_refused) {
                ASSERT_TRUE(family->refuse_key_off()) << row;
            }
            std::atomic<bool> held{false}, let_go{false};
            std::jthread worker;
            if (stuck == Stuck::in_exchange) {
                worker = std::jthread([&] {
                    (void)controller.locked_within(1s, [&] {
                        held = true;
                        while (!let_go) std::this_thread::sleep_for(5ms);
                        return true;
                    });
                });
                ASSERT_TRUE(eventually([&] { return held.load(); }, 2000ms)) << row;
            }

            std::stop_source transmission;
            const auto armed_at = Clock::now();
            watchdog.arm(armed_at, LIMIT, transmission, [&controller, method] {
                return rig::release_transmitter_within(controller, method,
                                                       tx::WATCHDOG_KEY_OFF_LIMIT);
            });
            ASSERT_TRUE(
                eventually([&] { return fired > 0; }, LIMIT + tx::WATCHDOG_KEY_OFF_LIMIT + 3000ms))
                << row;
            const Clock::time_point at{Clock::duration(fired_at.load())};
            EXPECT_GE(at - armed_at, LIMIT) << row;
            // The operator hears of it within the limit, however long the radio holds out.
            EXPECT_LE(at - armed_at, LIMIT + tx::WATCHDOG_KEY_OFF_LIMIT + 1500ms) << row;
            EXPECT_TRUE(transmission.stop_requested()) << row;
            // Confirmed only where the radio took the watchdog's own key-off.
            EXPECT_EQ(released.load(), stuck == Stuck::in_driver) << row;
            const bool reached =
                stuck == Stuck::in_driver ||
                (stuck == Stuck::in_exchange && family->kept_key_off_reaches_radio());
            if (reached) {
                EXPECT_TRUE(eventually([&] { return family->transmitting() == false; }, 2000ms))
                    << row << ": still keyed";
            }
            EXPECT_EQ(fired, 1) << row;

            let_go = true;
            if (worker.joinable()) worker.join();
            if (stuck == Stuck::key_off_refused) (void)family->obey_again();
            key.reset();
        }
    }
}

TEST(KeyedLimit, CoversTheBurstWithItsPausesLatencyAndMargin) {
    // A 7.5-s report over a device holding 0.25 s: the radio may stay keyed a few seconds past
    // what the transmission itself needs (0.2 + 7.5 + 0.25 + 0.1 + 0.2 s), never minutes.
    const auto limit =
        tx::keyed_limit(std::chrono::duration<double>(7.5), std::chrono::duration<double>(0.25));
    EXPECT_GT(limit, 8250ms + 2s);
    EXPECT_LT(limit, 8250ms + 5s);
    // A longer latency moves it by as much.
    EXPECT_EQ(
        tx::keyed_limit(std::chrono::duration<double>(7.5), std::chrono::duration<double>(1.25)) -
            limit,
        1000ms);
}

}  // namespace
