// A listener stops transmissions of the main window: a simulated radio on a pseudo-terminal is
// keyed, the burst plays into the real-time audio cable, and the listener's Halt Tx arrives over
// the loopback while it is on the air.
#include <QPushButton>
#include <QStatusBar>

#include "tests/support/qt_app.h"
#include "tests/support/timed_radio.h"
#include "tests/support/udp_listener.h"
#include "tests/support/window_fixture.h"

namespace {

using testsupport::pump;
using testsupport::TimedRadio;
using testsupport::wait_until;
using Clock = std::chrono::steady_clock;
constexpr quint32 STATUS = 1, HALT = 8;

class NetworkOnAir : public testsupport::WindowFixture {};

TEST_F(NetworkOnAir, HaltTxStopsLikeStopAndAutoOnlyStopsOnlyAutoCq) {
    ASSERT_TRUE(cable_ready()) << "the audio cable did not start";
    struct Case {
        const char* name;
        bool autocq;     // the transmission is AutoCQ's call, else a manual Send
        bool auto_only;  // the listener's flag
        bool cut;        // the transmission ends at once
    };
    const Case cases[] = {
        {"halt a manual transmission", false, false, true},
        {"auto only, manual transmission", false, true, false},
        {"auto only, AutoCQ's call", true, true, true},
    };
    for (const Case& c : cases) {
        testsupport::UdpListener listener;
        ASSERT_TRUE(listener.bound);
        TimedRadio radio;
        shell::ConfigTree rig = radio.settings();
        rig["audio_out"] = CABLE_OUT;
        open(
            {{"language", "en"},
             {"callsign", "JA1AAA"},
             {"rig", rig},
             {"network",
              {{"udp_enabled", true}, {"udp_address", listener.address()}, {"udp_accept", true}}}});
        testsupport::part<QPushButton>(window, "connect_btn")->click();
        ASSERT_TRUE(wait_until([&] { return !window->radio_session->busy(); }, 15000));
        ASSERT_TRUE(window->radio_session->radio()) << status().toStdString();
        if (c.autocq)
            testsupport::part<QPushButton>(window, "autoCQ")->click();
        else
            testsupport::part<QPushButton>(window, "sequence_send")->click();
        ASSERT_TRUE(wait_until([&] { return radio.transitions().size() == 1; }, 5000)) << c.name;
        // The listener saw the transmission start before it asks for the stop.
        ASSERT_TRUE(wait_until([&] {
            return testsupport::read_status(listener.of_type(STATUS).back()).transmitting;
        })) << c.name;
        pump(1000);  // well into the burst
        listener.answer(
            testsupport::listener_command(HALT, [&](QDataStream& out) { out << c.auto_only; }));
        const auto halted = Clock::now();
        ASSERT_TRUE(wait_until([&] { return !window->transmitting(); }, 30000)) << c.name;
        const auto transitions = radio.transitions();
        ASSERT_EQ(transitions.size(), 2u) << c.name;
        const double keyed_after_halt =
            std::chrono::duration<double>(transitions[1].at - halted).count();
        if (c.cut) {
            EXPECT_LT(keyed_after_halt, 0.5) << c.name;
            EXPECT_EQ(status(), QStringLiteral("Transmission stopped.")) << c.name;
        } else {
            EXPECT_GT(keyed_after_halt, 0.5) << c.name;  // played to its end
            EXPECT_NE(status(), QStringLiteral("Transmission stopped.")) << c.name;
        }
        EXPECT_FALSE(testsupport::part<QPushButton>(window, "autoCQ")->isChecked()) << c.name;
        EXPECT_FALSE(radio.sim.transmitting()) << c.name;
        // And the listener hears that it ended.
        EXPECT_TRUE(wait_until([&] {
            return !testsupport::read_status(listener.of_type(STATUS).back()).transmitting;
        })) << c.name;
        window.reset();
    }
}

}  // namespace
