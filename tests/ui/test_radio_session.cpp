// The radio session on its own, without the main window: a simulated IC-7300 on a pseudo-terminal,
// the configuration the session reads, and a plain widget standing for the window that shows the
// features and the filter. What the windows rely on: one exchange at a time and none while a
// transmission runs, the full poll only while its window shows, the reconnect with new settings,
// the not-answering state, and the signals that report each of these.
#include <QTimer>
#include <QWidget>

#include "rig/radio.h"
#include "tests/rig/sim_support.h"
#include "tests/support/qt_app.h"
#include "tests/support/window_fixture.h"
#include "ui/radio_session.h"
#include "ui/translations.h"

namespace {

using testsupport::wait_until;

shell::ConfigTree icom_on(const std::string& port) {
    return {{"language", "en"},
            {"rig",
             {{"model", "IC-7300"},
              {"civ_address", "94"},
              {"com_port", port},
              {"civ_baud", "19200"},
              {"ptt", "CI-V"}}}};
}

class RadioSessionTest : public ::testing::Test {
protected:
    RadioSessionTest() : config(icom_on(sim.sim.path())) {
        session.set_language("en");
        QObject::connect(&session, &ui::RadioSession::completed, &session,
                         [this](const QString& kind, const std::optional<QString>& failure) {
                             ended.push_back(kind.toStdString() +
                                             (failure ? ": " + failure->toStdString() : ""));
                         });
        QObject::connect(&session, &ui::RadioSession::status, &session,
                         [this](const QString& text, int) { statuses.push_back(text); });
        session.set_polling(false);  // each test polls when it means to
    }

    void wait_idle() {
        ASSERT_TRUE(wait_until([&] { return !session.busy(); }, 15000));
    }
    void connect_radio() {
        session.toggle_connection();
        wait_idle();
        ASSERT_TRUE(session.radio()) << (statuses.empty() ? "" : statuses.back().toStdString());
    }

    rigtest::IcomSim sim;
    rigtest::IcomSim other;
    shell::ConfigTree config;
    bool transmitting = false;
    ui::RadioSession session{config, [this] { return transmitting; }};
    std::vector<std::string> ended;  // "kind" or "kind: failure", in order
    QStringList statuses;
};

TEST_F(RadioSessionTest, ConnectsPollsAndDisconnects) {
    int changes = 0;
    QObject::connect(&session, &ui::RadioSession::changed, &session, [&] { ++changes; });
    session.toggle_connection();
    EXPECT_TRUE(session.busy());
    EXPECT_FALSE(session.idle());
    session.toggle_connection();  // a second press while connecting is no second connection
    wait_idle();
    ASSERT_TRUE(session.radio());
    EXPECT_EQ(session.frequency_hz(), 14'074'000);
    EXPECT_EQ(changes, 2);  // started, ended
    EXPECT_TRUE(session.answering());
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), QString::fromStdString(sim.sim.path()) + " / 19200 bps");

    sim.change([](rigsim::IcomRadio& r) { r.state.frequency_hz = 7'041'000; });
    session._poll_radio();
    wait_idle();
    EXPECT_EQ(session.frequency_hz(), 7'041'000);

    session.toggle_connection();
    wait_idle();
    EXPECT_FALSE(session.radio());
    EXPECT_FALSE(session.frequency_hz());
    EXPECT_EQ(ended, (std::vector<std::string>{"connect", "poll", "disconnect"}));
}

TEST_F(RadioSessionTest, NoWorkStartsWhileTransmitting) {
    connect_radio();
    ended.clear();
    transmitting = true;
    EXPECT_FALSE(session.idle());
    session._poll_radio();
    session.tune_radio(7'041'000);
    session.toggle_connection();
    EXPECT_FALSE(session.reconnect());
    EXPECT_FALSE(session.busy());
    transmitting = false;
    EXPECT_TRUE(session.idle());
    EXPECT_TRUE(ended.empty());
    EXPECT_EQ(sim.state().frequency_hz, 14'074'000);
    EXPECT_TRUE(session.radio());
}

TEST_F(RadioSessionTest, FullPollOnlyWhileTheReadingsWindowShows) {
    connect_radio();
    session._poll_radio();
    wait_idle();
    EXPECT_TRUE(session.features().empty());  // no window shows them: not read
    EXPECT_FALSE(session.filter());

    QWidget viewer;
    session.show_readings_in(&viewer);
    session._poll_radio();
    wait_idle();
    EXPECT_TRUE(session.features().empty());  // the window is hidden

    viewer.show();
    session._poll_radio();
    wait_idle();
    ASSERT_EQ(session.features().size(), 4u);
    EXPECT_EQ(session.features().at("NB"), false);
    ASSERT_TRUE(session.filter());
    EXPECT_EQ(session.filter()->value, 1);

    // An operation on what the window shows goes to the radio and comes back as read.
    session.toggle_feature("NB");
    wait_idle();
    EXPECT_EQ(session.features().at("NB"), true);
    EXPECT_TRUE(sim.state().features.at(0x22));
    session.set_filter(3);
    wait_idle();
    ASSERT_TRUE(session.filter());
    EXPECT_EQ(session.filter()->value, 3);
    EXPECT_EQ(sim.state().filter, 3);
}

TEST_F(RadioSessionTest, ReconnectTakesTheNewSettings) {
    EXPECT_FALSE(session.reconnect());  // nothing connected: nothing to remake
    connect_radio();
    const auto first = session.radio();
    config["rig"]["com_port"] = other.sim.path();
    ASSERT_TRUE(session.reconnect());
    EXPECT_TRUE(session.reconnect_pending());
    session.connect_if_idle();  // the Settings test right after the save: no third connection
    ASSERT_TRUE(wait_until([&] { return session.radio() && !session.busy(); }, 15000));
    EXPECT_NE(session.radio(), first);
    EXPECT_EQ(session.radio()->status().port, other.sim.path());
    EXPECT_FALSE(session.reconnect_pending());
    EXPECT_EQ(ended, (std::vector<std::string>{"connect", "disconnect", "connect"}));
}

TEST_F(RadioSessionTest, SilentRadioIsNotAnsweringUntilItAnswersAgain) {
    connect_radio();
    sim.change([](rigsim::IcomRadio& r) { r.options.silent = true; });
    for (int poll = 0; poll < 3; ++poll) {
        EXPECT_TRUE(session.answering()) << poll;
        session._poll_radio();
        wait_idle();
    }
    EXPECT_FALSE(session.answering());
    EXPECT_TRUE(session.radio());                   // still connected
    EXPECT_EQ(session.frequency_hz(), 14'074'000);  // the last reading stays for the log
    EXPECT_EQ(statuses.back(), ui::tr("en", "radio_not_answering"));
    sim.change([](rigsim::IcomRadio& r) { r.options.silent = false; });
    session._poll_radio();
    wait_idle();
    EXPECT_TRUE(session.answering());
}

TEST_F(RadioSessionTest, InvalidSettingsAreRefusedWithTheirReason) {
    config["rig"]["model"] = "";  // no radio chosen
    session.toggle_connection();
    EXPECT_FALSE(session.busy());  // refused before any work
    EXPECT_FALSE(session.radio());
    EXPECT_EQ(statuses, QStringList{QStringLiteral("Select a radio.")});
}

TEST_F(RadioSessionTest, CloseDropsTheConnectionAndStopsThePoll) {
    connect_radio();
    session.set_polling(true);
    session.close();
    EXPECT_FALSE(session.radio());
    EXPECT_FALSE(session.poll_timer().isActive());
    EXPECT_FALSE(sim.state().transmitting);
}

}  // namespace
