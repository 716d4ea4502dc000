// The Yaesu CAT controller: width tables and feature formats, then every operation over real
// pseudo-terminal I/O against the simulated FT-991 / FT-991A and FTX-1.
#include <gtest/gtest.h>

#include <future>

#include "rig/yaesu.h"
#include "sim_support.h"

using namespace rigtest;
using namespace std::chrono_literals;
using rig::YaesuController;

namespace {

// Model names used both for the controller and for the simulator's model option.
const std::string FT991 = "FT-991 / FT-991A";
const std::string FTX1 = "FTX-1";

// ---- Tables ------------------------------------------------------------------------------

TEST(YaesuTables, WidthOptions) {
    struct Case {
        const char* name;
        std::string model;
        char mode;
        bool narrow;
        std::size_t count;
        std::optional<rig::FilterOption> second, last;
    };
    // Each count includes the default entry at index 0, second is the narrowest real width and
    // last the widest. For example, 991 USB wide has 14 entries running from code 9 (1800 Hz) to
    // code 21 (3200 Hz). Mode E has no table on the 991 but 21 entries on the FTX-1.
    const Case cases[] = {
        {"991 USB wide", FT991, '2', false, 14, rig::FilterOption{9, "1800 Hz"},
         rig::FilterOption{21, "3200 Hz"}},
        {"991 USB narrow", FT991, '1', true, 10, rig::FilterOption{1, "200 Hz"},
         rig::FilterOption{9, "1800 Hz"}},
        {"991 DATA-USB wide", FT991, 'C', false, 9, rig::FilterOption{10, "500 Hz"},
         rig::FilterOption{17, "3000 Hz"}},
        {"991 CW narrow", FT991, '3', true, 11, rig::FilterOption{1, "50 Hz"},
         rig::FilterOption{10, "500 Hz"}},
        {"991 mode E", FT991, 'E', false, 0, std::nullopt, std::nullopt},
        {"991 FM", FT991, '4', false, 0, std::nullopt, std::nullopt},
        {"FTX-1 LSB either", FTX1, '1', true, 24, rig::FilterOption{1, "300 Hz"},
         rig::FilterOption{23, "4000 Hz"}},
        {"FTX-1 mode E", FTX1, 'E', false, 21, rig::FilterOption{1, "50 Hz"},
         rig::FilterOption{20, "4000 Hz"}},
    };
    for (const auto& c : cases) {
        const auto options = rig::yaesu_width_options(c.model, c.mode, c.narrow);
        ASSERT_EQ(options.size(), c.count) << c.name;
        // A mode without a width table gives an empty list, so there is nothing to index.
        if (!c.count) continue;
        // Code 0 with an empty label stands for the radio's default width and heads every
        // non-empty list.
        EXPECT_EQ(options.front(), (rig::FilterOption{0, ""})) << c.name;  // the radio's default
        EXPECT_EQ(options[1], *c.second) << c.name;
        EXPECT_EQ(options.back(), *c.last) << c.name;
    }
    const auto wide = rig::yaesu_width_options(FT991, '2', false);
    // The codes are not contiguous positions: entry 7 of the 991 USB wide list is code 15, 2500
    // Hz.
    EXPECT_EQ(wide[7], (rig::FilterOption{15, "2500 Hz"}));
}

TEST(YaesuTables, StopBitsFollowTheModel) {
    // FTX-1 uses one stop bit and the 991 two, unless the second constructor argument overrides
    // it, as it does for the third controller.
    EXPECT_EQ(YaesuController(FTX1).stopbits(), 1);
    EXPECT_EQ(YaesuController(FT991).stopbits(), 2);
    EXPECT_EQ(YaesuController(FT991, 1).stopbits(), 1);
}

// ---- Against the simulated radio ---------------------------------------------------------

class YaesuRig : public ::testing::Test {
protected:
    // Builds the simulator for the model and a controller for the same model, then connects at
    // 38400. It clears the received log last, so the command checks in each test see only that
    // test's traffic.
    void start(const std::string& model, rigsim::YaesuOptions options = {}) {
        options.model = model;
        radio = std::make_unique<YaesuSim>(std::move(options));
        cat = std::make_unique<YaesuController>(model);
        const auto status = cat->connect(radio->sim.path(), "38400");
        ASSERT_TRUE(status.connected) << rig::problem_name(status.problem);
        radio->sim.clear_received();
    }
    // Commands that change the radio: everything but the queries.
    std::vector<std::string> writes() const {
        // Poll-only commands are filtered out; whatever remains is a command that changed the
        // radio.
        static const std::set<std::string> queries = {"FA;",   "MD0;", "NA0;", "SH0;", "TX;",
                                                      "FT;",   "ID;",  "NB0;", "NR0;", "BC0;",
                                                      "BP00;", "NL0;", "RL0;"};
        std::vector<std::string> out;
        for (const auto& c : radio->commands())
            if (!queries.count(c)) out.push_back(c);
        return out;
    }
    std::unique_ptr<YaesuSim> radio;
    std::unique_ptr<YaesuController> cat;
};

TEST_F(YaesuRig, ConnectsWithTheModelsLineSettings) {
    // Each model is checked with the stop bits the simulator saw on its side of the line.
    for (const auto& [model, stop_bits] : {std::pair{FT991, 2}, std::pair{FTX1, 1}}) {
        start(model);
        EXPECT_EQ(cat->status(), (rig::RadioStatus{true, radio->sim.path(), 38400, 14'074'000,
                                                   rig::Problem::none, ""}));
        EXPECT_EQ(cat->family(), rig::RadioFamily::yaesu);
        EXPECT_EQ(radio->sim.client_stop_bits(), stop_bits) << model;
    }
}

TEST(YaesuProbe, IdentityMustMatchTheModel) {
    struct Case {
        const char* name;
        std::string model, id;
        bool accepted;
    };
    // Both 991 identities, 0670 and 0570, are accepted for the 991 model. The 0840 identity is
    // refused for the 991, and a 991 identity is refused for the FTX-1.
    for (const auto& c :
         {Case{"991A identity", FT991, "0670", true}, Case{"991 identity", FT991, "0570", true},
          Case{"FTX-1 is not a 991", FT991, "0840", false},
          Case{"991 is not an FTX-1", FTX1, "0670", false}}) {
        rigsim::YaesuOptions options;
        options.model = c.model;
        options.id = c.id;
        YaesuSim radio(options);
        YaesuController cat(c.model);
        // With "AUTO" the controller tries several speeds; a reply with the wrong identity counts
        // as no reply.
        const auto status = cat.connect(radio.sim.path(), "AUTO");
        EXPECT_EQ(status.connected, c.accepted) << c.name;
        if (c.accepted) continue;
        EXPECT_EQ(status.problem, rig::Problem::no_reply) << c.name;
        // Each speed was asked once, in order, and nothing else was.
        std::vector<int> speeds;
        for (const auto& r : radio.sim.received()) {
            EXPECT_EQ(text_of(r.bytes), "ID;") << c.name;
            speeds.push_back(r.baud);
        }
        // Tries 38400 first, then 4800 up to 115200. Each speed is asked once with no retry, and
        // the port is closed afterwards.
        EXPECT_EQ(speeds, (std::vector<int>{38400, 4800, 9600, 19200, 115200})) << c.name;
        EXPECT_FALSE(cat.is_open());
    }
}

TEST(YaesuProbe, NoPortsAtAll) {
    // An empty fake list, so connect() with no arguments has no port to try.
    FakePortList none({});
    YaesuController cat(FTX1);
    EXPECT_EQ(cat.connect().problem, rig::Problem::no_port);
}

TEST(YaesuProbe, CancelAndDeadline) {
    rigsim::YaesuOptions options;
    // A silent simulator never answers, so the probe runs until a deadline or a cancel stops it.
    options.silent = true;
    YaesuSim radio(options);
    {
        YaesuController cat(FT991);
        const auto start_time = Clock::now();
        // The 600 ms deadline ends the probe as aborted, well within a second.
        const auto status = cat.connect(radio.sim.path(), "AUTO", 600ms);
        EXPECT_EQ(status.problem, rig::Problem::aborted);
        EXPECT_LT(seconds_since(start_time), 1.0);
    }
    YaesuController cat(FT991);
    // connect runs on another thread. After 200 ms the main thread sets cancel, and the probe must
    // return aborted within 0.2 s and leave the port closed.
    auto probe = std::async(std::launch::async, [&] { return cat.connect(radio.sim.path()); });
    std::this_thread::sleep_for(200ms);
    const auto cancelled_at = Clock::now();
    cat.cancel.set();
    EXPECT_EQ(probe.get().problem, rig::Problem::aborted);
    EXPECT_LT(seconds_since(cancelled_at), 0.2);
    EXPECT_FALSE(cat.is_open());
}

TEST_F(YaesuRig, FrequencyReplies) {
    rigsim::YaesuOptions echo;
    echo.echo = true;
    // With echo on, the simulator repeats each command before its reply.
    start(FT991, echo);  // the echoed "FA;" comes first and is skipped
    struct Case {
        std::int64_t radio_hz;
        std::optional<std::int64_t> read;
    };
    for (const auto& c : {Case{14'074'000, 14'074'000}, Case{470'000'000, 470'000'000},
                          Case{30'000, 30'000}, Case{29'999, std::nullopt}}) {
        radio->change([&](rigsim::YaesuRadio& r) { r.state.frequency_hz = c.radio_hz; });
        EXPECT_EQ(cat->read_frequency(), c.read) << c.radio_hz;
    }
}

TEST_F(YaesuRig, RejectionEndsTheWaitAtOnce) {
    start(FT991);
    // The simulator refuses FA. The controller must take the refusal as the answer instead of
    // waiting out its timeout.
    radio->change([&](rigsim::YaesuRadio& r) { r.options.rejected = {"FA"}; });
    const auto start_time = Clock::now();
    EXPECT_EQ(cat->read_frequency(), std::nullopt);
    EXPECT_LT(seconds_since(start_time), 0.2);  // well before its 0.4 s wait
}

TEST_F(YaesuRig, SetsTheFrequencyAndReadsItBack) {
    start(FT991);
    // Out-of-range values are refused before anything is sent, so the command log stays empty.
    EXPECT_FALSE(cat->set_frequency(470'000'001));
    EXPECT_FALSE(cat->set_frequency(29'999));
    EXPECT_TRUE(radio->commands().empty());
    EXPECT_TRUE(cat->set_frequency(7'074'000));
    // The FA set carries nine zero-padded digits. It comes after a TX; query and is followed by an
    // FA; read-back that confirms it.
    EXPECT_EQ(radio->commands(), (std::vector<std::string>{"TX;", "FA007074000;", "FA;"}));
    EXPECT_EQ(radio->state().frequency_hz, 7'074'000);
    // The radio refuses the value: the read-back shows it.
    radio->change([&](rigsim::YaesuRadio& r) { r.options.rejected = {"FA0"}; });
    EXPECT_FALSE(cat->set_frequency(21'074'000));
}

TEST_F(YaesuRig, ReadsTheFilter) {
    start(FT991);
    struct Case {
        char mode;
        bool narrow;
        int width;
        std::optional<int> value;
    };
    // Width 15 is on the USB wide table. Width 5 is only on the narrow table, so it reads as no
    // value when wide and as 5 when narrow. Mode E has no table on the 991. A filter is still
    // returned in every case.
    for (const auto& c : {Case{'2', false, 15, 15}, Case{'2', false, 5, std::nullopt},
                          Case{'2', true, 5, 5}, Case{'E', false, 0, std::nullopt}}) {
        radio->change([&](rigsim::YaesuRadio& r) {
            r.state.mode = c.mode;
            r.state.narrow = c.narrow;
            r.state.width = c.width;
        });
        const auto filter = cat->read_filter();
        ASSERT_TRUE(filter);
        EXPECT_EQ(filter->kind, "YAESU");
        EXPECT_EQ(filter->mode, Bytes{static_cast<std::uint8_t>(c.mode)});
        EXPECT_EQ(filter->narrow, c.narrow);
        EXPECT_EQ(filter->value, c.value) << c.mode << c.width;
        EXPECT_EQ(filter->options, rig::yaesu_width_options(FT991, c.mode, c.narrow));
    }
    // If the narrow state cannot be read, read_filter gives no filter at all.
    radio->change([&](rigsim::YaesuRadio& r) { r.options.rejected = {"NA0"}; });
    EXPECT_EQ(cat->read_filter(), std::nullopt);
}

TEST_F(YaesuRig, WidthAndNarrowChangesAreVerified) {
    for (const auto& model : {FT991, FTX1}) {
        start(model);
        radio->change([&](rigsim::YaesuRadio& r) { r.state.mode = '2'; });
        auto filter = cat->read_filter();
        ASSERT_TRUE(filter);
        // set_filter takes the filter last read and writes only the SH0 width: three digits on the
        // 991 and four on the FTX-1.
        EXPECT_TRUE(cat->set_filter(15, filter)) << model;
        EXPECT_EQ(radio->state().width, 15);
        EXPECT_EQ(writes(), std::vector<std::string>{model == FTX1 ? "SH0015;" : "SH015;"});
        EXPECT_TRUE(cat->set_filter(0, filter)) << model;  // the radio's default
        EXPECT_EQ(radio->state().width, 0);

        radio->sim.clear_received();
        if (model == FT991) {
            // Code 3 is not on the 991's wide table, so it is refused.
            EXPECT_FALSE(cat->set_filter(3, filter));  // not a wide width
        }
        // With no reading, or a reading taken in another mode ('C' while the radio is in '2'),
        // set_filter refuses and sends nothing.
        EXPECT_FALSE(cat->set_filter(15, std::nullopt));
        auto stale = *filter;
        stale.mode = {'C'};
        EXPECT_FALSE(cat->set_filter(15, stale));
        EXPECT_TRUE(writes().empty()) << model;

        EXPECT_TRUE(cat->set_narrow(true, filter)) << model;
        EXPECT_TRUE(radio->state().narrow);
        // A stale reading is refused for the narrow switch too, and the radio stays narrow.
        EXPECT_FALSE(cat->set_narrow(false, stale));
        EXPECT_TRUE(radio->state().narrow);
    }
}

TEST_F(YaesuRig, FeatureLevelsAreRememberedAndRestored) {
    start(FTX1);
    // NL0 at level 5 reads as NB on. Turning NB off writes level 0, and turning it on again
    // restores the remembered 5.
    radio->change([](rigsim::YaesuRadio& r) { r.state.levels["NL0"] = 5; });
    EXPECT_EQ(cat->read_feature("NB"), true);
    EXPECT_TRUE(cat->set_feature("NB", false));
    EXPECT_TRUE(cat->set_feature("NB", true));
    EXPECT_EQ(writes(), (std::vector<std::string>{"NL0000;", "NL0005;"}));
    EXPECT_EQ(radio->state().levels["NL0"], 5);

    radio->sim.clear_received();
    // NR was never read as on, so there is no level to restore and level 1 is sent.
    EXPECT_TRUE(cat->set_feature("NR", true));  // never read on: level 1
    EXPECT_EQ(writes(), std::vector<std::string>{"RL001;"});

    radio->change([](rigsim::YaesuRadio& r) { r.state.levels["RL0"] = 11; });
    // Level 11 is above NR's maximum, so the state counts as unreadable.
    EXPECT_EQ(cat->read_feature("NR"), std::nullopt);  // above the maximum
    // AN's state query BC0 is refused, so both reading and setting AN fail. "XX" is not a known
    // feature and gives nothing.
    radio->change([](rigsim::YaesuRadio& r) { r.options.rejected = {"BC0"}; });
    EXPECT_EQ(cat->read_feature("AN"), std::nullopt);
    EXPECT_FALSE(cat->set_feature("AN", true));
    EXPECT_EQ(cat->read_feature("XX"), std::nullopt);
}

TEST_F(YaesuRig, NotchOnTheFt991) {
    start(FT991);
    EXPECT_EQ(cat->read_feature("MN"), false);
    EXPECT_TRUE(cat->set_feature("MN", true));
    // On the 991 the notch MN is switched through BP00 with a three-digit value.
    EXPECT_EQ(writes(), std::vector<std::string>{"BP00001;"});
    EXPECT_EQ(radio->state().levels["BP00"], 1);
}

TEST_F(YaesuRig, KeysOnlyInADataModeFromVfoA) {
    struct Case {
        const char* name;
        char mode;
        char tx_vfo;
        bool transmitting;
        bool keys;
    };
    // A key-on happens only in a data mode, with VFO '0' transmitting and the radio not already
    // keyed; in every other case nothing is written.
    for (const auto& c :
         {Case{"DATA-USB", 'C', '0', false, true}, Case{"DATA-LSB", '8', '0', false, true},
          Case{"USB is not a data mode", '2', '0', false, false},
          Case{"VFO B transmits", 'C', '1', false, false},
          Case{"already transmitting", 'C', '0', true, false}}) {
        start(FT991);
        radio->change([&](rigsim::YaesuRadio& r) {
            r.state.mode = c.mode;
            r.state.tx_vfo = c.tx_vfo;
            r.state.transmitting = c.transmitting;
        });
        EXPECT_EQ(cat->set_ptt(true), c.keys) << c.name;
        if (c.keys) {
            EXPECT_TRUE(radio->sim.transmitting()) << c.name;
            EXPECT_EQ(writes(), std::vector<std::string>{"TX1;"}) << c.name;
            EXPECT_TRUE(cat->set_ptt(false));
            EXPECT_FALSE(radio->sim.transmitting()) << c.name;
        } else {
            EXPECT_TRUE(writes().empty()) << c.name;
        }
    }
}

// Every way a key-on can fail after "TX1;" went out ends with the radio released.
TEST_F(YaesuRig, FailedKeyOnReleasesAtOnce) {
    struct Case {
        const char* name;
        std::set<std::string> rejected, rejected_while_transmitting;
    };
    for (const auto& c :
         {Case{"radio will not key", {"TX1"}, {}}, Case{"keyed state unreadable", {}, {"TX;"}}}) {
        rigsim::YaesuOptions options;
        options.rejected = c.rejected;
        options.rejected_while_transmitting = c.rejected_while_transmitting;
        start(FT991, options);
        EXPECT_FALSE(cat->set_ptt(true)) << c.name;
        // The release goes out unconfirmed, so it lands a moment later.
        EXPECT_TRUE(eventually([&] { return writes().size() == 2; })) << c.name;
        EXPECT_EQ(writes(), (std::vector<std::string>{"TX1;", "TX0;"})) << c.name;
        EXPECT_FALSE(radio->sim.transmitting()) << c.name;
    }
}

TEST_F(YaesuRig, KeyedThenCancelledStillReleases) {
    start(FT991);
    ASSERT_TRUE(cat->set_ptt(true));
    // After cancel, a new key-on and state reads fail, yet the release is still sent and
    // confirmed, so a cancelled controller does not leave the radio keyed.
    cat->cancel.set();
    EXPECT_FALSE(cat->set_ptt(true));
    EXPECT_EQ(cat->read_transmitting(), std::nullopt);
    EXPECT_TRUE(cat->set_ptt(false));  // confirmed although cancelled
    EXPECT_FALSE(radio->sim.transmitting());
    EXPECT_EQ(writes(), (std::vector<std::string>{"TX1;", "TX0;"}));
}

}  // namespace
