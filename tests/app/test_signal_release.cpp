// A transmitter keyed through a controller is released when the process dies from a signal:
// a helper process with the program's handlers keys a simulated radio on a pseudo-terminal
// and is then ended by each signal in turn.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>

#include "tests/rig/sim_support.h"

using namespace rigtest;
using namespace std::chrono_literals;

namespace {

struct Radio {
    const char* model;
    const char* baud;
    const char* method;  // PTT method: the keying call the transmit worker makes
    bool yaesu;
};
const Radio RADIOS[] = {
    {"IC-7300", "19200", "CI-V", false},
    {"FT-991 / FT-991A", "38400", "CAT", true},
};

std::unique_ptr<rigsim::PtySimulator> simulated(const Radio& radio) {
    if (radio.yaesu)
        return std::make_unique<rigsim::PtySimulator>(std::make_unique<rigsim::YaesuRadio>());
    return std::make_unique<rigsim::PtySimulator>(std::make_unique<rigsim::IcomRadio>());
}

// The helper with the radio keyed, or nothing (the failure is recorded).
std::unique_ptr<Child> keyed_helper(const Radio& radio, rigsim::PtySimulator& sim,
                                    const std::string& crash = "") {
    std::vector<std::string> args = {PTT_KEYER, radio.model, sim.path(), radio.baud, radio.method};
    if (!crash.empty()) args.push_back(crash);
    auto helper = std::make_unique<Child>(args);
    const auto line = helper->read_line(10s);
    EXPECT_EQ(line.value_or("(nothing)"), "keyed") << radio.model;
    return helper;
}

std::string describe(const Radio& radio, int signal_number) {
    return std::string(radio.model) + ", signal " + std::to_string(signal_number);
}

TEST(SignalRelease, FatalSignalsReleaseThenDieOfTheSignal) {
    for (const auto& radio : RADIOS) {
        for (const int signal_number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
            const auto what = describe(radio, signal_number);
            auto sim = simulated(radio);
            auto helper = keyed_helper(radio, *sim);
            ASSERT_TRUE(sim->transmitting()) << what;

            helper->send_signal(signal_number);
            ASSERT_TRUE(helper->wait(5s)) << what;
            EXPECT_TRUE(WIFSIGNALED(helper->exit_status)) << what;
            EXPECT_EQ(WTERMSIG(helper->exit_status), signal_number) << what;
            EXPECT_TRUE(eventually([&] { return !sim->transmitting(); }, 2s)) << what;
        }
    }
}

TEST(SignalRelease, RealCrashesReleaseToo) {
    const struct {
        const char* crash;
        int signal_number;
    } crashes[] = {{"segv", SIGSEGV}, {"abort", SIGABRT}};
    for (const auto& radio : RADIOS) {
        for (const auto& c : crashes) {
            const auto what = std::string(radio.model) + ", " + c.crash;
            auto sim = simulated(radio);
            auto helper = keyed_helper(radio, *sim, c.crash);
            ASSERT_TRUE(helper->wait(5s)) << what;
            EXPECT_TRUE(WIFSIGNALED(helper->exit_status)) << what;
            EXPECT_EQ(WTERMSIG(helper->exit_status), c.signal_number) << what;
            EXPECT_TRUE(eventually([&] { return !sim->transmitting(); }, 2s)) << what;
        }
    }
}

TEST(SignalRelease, StopSignalsReleaseAtOnceAndLeaveTheOrderlyClose) {
    for (const auto& radio : RADIOS) {
        for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
            const auto what = describe(radio, signal_number);
            auto sim = simulated(radio);
            auto helper = keyed_helper(radio, *sim);
            ASSERT_TRUE(sim->transmitting()) << what;

            helper->send_signal(signal_number);
            EXPECT_EQ(helper->read_line(5s).value_or("(nothing)"), "close requested") << what;
            // Released while the process still runs: its close has not unkeyed (it never does).
            EXPECT_TRUE(eventually([&] { return !sim->transmitting(); }, 2s)) << what;
            EXPECT_TRUE(helper->running()) << what;

            helper->close_stdin();
            ASSERT_TRUE(helper->wait(5s)) << what;
            EXPECT_TRUE(WIFEXITED(helper->exit_status) && WEXITSTATUS(helper->exit_status) == 0)
                << what;
        }
    }
}

// What no handler can do: SIGKILL leaves the radio keyed, and only its own time-out timer ends
// the transmission. This also shows that nothing but the handlers unkeys in the tests above.
TEST(SignalRelease, KillCannotBeCaught) {
    for (const auto& radio : RADIOS) {
        auto sim = simulated(radio);
        auto helper = keyed_helper(radio, *sim);
        helper->send_signal(SIGKILL);
        ASSERT_TRUE(helper->wait(5s)) << radio.model;
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(sim->transmitting()) << radio.model;
    }
}

}  // namespace
