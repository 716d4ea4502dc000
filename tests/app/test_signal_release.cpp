// A transmitter keyed through a controller is released when the process dies from a signal:
// a helper process with the program's handlers keys a simulated radio on a pseudo-terminal
// and is then ended by each signal in turn.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/rig/sim_support.h"

using namespace rigtest;
using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

struct Radio {
    const char* model;
    const char* baud;
    const char* method;  // PTT method: the keying call the transmit worker makes
    bool yaesu;
};
const Radio RADIOS[] = {
    {"IC-7300", "19200", "CI-V", false},
    {"FT-991 / FT-991A", "38400", "CAT", true},
    // Keyed by Hamlib's own CAT command: the key-off kept ready is the radio's own protocol's.
    {"hamlib:3073", "19200", "CAT", false},
    {"hamlib:1035", "38400", "CAT", true},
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
    } crashes[] = {{"segv", SIGSEGV},
                   {"abort", SIGABRT},
                   // On a thread of its own: its handler needs that thread's own spare stack.
                   {"thread-overflow", SIGSEGV}};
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

// The real program, keyed by its own transmit worker through the radio it connected, playing a
// burst into the real-time audio cable, is ended by each signal in turn: the radio is unkeyed
// afterwards. Fatal signals still end the program with that signal; stop signals close it.
class ProgramSignalRelease : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("morivane-sigtx-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        const std::string script = std::string(MORIVANE_SOURCE_DIR) + "/tools/audio-cable.sh";
        cable =
            std::system(
                ("bash '" + script + "' start '" + (dir / "cable").string() + "'").c_str()) == 0;
        std::ofstream(dir / "asound.conf")
            << "pcm.cable_out { type asym playback.pcm { type pulse server \"unix:"
            << (dir / "cable" / "native").string() << "\" device \"cable_a\" } }\n"
            << "pcm.!default { type asym playback.pcm \"cable_out\" capture.pcm \"cable_out\" }\n";
        // Inherited by the program.
        setenv("ALSA_CONFIG_PATH", (dir / "asound.conf").c_str(), 1);
        setenv("HOME", (dir / "cable" / "client-a").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (dir / "cable" / "client-a").c_str(), 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
        setenv("MORIVANE_TEST_NO_DIALOGS", "1", 1);
        setenv("MORIVANE_TEST_TRANSMIT", "TEST DE JA1ZZZ JA1ZZZ PSE K", 1);
    }
    void TearDown() override {
        unsetenv("MORIVANE_TEST_TRANSMIT");
        const std::string script = std::string(MORIVANE_SOURCE_DIR) + "/tools/audio-cable.sh";
        (void)std::system(
            ("bash '" + script + "' stop '" + (dir / "cable").string() + "'").c_str());
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    // A fresh installation of the program whose configuration names the simulated radio.
    fs::path install(const Radio& radio, const rigsim::PtySimulator& sim, int round) {
        const fs::path base = dir / ("install-" + std::to_string(round));
        fs::create_directories(base / "config");
        fs::copy_file(fs::path(MORIVANE_BIN_DIR) / "morivane", base / "morivane");
        nlohmann::ordered_json rig = {{"model", radio.model},
                                      {"com_port", sim.path()},
                                      {"ptt", radio.method},
                                      {"audio_out", "ALSA|cable_out|1"}};
        rig[radio.yaesu ? "cat_baud" : "civ_baud"] = radio.baud;
        if (!radio.yaesu) rig["civ_address"] = "94";
        const std::string model = radio.model;
        if (model.rfind("hamlib:", 0) == 0) {
            rig["maker"] = "Hamlib";
            rig["hamlib_model"] = std::stoi(model.substr(7));
            rig["model"] = "Hamlib radio";
            rig["cat_baud"] = rig["civ_baud"] = radio.baud;
        }
        const nlohmann::ordered_json config = {{"language", "en"},
                                               {"callsign", "JA1ZZZ"},
                                               {"warning_ack", true},
                                               {"rig", rig},
                                               {"backup", {{"on_exit", false}}}};
        std::ofstream(base / "config" / "config.json") << config.dump(2);
        return base / "morivane";
    }
    fs::path dir;
    bool cable = false;
};

TEST_F(ProgramSignalRelease, EverySignalLeavesTheRadioUnkeyed) {
    ASSERT_TRUE(cable) << "the audio cable did not start";
    const int fatal[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
    int round = 0;
    for (const auto& radio : RADIOS) {
        const bool hamlib = std::string(radio.model).rfind("hamlib:", 0) == 0;
        for (const int signal_number :
             {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTERM, SIGINT, SIGHUP}) {
            // Through Hamlib the handlers' path is the same for every signal of a kind, which
            // the helper above shows; here one of each kind.
            if (hamlib && signal_number != SIGSEGV && signal_number != SIGTERM) continue;
            const auto what = describe(radio, signal_number);
            auto sim = simulated(radio);
            Child program({install(radio, *sim, round++).string()});
            ASSERT_TRUE(eventually([&] { return sim->transmitting(); }, 20s))
                << what << ": the program never keyed";
            std::this_thread::sleep_for(500ms);  // the burst is playing
            ASSERT_TRUE(program.running()) << what;
            program.send_signal(signal_number);
            ASSERT_TRUE(program.wait(15s)) << what;
            EXPECT_TRUE(eventually([&] { return !sim->transmitting(); }, 2s)) << what;
            if (std::ranges::find(fatal, signal_number) != std::end(fatal)) {
                EXPECT_TRUE(WIFSIGNALED(program.exit_status)) << what;
                EXPECT_EQ(WTERMSIG(program.exit_status), signal_number) << what;
            } else {
                EXPECT_TRUE(WIFEXITED(program.exit_status) && WEXITSTATUS(program.exit_status) == 0)
                    << what;
            }
        }
    }
}

}  // namespace
