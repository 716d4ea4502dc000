// Keying by the PTT method and the key-off that is tried again: against simulated radios on real
// pseudo-terminals that refuse, ignore or obey the key-off, and the key-off a controller still
// keeps when its port closes.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <thread>

#include "rig/civ.h"
#include "rig/keying.h"
#include "rig/ptt_release.h"
#include "rig/yaesu.h"
#include "sim_support.h"

using namespace rigtest;
using namespace std::chrono_literals;

namespace {

const Bytes CIV_KEY_OFF = bytes_of({0xFE, 0xFE, 0x94, 0xE0, 0x1C, 0x00, 0x00, 0xFD});

std::size_t count_of(const std::vector<Bytes>& commands, const Bytes& wanted) {
    return static_cast<std::size_t>(std::count(commands.begin(), commands.end(), wanted));
}

// How the radio treats every PTT frame once it is keyed.
enum class Answer { obeys, refuses, ignores };

TEST(ReleaseTransmitter, RetriesARefusedOrUnansweredKeyOffForAboutASecond) {
    const struct Case {
        const char* name;
        Answer answer;
        bool released;
        std::size_t min_attempts, max_attempts;
        double min_s, max_s;
    } cases[] = {
        {"obeys at once", Answer::obeys, true, 1, 1, 0.0, 0.5},
        // NG comes back at once: several tries fit in the second.
        {"answers NG", Answer::refuses, false, 4, rig::KEY_OFF_MAX_ATTEMPTS, 0.9, 2.0},
        // Each try waits out the reply time-out, so fewer fit.
        {"does not answer", Answer::ignores, false, 2, rig::KEY_OFF_MAX_ATTEMPTS, 0.9, 2.5},
    };
    for (const auto& c : cases) {
        IcomSim radio;
        rig::CivController civ(0x94);
        ASSERT_TRUE(civ.connect(radio.sim.path(), "19200").connected) << c.name;
        ASSERT_TRUE(rig::key_transmitter(civ, "CI-V", true)) << c.name;
        radio.change([&](rigsim::IcomRadio& r) {
            if (c.answer == Answer::refuses) r.options.ng_commands.insert(0x1C);
            if (c.answer == Answer::ignores) r.options.unanswered_commands.insert(0x1C);
        });
        radio.sim.clear_received();

        const auto start = Clock::now();
        EXPECT_EQ(rig::release_transmitter(civ, "CI-V"), c.released) << c.name;
        const double took = seconds_since(start);
        const std::size_t attempts = count_of(radio.commands(), CIV_KEY_OFF);
        EXPECT_GE(attempts, c.min_attempts) << c.name;
        EXPECT_LE(attempts, c.max_attempts) << c.name;
        EXPECT_GE(took, c.min_s) << c.name;
        EXPECT_LE(took, c.max_s) << c.name;
        // Unconfirmed, the key-off stays ready for the close and for a dying process.
        EXPECT_EQ(civ.key_off_armed(), !c.released) << c.name;
    }
}

TEST(ReleaseTransmitter, KeptKeyOffGoesOutWhenThePortCloses) {
    // By disconnect and by the controller going away (the program's close drops it).
    for (const bool by_disconnect : {true, false}) {
        const char* what = by_disconnect ? "disconnect" : "destroyed";
        IcomSim radio;
        auto civ = std::make_unique<rig::CivController>(0x94);
        ASSERT_TRUE(civ->connect(radio.sim.path(), "19200").connected) << what;
        ASSERT_TRUE(rig::key_transmitter(*civ, "CI-V", true)) << what;
        // Refused while it was asked, so the radio stays keyed...
        radio.change([](rigsim::IcomRadio& r) { r.options.ng_commands.insert(0x1C); });
        EXPECT_FALSE(rig::release_transmitter(*civ, "CI-V")) << what;
        ASSERT_TRUE(radio.state().transmitting) << what;
        // ...until the radio takes commands again: the close still tells it.
        radio.change([](rigsim::IcomRadio& r) { r.options.ng_commands.clear(); });
        radio.sim.clear_received();
        if (by_disconnect)
            civ->disconnect();
        else
            civ.reset();
        EXPECT_TRUE(eventually([&] { return !radio.state().transmitting; })) << what;
        EXPECT_EQ(count_of(radio.commands(), CIV_KEY_OFF), 1u) << what;
        EXPECT_TRUE(rig::published_key_offs().empty()) << what;
    }
}

TEST(ReleaseTransmitter, ConfirmedKeyOffSendsNothingMoreAtClose) {
    IcomSim radio;
    rig::CivController civ(0x94);
    ASSERT_TRUE(civ.connect(radio.sim.path(), "19200").connected);
    ASSERT_TRUE(rig::key_transmitter(civ, "CI-V", true));
    ASSERT_TRUE(rig::release_transmitter(civ, "CI-V"));
    radio.sim.clear_received();
    civ.disconnect();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(count_of(radio.commands(), CIV_KEY_OFF), 0u);
}

TEST(ReleaseTransmitter, YaesuKeyOffRefusedIsRetriedAndKeptForTheClose) {
    YaesuSim radio;
    rig::YaesuController cat("FT-991 / FT-991A");
    ASSERT_TRUE(cat.connect(radio.sim.path(), "38400").connected);
    ASSERT_TRUE(rig::key_transmitter(cat, "CAT", true));
    radio.change([](rigsim::YaesuRadio& r) { r.options.rejected.insert("TX0"); });
    radio.sim.clear_received();
    EXPECT_FALSE(rig::release_transmitter(cat, "CAT"));
    const auto sent = radio.commands();
    EXPECT_GE(std::count(sent.begin(), sent.end(), "TX0;"), 2);
    radio.change([](rigsim::YaesuRadio& r) { r.options.rejected.clear(); });
    cat.disconnect();
    EXPECT_TRUE(eventually([&] { return !radio.state().transmitting; }));
}

TEST(ThreadSignalStack, EachThreadGetsItsOwnAndGivesItBack) {
    std::thread([] {
        stack_t before{};
        ASSERT_EQ(::sigaltstack(nullptr, &before), 0);
        ASSERT_TRUE(before.ss_flags & SS_DISABLE);  // a new thread has none
        {
            const rig::ThreadSignalStack stack;
            EXPECT_TRUE(stack.installed());
            stack_t during{};
            ASSERT_EQ(::sigaltstack(nullptr, &during), 0);
            EXPECT_FALSE(during.ss_flags & SS_DISABLE);
            EXPECT_GE(during.ss_size, 32u * 1024u);
            // A second one on the same thread leaves the first in place.
            const rig::ThreadSignalStack nested;
            EXPECT_FALSE(nested.installed());
        }
        stack_t after{};
        ASSERT_EQ(::sigaltstack(nullptr, &after), 0);
        EXPECT_TRUE(after.ss_flags & SS_DISABLE);
    }).join();
}

}  // namespace
