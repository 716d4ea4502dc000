// Hamlib as a radio family: Hamlib's own IC-7300 and FT-991 backends driving the simulated radios
// on real pseudo-terminals, and a shared radio behind Hamlib's network daemon (rigctld with its
// dummy radio) on a local port, including a daemon that dies in the middle of a session. An
// independent client, Hamlib's rigctl, also checks that the simulator speaks real CI-V.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "rig/controller_factory.h"
#include "rig/hamlib.h"
#include "rig/keying.h"
#include "rig/ptt_release.h"
#include "rig/radio.h"
#include "sim_support.h"

using namespace rigtest;
using namespace std::chrono_literals;

namespace {

constexpr const char* IC7300_MODEL = "3073";
constexpr int HAMLIB_IC7300 = 3073;
constexpr int HAMLIB_FT991 = 1035;

// Runs rigctl with `commands` against the port; its output lines.
std::vector<std::string> rigctl(const std::string& port, std::vector<std::string> commands) {
    std::vector<std::string> argv = {RIGCTL, "-m", IC7300_MODEL, "-r", port, "-s", "19200"};
    argv.insert(argv.end(), commands.begin(), commands.end());
    Child child(argv);
    std::vector<std::string> lines;
    const auto deadline = Clock::now() + 20s;
    while (Clock::now() < deadline) {
        const auto line = child.read_line(20s);
        if (!line) break;
        lines.push_back(*line);
    }
    EXPECT_TRUE(child.wait(5s));
    EXPECT_TRUE(WIFEXITED(child.exit_status) && WEXITSTATUS(child.exit_status) == 0);
    return lines;
}

TEST(HamlibRigctl, ReadsAndSetsTheSimulatedIc7300) {
    if (!std::filesystem::exists(RIGCTL)) GTEST_SKIP() << "rigctl (libhamlib-utils) not installed";
    for (const bool echo : {false, true}) {
        rigsim::IcomOptions options;
        options.echo = echo;
        IcomSim radio(options);
        EXPECT_EQ(rigctl(radio.sim.path(), {"f"}), std::vector<std::string>{"14074000"})
            << "echo " << echo;
        rigctl(radio.sim.path(), {"F", "7041500"});
        EXPECT_EQ(radio.state().frequency_hz, 7'041'500) << "echo " << echo;
        EXPECT_EQ(rigctl(radio.sim.path(), {"f"}), std::vector<std::string>{"7041500"});
    }
}

// ---- Model list and settings ---------------------------------------------------------------

TEST(HamlibModels, ListsEveryBackendSortedAndSearchable) {
    const auto& models = rig::hamlib_models();
    ASSERT_GT(models.size(), 100u);
    const auto ic7300 = rig::hamlib_model(HAMLIB_IC7300);
    ASSERT_TRUE(ic7300);
    EXPECT_EQ(ic7300->label(), "Icom IC-7300");
    EXPECT_TRUE(ic7300->serial);
    const auto net = rig::hamlib_model(rig::HAMLIB_NET_RIGCTL);
    ASSERT_TRUE(net);
    EXPECT_EQ(net->label(), "Hamlib NET rigctl");
    EXPECT_FALSE(net->serial);
    EXPECT_FALSE(rig::hamlib_model(999'999));

    const struct Case {
        const char* query;
        int expected_id;  // must be among the hits
        std::size_t most;
    } cases[] = {
        {"ic-7300", HAMLIB_IC7300, 3},   // the IC-7300 (and not the whole Icom list)
        {"yaesu 991", HAMLIB_FT991, 2},  // words in any order, any case
        {"  NET   rigctl ", rig::HAMLIB_NET_RIGCTL, 1},
    };
    for (const auto& c : cases) {
        const auto found = rig::find_hamlib_models(c.query);
        EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](const auto& m) {
            return m.id == c.expected_id;
        })) << c.query;
        EXPECT_LE(found.size(), c.most) << c.query;
        EXPECT_GE(found.size(), 1u) << c.query;
    }
    EXPECT_EQ(rig::find_hamlib_models("").size(), models.size());
    EXPECT_TRUE(rig::find_hamlib_models("no such radio anywhere").empty());
}

TEST(HamlibSettings, ValidatesModelAndPttThenBuildsTheController) {
    using shell::ConfigTree;
    const struct Case {
        const char* name;
        ConfigTree values;
        std::optional<rig::Problem> error;  // absent: valid
    } cases[] = {
        {"IC-7300 by CAT", {{"hamlib_model", HAMLIB_IC7300}, {"ptt", "CAT"}}, std::nullopt},
        {"IC-7300 by RTS", {{"hamlib_model", HAMLIB_IC7300}, {"ptt", "RTS"}}, std::nullopt},
        {"no PTT given", {{"hamlib_model", HAMLIB_FT991}}, std::nullopt},
        {"daemon by CAT", {{"hamlib_model", rig::HAMLIB_NET_RIGCTL}, {"ptt", "CAT"}}, std::nullopt},
        {"daemon by DTR",
         {{"hamlib_model", rig::HAMLIB_NET_RIGCTL}, {"ptt", "DTR"}},
         rig::Problem::ptt_method},
        {"CI-V keying",
         {{"hamlib_model", HAMLIB_IC7300}, {"ptt", "CI-V"}},
         rig::Problem::ptt_method},
        {"unknown model", {{"hamlib_model", 999'999}}, rig::Problem::no_model},
        {"model as text", {{"hamlib_model", "3073"}}, rig::Problem::no_model},
        // An Icom setting left from before stays an Icom setting.
        {"null model",
         {{"hamlib_model", nullptr}, {"model", "IC-7300"}, {"civ_address", "94"}},
         std::nullopt},
    };
    for (const auto& c : cases) {
        if (!c.error) {
            EXPECT_NO_THROW(rig::validate_radio(rig::read_rig_settings(c.values))) << c.name;
            const auto controller = rig::create_controller(rig::read_rig_settings(c.values));
            const bool hamlib = dynamic_cast<rig::HamlibController*>(controller.get()) != nullptr;
            EXPECT_EQ(hamlib, !c.values["hamlib_model"].is_null()) << c.name;
            continue;
        }
        try {
            rig::validate_radio(rig::read_rig_settings(c.values));
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const rig::ValidationError& error) {
            EXPECT_EQ(error.problem(), *c.error) << c.name;
        }
    }
}

// ---- Hamlib backends against the simulated radios --------------------------------------------

// One simulated radio of either family, seen the same way by the tables below.
struct AnySim {
    explicit AnySim(int hamlib_model) {
        if (hamlib_model == HAMLIB_IC7300)
            icom = std::make_unique<IcomSim>();
        else
            yaesu = std::make_unique<YaesuSim>();
    }
    std::string path() { return icom ? icom->sim.path() : yaesu->sim.path(); }
    std::int64_t frequency_hz() {
        return icom ? icom->state().frequency_hz : yaesu->state().frequency_hz;
    }
    bool transmitting() { return icom ? icom->state().transmitting : yaesu->state().transmitting; }
    // The radio refuses (or, with false, takes again) every PTT command.
    void refuse_ptt(bool refuse) {
        if (icom)
            icom->change([&](rigsim::IcomRadio& r) {
                if (refuse)
                    r.options.ng_commands.insert(0x1C);
                else
                    r.options.ng_commands.clear();
            });
        else
            yaesu->change([&](rigsim::YaesuRadio& r) {
                if (refuse)
                    r.options.rejected = {"TX0", "TX1"};
                else
                    r.options.rejected.clear();
            });
    }
    void switch_off() {
        if (icom)
            icom->change([](rigsim::IcomRadio& r) { r.options.silent = true; });
        else
            yaesu->change([](rigsim::YaesuRadio& r) { r.options.silent = true; });
    }
    // Whether a key-on (or key-off) command reached the radio since the last clear.
    bool received_ptt(bool on) {
        if (icom) {
            const Bytes wanted = bytes_of({0xFE, 0xFE, 0x94, 0xE0, 0x1C, 0x00, on ? 1 : 0, 0xFD});
            const auto sent = icom->commands();
            return std::find(sent.begin(), sent.end(), wanted) != sent.end();
        }
        const auto sent = yaesu->commands();
        return std::find(sent.begin(), sent.end(), on ? "TX1;" : "TX0;") != sent.end();
    }
    void clear() {
        if (icom)
            icom->sim.clear_received();
        else
            yaesu->sim.clear_received();
    }

    std::unique_ptr<IcomSim> icom;
    std::unique_ptr<YaesuSim> yaesu;
};

const struct Backend {
    const char* name;
    int model;
    const char* baud;
    Bytes kept_key_off;  // the radio's own protocol's, ready for a dying process while keyed
} BACKENDS[] = {
    {"Hamlib IC-7300", HAMLIB_IC7300, "19200",
     bytes_of({0xFE, 0xFE, 0x94, 0xE0, 0x1C, 0x00, 0x00, 0xFD})},
    {"Hamlib FT-991", HAMLIB_FT991, "38400", bytes_of(";TX0;")},
};

TEST(HamlibController, ConnectsReadsSetsAndKeysTheSimulatedRadios) {
    for (const auto& b : BACKENDS) {
        AnySim radio(b.model);
        rig::HamlibController hamlib(b.model, "CAT");
        const rig::RadioStatus status = hamlib.connect(radio.path(), b.baud);
        ASSERT_TRUE(status.connected) << b.name << ": " << rig::problem_name(status.problem);
        EXPECT_EQ(status.frequency_hz, 14'074'000) << b.name;
        EXPECT_EQ(status.port, radio.path()) << b.name;
        EXPECT_EQ(hamlib.model(), rig::hamlib_model(b.model)->label()) << b.name;

        EXPECT_EQ(hamlib.read_frequency(), 14'074'000) << b.name;
        EXPECT_TRUE(hamlib.set_frequency(7'041'000)) << b.name;
        EXPECT_EQ(radio.frequency_hz(), 7'041'000) << b.name;
        EXPECT_EQ(hamlib.read_frequency(), 7'041'000) << b.name;

        radio.clear();
        ASSERT_TRUE(rig::key_transmitter(hamlib, "CAT", true)) << b.name;
        EXPECT_TRUE(radio.transmitting()) << b.name;
        EXPECT_TRUE(radio.received_ptt(true)) << b.name;
        EXPECT_EQ(hamlib.read_transmitting(), true) << b.name;
        EXPECT_TRUE(hamlib.key_off_armed()) << b.name;
        const auto published = rig::published_key_offs();
        ASSERT_EQ(published.size(), 1u) << b.name;
        EXPECT_EQ(
            Bytes(published[0].bytes.begin(), published[0].bytes.begin() + published[0].length),
            b.kept_key_off)
            << b.name;
        // Written as a dying process writes it, it unkeys the radio on its own.
        EXPECT_EQ(rig::release_keyed_transmitters(), 1) << b.name;
        EXPECT_TRUE(eventually([&] { return !radio.transmitting(); })) << b.name;
        ASSERT_TRUE(rig::key_transmitter(hamlib, "CAT", true)) << b.name;
        // Changing the frequency while keyed is refused before anything is sent.
        EXPECT_FALSE(hamlib.set_frequency(14'074'000)) << b.name;
        EXPECT_EQ(radio.frequency_hz(), 7'041'000) << b.name;
        EXPECT_TRUE(rig::release_transmitter(hamlib, "CAT")) << b.name;
        EXPECT_FALSE(radio.transmitting()) << b.name;
        EXPECT_TRUE(radio.received_ptt(false)) << b.name;
        EXPECT_FALSE(hamlib.key_off_armed()) << b.name;
        EXPECT_TRUE(rig::published_key_offs().empty()) << b.name;

        // The other PTT methods are refused when the controller was set up for CAT.
        EXPECT_FALSE(hamlib.set_rts(true)) << b.name;
        EXPECT_FALSE(hamlib.set_dtr(true)) << b.name;
        hamlib.disconnect();
        EXPECT_FALSE(hamlib.status().connected) << b.name;
        EXPECT_FALSE(hamlib.read_frequency()) << b.name;
    }
}

TEST(HamlibController, FeaturesAndFilterWhereTheBackendOffersThem) {
    AnySim radio(HAMLIB_IC7300);
    rig::HamlibController hamlib(HAMLIB_IC7300, "CAT");
    EXPECT_FALSE(hamlib.tunes_to(7'041'000));  // nothing known before connecting
    ASSERT_TRUE(hamlib.connect(radio.path(), "19200").connected);
    // The backend's receive range, 30 kHz to 74.8 MHz.
    EXPECT_EQ(hamlib.tunes_to(7'041'000), true);
    EXPECT_EQ(hamlib.tunes_to(50'200'000), true);
    EXPECT_EQ(hamlib.tunes_to(144'100'000), false);
    for (const char* name : {"NB", "NR", "AN", "MN"}) {
        ASSERT_TRUE(hamlib.has_feature(name)) << name;
        EXPECT_EQ(hamlib.read_feature(name), false) << name;
    }
    EXPECT_FALSE(hamlib.has_feature("XX"));
    EXPECT_TRUE(hamlib.set_feature("NB", true));
    EXPECT_EQ(hamlib.read_feature("NB"), true);
    EXPECT_TRUE(radio.icom->state().features.at(0x22));

    const auto filter = hamlib.read_filter();
    ASSERT_TRUE(filter);
    EXPECT_EQ(filter->kind, "HAMLIB");
    EXPECT_EQ(std::string(filter->mode.begin(), filter->mode.end()), "PKTUSB");
    EXPECT_FALSE(filter->options.empty());
    // A mode changed on the radio since the poll: the change is refused.
    rig::FilterState stale = *filter;
    stale.mode = bytes_of("AM");
    EXPECT_FALSE(hamlib.set_filter(filter->options.front().value, stale));
}

TEST(HamlibController, SilentRadioOrRefusedKeyingReportsHamlibsReason) {
    // Nothing answers: the connect ends with the message around Hamlib's own text.
    {
        AnySim radio(HAMLIB_IC7300);
        radio.switch_off();
        rig::HamlibController hamlib(HAMLIB_IC7300, "CAT");
        const auto status = hamlib.connect(radio.path(), "19200");
        EXPECT_FALSE(status.connected);
        EXPECT_EQ(status.problem, rig::Problem::no_reply);
        EXPECT_FALSE(status.reason.empty()) << "Hamlib's reason is missing";
        EXPECT_FALSE(hamlib.is_open());
    }
    // A radio that refuses the key-on: not keyed, and Hamlib says why.
    for (const auto& b : BACKENDS) {
        AnySim radio(b.model);
        rig::HamlibController hamlib(b.model, "CAT");
        ASSERT_TRUE(hamlib.connect(radio.path(), b.baud).connected) << b.name;
        radio.refuse_ptt(true);
        EXPECT_FALSE(rig::key_transmitter(hamlib, "CAT", true)) << b.name;
        EXPECT_FALSE(radio.transmitting()) << b.name;
        EXPECT_FALSE(hamlib.last_error().empty()) << b.name;
    }
}

TEST(HamlibController, AModelWithoutAPortConnectsWithAuto) {
    // Hamlib's dummy radio lives in the library: "AUTO" must not hand it a serial device.
    rigtest::FakePortList none({});
    rig::HamlibController dummy(1, "CAT");
    const auto status = dummy.connect("AUTO", "AUTO");
    ASSERT_TRUE(status.connected) << rig::problem_name(status.problem) << status.reason;
    EXPECT_TRUE(dummy.set_frequency(7'041'000));
    EXPECT_EQ(dummy.read_frequency(), 7'041'000);
}

// ---- The shared radio behind rigctld --------------------------------------------------------

TEST(HamlibDaemon, SetsReadsAndKeysThroughNetRigctl) {
    Rigctld daemon;
    ASSERT_TRUE(daemon.running());
    rig::HamlibController hamlib(rig::HAMLIB_NET_RIGCTL, "CAT");
    const auto status = hamlib.connect(daemon.address(), "AUTO");
    ASSERT_TRUE(status.connected) << rig::problem_name(status.problem) << status.reason;
    EXPECT_EQ(status.port, daemon.address());

    ASSERT_TRUE(hamlib.set_frequency(7'041'000));
    EXPECT_EQ(hamlib.read_frequency(), 7'041'000);
    // Another program sharing the daemon sees the same radio.
    EXPECT_EQ(daemon.ask({"f"}), std::vector<std::string>{"7041000"});

    ASSERT_TRUE(rig::key_transmitter(hamlib, "CAT", true)) << hamlib.last_error();
    EXPECT_EQ(daemon.ask({"t"}), std::vector<std::string>{"1"});
    // While keyed, a dying process would send the daemon its key-off on the open socket.
    const auto published = rig::published_key_offs();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(
        std::string(published[0].bytes.begin(), published[0].bytes.begin() + published[0].length),
        "T 0\n");
    // And that key-off alone unkeys the radio: the daemon takes it as its own command.
    EXPECT_EQ(rig::release_keyed_transmitters(), 1);
    EXPECT_TRUE(eventually([&] { return daemon.ask({"t"}) == std::vector<std::string>{"0"}; }, 5s));

    // The daemon's reply to that key-off still waits on the socket; the next exchanges must not
    // take it for theirs.
    EXPECT_EQ(hamlib.read_frequency(), 7'041'000);
    ASSERT_TRUE(rig::key_transmitter(hamlib, "CAT", true));
    EXPECT_TRUE(rig::release_transmitter(hamlib, "CAT"));
    EXPECT_EQ(daemon.ask({"t"}), std::vector<std::string>{"0"});
    EXPECT_TRUE(rig::published_key_offs().empty());
}

TEST(HamlibDaemon, DaemonKilledMidSessionFailsEachCallWithoutHanging) {
    Rigctld daemon;
    rig::HamlibController hamlib(rig::HAMLIB_NET_RIGCTL, "CAT");
    ASSERT_TRUE(hamlib.connect(daemon.address(), "AUTO").connected);
    ASSERT_TRUE(hamlib.read_frequency());
    daemon.kill();
    // Each call gives up by itself; a poll in a row of them is what the window counts.
    for (int poll = 0; poll < 3; ++poll) {
        EXPECT_FALSE(hamlib.read_frequency()) << poll;
        EXPECT_FALSE(hamlib.read_transmitting()) << poll;
    }
    EXPECT_FALSE(hamlib.last_error().empty());
    EXPECT_FALSE(rig::key_transmitter(hamlib, "CAT", true));
    hamlib.disconnect();
    EXPECT_FALSE(hamlib.is_open());
}

// An IC-7300 shared through rigctld: each filter choice becomes the passband the radio then
// holds, read from the radio and not from the daemon's copy of what was asked.
TEST(HamlibDaemon, FilterChoicesBecomeTheIc7300sPassband) {
    IcomSim radio;
    Rigctld daemon({"-m", IC7300_MODEL, "-r", radio.sim.path(), "-s", "19200"});
    ASSERT_TRUE(daemon.running());
    rig::HamlibController hamlib(rig::HAMLIB_NET_RIGCTL, "CAT");
    ASSERT_TRUE(daemon.connect_client(hamlib)) << hamlib.last_error();
    auto filter = hamlib.read_filter();
    ASSERT_TRUE(filter);
    std::vector<std::string> labels;
    for (const auto& option : filter->options) labels.push_back(option.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"1800 Hz", "2400 Hz", "3000 Hz"}));
    EXPECT_EQ(filter->value, 3);  // FIL1 at the radio's default 3 kHz

    const struct {
        int choice;
        int held_hz;
    } cases[] = {{1, 1800}, {3, 3000}, {2, 2400}, {1, 1800}};
    for (const auto& c : cases) {
        EXPECT_TRUE(hamlib.set_filter(c.choice, filter)) << c.choice << ": " << hamlib.last_error();
        const auto state = radio.state();
        EXPECT_EQ(state.filter_width_hz[state.filter - 1], c.held_hz) << c.choice;
        EXPECT_EQ(state.data, 1) << "the data mode stays";
        filter = hamlib.read_filter();
        ASSERT_TRUE(filter);
        EXPECT_EQ(filter->value, c.choice);
        EXPECT_EQ(filter->width_hz, c.held_hz);
    }
}

// The FT-991 behind rigctld: Hamlib's passbands for its data mode, each held as chosen.
TEST(HamlibDaemon, FilterChoicesBecomeTheFt991sWidth) {
    YaesuSim radio;
    Rigctld daemon({"-m", std::to_string(HAMLIB_FT991), "-r", radio.sim.path(), "-s", "38400"});
    rig::HamlibController hamlib(rig::HAMLIB_NET_RIGCTL, "CAT");
    ASSERT_TRUE(daemon.connect_client(hamlib)) << hamlib.last_error();
    auto filter = hamlib.read_filter();
    ASSERT_TRUE(filter);
    std::vector<std::string> labels;
    for (const auto& option : filter->options) labels.push_back(option.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"300 Hz", "500 Hz", "3000 Hz"}));
    std::set<int> indices;  // the radio's own width settings, one per choice
    for (const int choice : {1, 3, 2}) {
        EXPECT_TRUE(hamlib.set_filter(choice, filter)) << choice << ": " << hamlib.last_error();
        indices.insert(radio.state().width);
        filter = hamlib.read_filter();
        ASSERT_TRUE(filter);
        EXPECT_EQ(filter->value, choice);
    }
    EXPECT_EQ(indices.size(), 3u);
}

TEST(HamlibDaemon, AFilterTheRadioDoesNotTakeIsAFailureWithWhatItHolds) {
    // A radio without the width command keeps its passband whatever is asked; right after the
    // change the daemon still repeats the asked width.
    rigsim::IcomOptions no_width;
    no_width.ng_commands.insert(0x1A);
    IcomSim radio(no_width);
    Rigctld daemon({"-m", IC7300_MODEL, "-r", radio.sim.path(), "-s", "19200"});
    rig::HamlibController hamlib(rig::HAMLIB_NET_RIGCTL, "CAT");
    ASSERT_TRUE(daemon.connect_client(hamlib)) << hamlib.last_error();
    const auto before = hamlib.read_filter();
    ASSERT_TRUE(before);
    EXPECT_EQ(before->width_hz, 2400);
    for (const int choice : {1, 3}) {
        EXPECT_FALSE(hamlib.set_filter(choice, before)) << choice;
        const auto after = hamlib.read_filter();
        ASSERT_TRUE(after);
        EXPECT_EQ(after->value, 2) << choice;
        EXPECT_EQ(after->width_hz, 2400) << choice;
    }
}

TEST(HamlibDaemon, NoDaemonListeningEndsTheConnectWithHamlibsReason) {
    const int port = free_tcp_port();
    rig::HamlibController hamlib(rig::HAMLIB_NET_RIGCTL, "CAT");
    const auto status = hamlib.connect("localhost:" + std::to_string(port), "AUTO");
    EXPECT_FALSE(status.connected);
    EXPECT_EQ(status.problem, rig::Problem::no_reply);
    EXPECT_FALSE(status.reason.empty());
}

}  // namespace
