// The radio session on its own, without the main window: a simulated IC-7300 on a pseudo-terminal,
// the configuration the session reads, and a plain widget standing for the window that shows the
// features and the filter. What the windows rely on: one exchange at a time and none while a
// transmission runs, the full poll only while its window shows, the reconnect with new settings,
// the not-answering state, and the signals that report each of these.
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <memory>

#include "rig/hamlib.h"
#include "rig/radio.h"
#include "tests/rig/sim_support.h"
#include "tests/support/qt_app.h"
#include "tests/support/window_fixture.h"
#include "ui/radio_session.h"
#include "ui/radio_words.h"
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
    // It names the silent port, and says when the session tries to connect it again.
    EXPECT_EQ(statuses.back(), ui::not_answering_text("en", false, sim.sim.path()) +
                                   QStringLiteral(" Trying again in 2 s."));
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

// ---------------------------------------------------------------------------------------------
// A radio that stops answering is connected again by itself

using namespace std::chrono_literals;

// A session on its own for the radios that go away and come back: polls only when the test
// says, tries again after short waits, and records what it told the operator.
struct ComingBack {
    explicit ComingBack(shell::ConfigTree rig_config, std::string lang = "en")
        : config(std::move(rig_config)) {
        session.set_language(lang);
        session.set_polling(false);
        session.set_retry_intervals(50ms, 400ms);
        QObject::connect(&session, &ui::RadioSession::status, &session,
                         [this](const QString& text, int) { statuses.push_back(text); });
        QObject::connect(&session, &ui::RadioSession::completed, &session,
                         [this](const QString& kind, const std::optional<QString>&) {
                             ended.push_back(kind.toStdString());
                         });
    }
    bool idle_within(int ms = 15000) {
        return wait_until([&] { return !session.busy(); }, ms);
    }
    // Polls until the session counts the radio as not answering.
    bool polled_silent() {
        for (int poll = 0; poll < 3; ++poll) {
            session._poll_radio();
            if (!idle_within()) return false;
        }
        return session.not_answering();
    }

    shell::ConfigTree config;
    ui::RadioSession session{config, [] { return false; }};
    QStringList statuses;
    std::vector<std::string> ended;
};

// A name for a serial device that outlives the device, as /dev/serial/by-id gives a USB radio.
struct ByIdLink {
    ByIdLink()
        : path(std::filesystem::temp_directory_path() /
               ("morivane-by-id-" + std::to_string(::getpid()) + "-usb-Icom_IC-7300-if00")) {
        std::filesystem::remove(path);
    }
    ~ByIdLink() { std::filesystem::remove(path); }
    void plug(const rigtest::IcomSim& radio) {
        std::filesystem::create_symlink(radio.sim.path(), path);
    }
    void unplug() { std::filesystem::remove(path); }
    std::filesystem::path path;
};

TEST(RadioComingBack, SerialRadioThatDisappearsAndComesBackAtTheSamePathIsPickedUpAgain) {
    ByIdLink link;
    auto radio = std::make_unique<rigtest::IcomSim>();
    link.plug(*radio);
    ComingBack c(icom_on(link.path.string()));
    c.session.toggle_connection();
    ASSERT_TRUE(c.idle_within());
    ASSERT_TRUE(c.session.answering());

    // Unplugged: the device and its name go together.
    radio.reset();
    link.unplug();
    ASSERT_TRUE(c.polled_silent());
    EXPECT_EQ(c.statuses.back().left(c.statuses.back().indexOf(QStringLiteral(" Trying"))),
              QStringLiteral("The radio on %1 does not answer. Check its power and cable.")
                  .arg(QString::fromStdString(link.path.string())));
    // It keeps trying while the radio is away, and says when the next try comes.
    ASSERT_TRUE(wait_until([&] { return c.session.failed_retries() >= 3; }, 15000));
    EXPECT_TRUE(c.session.radio());
    EXPECT_TRUE(c.session.not_answering());
    EXPECT_TRUE(c.statuses.back().contains(QStringLiteral("Trying again in")))
        << c.statuses.back().toStdString();

    // Plugged in again: another device behind the same name, and no click.
    radio = std::make_unique<rigtest::IcomSim>();
    radio->change([](rigsim::IcomRadio& r) { r.state.frequency_hz = 7'041'000; });
    link.plug(*radio);
    ASSERT_TRUE(wait_until([&] { return c.session.answering() && !c.session.busy(); }, 15000));
    EXPECT_EQ(c.session.radio()->status().port, link.path.string());
    EXPECT_EQ(c.session.frequency_hz(), 7'041'000);  // read as any connect reads it
    EXPECT_FALSE(c.session.next_retry_in());
    EXPECT_EQ(c.ended.back(), "connect");
    // The new connection is the one the session works with.
    radio->change([](rigsim::IcomRadio& r) { r.state.frequency_hz = 10'136'000; });
    c.session._poll_radio();
    ASSERT_TRUE(c.idle_within());
    EXPECT_EQ(c.session.frequency_hz(), 10'136'000);
}

TEST(RadioComingBack, RigctldKilledAndRestartedIsConnectedAgainWithoutAClick) {
    rigtest::Rigctld daemon;
    ASSERT_TRUE(daemon.running());
    ComingBack c({{"language", "en"},
                  {"rig",
                   {{"maker", "Hamlib"},
                    {"hamlib_model", rig::HAMLIB_NET_RIGCTL},
                    {"model", "Hamlib radio"},
                    {"ptt", "CAT"},
                    {"com_port", daemon.address()}}}});
    c.session.toggle_connection();
    ASSERT_TRUE(c.idle_within());
    ASSERT_TRUE(c.session.answering());
    c.session.tune_radio(7'041'000);
    ASSERT_TRUE(c.idle_within());

    daemon.kill();
    ASSERT_TRUE(c.polled_silent());
    const QString silent = QStringLiteral("rigctld at %1 does not answer.")
                               .arg(QString::fromStdString(daemon.address()));
    EXPECT_TRUE(c.statuses.back().startsWith(silent)) << c.statuses.back().toStdString();
    ASSERT_TRUE(wait_until([&] { return c.session.failed_retries() >= 2; }, 15000));
    // Hamlib's reason for the failed try reaches the operator too.
    EXPECT_TRUE(c.statuses.back().startsWith(silent + QStringLiteral(" (Hamlib: ")))
        << c.statuses.back().toStdString();

    daemon.restart();
    ASSERT_TRUE(daemon.running());
    ASSERT_TRUE(wait_until([&] { return c.session.answering() && !c.session.busy(); }, 15000));
    // The restarted daemon's radio (Hamlib's dummy starts afresh) is what the session reads.
    EXPECT_EQ(c.session.frequency_hz(), std::stoll(daemon.ask({"f"}).at(0)));
    c.session.tune_radio(14'080'000);
    ASSERT_TRUE(c.idle_within());
    EXPECT_EQ(daemon.ask({"f"}), std::vector<std::string>{"14080000"});
}

TEST(RadioComingBack, DisconnectStopsTheTriesAtOnce) {
    auto radio = std::make_unique<rigtest::IcomSim>();
    ComingBack c(icom_on(radio->sim.path()));
    c.session.set_retry_intervals(50ms, 50ms);
    c.session.toggle_connection();
    ASSERT_TRUE(c.idle_within());
    radio->change([](rigsim::IcomRadio& r) { r.options.silent = true; });
    ASSERT_TRUE(c.polled_silent());
    ASSERT_TRUE(wait_until([&] { return c.session.failed_retries() >= 1; }, 15000));

    // Pressed whether a try runs or waits: either way the session ends disconnected.
    ASSERT_TRUE(wait_until([&] { return c.session.retry_running(); }, 15000));
    c.session.toggle_connection();
    ASSERT_TRUE(c.idle_within(3000));
    EXPECT_FALSE(c.session.radio());
    EXPECT_FALSE(c.session.not_answering());
    EXPECT_FALSE(c.session.next_retry_in());
    EXPECT_EQ(c.ended.back(), "disconnect");
    const int tried = c.session.failed_retries();
    radio->change([](rigsim::IcomRadio& r) { r.options.silent = false; });
    wait_until([] { return false; }, 300);  // ample time for tries that should not come
    EXPECT_FALSE(c.session.radio());
    EXPECT_EQ(c.session.failed_retries(), tried);
    EXPECT_FALSE(radio->state().transmitting);
}

TEST(RadioComingBack, TheCloseEndsARunningTryAtOnce) {
    auto radio = std::make_unique<rigtest::IcomSim>();
    ComingBack c(icom_on(radio->sim.path()));
    c.session.set_retry_intervals(50ms, 50ms);
    c.session.toggle_connection();
    ASSERT_TRUE(c.idle_within());
    radio->change([](rigsim::IcomRadio& r) { r.options.silent = true; });
    ASSERT_TRUE(c.polled_silent());
    ASSERT_TRUE(wait_until([&] { return c.session.retry_running(); }, 15000));
    // As the main window closes: cancel, then drop the connection.
    c.session.cancel();
    c.session.close();
    EXPECT_TRUE(c.session.join_all_within(2000ms));
    ASSERT_TRUE(c.idle_within(2000));
    EXPECT_FALSE(c.session.radio());
    EXPECT_FALSE(c.session.next_retry_in());
    EXPECT_TRUE(c.session.closed_connected());  // remembered for the next start
}

TEST(RadioComingBack, NewSettingsWhileATryRunsConnectWithThem) {
    auto gone = std::make_unique<rigtest::IcomSim>();
    rigtest::IcomSim other;
    ComingBack c(icom_on(gone->sim.path()));
    c.session.set_retry_intervals(50ms, 50ms);
    c.session.toggle_connection();
    ASSERT_TRUE(c.idle_within());
    gone->change([](rigsim::IcomRadio& r) { r.options.silent = true; });
    ASSERT_TRUE(c.polled_silent());
    ASSERT_TRUE(wait_until([&] { return c.session.retry_running(); }, 15000));
    c.config["rig"]["com_port"] = other.sim.path();
    ASSERT_TRUE(c.session.reconnect());
    ASSERT_TRUE(wait_until(
        [&] { return c.session.radio() && c.session.answering() && !c.session.busy(); }, 15000));
    EXPECT_EQ(c.session.radio()->status().port, other.sim.path());
    EXPECT_FALSE(c.session.next_retry_in());
}

TEST(RadioComingBack, TheWaitBetweenTriesGrowsToItsLongest) {
    // With the waits the operator gets: the first try after 2 s, the next one 4 s later.
    auto radio = std::make_unique<rigtest::IcomSim>();
    ComingBack c(icom_on(radio->sim.path()));
    c.session.set_retry_intervals(2s, 30s);
    c.session.toggle_connection();
    ASSERT_TRUE(c.idle_within());
    radio->change([](rigsim::IcomRadio& r) { r.options.silent = true; });
    ASSERT_TRUE(c.polled_silent());
    EXPECT_TRUE(c.statuses.back().endsWith(QStringLiteral(" Trying again in 2 s.")))
        << c.statuses.back().toStdString();
    ASSERT_TRUE(wait_until([&] { return c.session.failed_retries() == 1; }, 15000));
    EXPECT_TRUE(c.statuses.back().endsWith(QStringLiteral(" Trying again in 4 s.")))
        << c.statuses.back().toStdString();
    const auto next = c.session.next_retry_in();
    ASSERT_TRUE(next);
    EXPECT_GT(*next, 2s);
    EXPECT_LE(*next, 4s);
}

// ---------------------------------------------------------------------------------------------
// A filter the radio does not take

TEST(RadioFilterThroughHamlib, ARefusedChoiceIsReportedAndTheRadiosFilterShown) {
    const struct {
        const char* lang;
        const char* text;
    } cases[] = {
        {"en", "The radio did not take the 1800 Hz filter: it is at 2400 Hz."},
        {"ja", "無線機は 1800 Hz のフィルターを受け付けませんでした。現在は 2400 Hz です。"},
    };
    for (const auto& c : cases) {
        // An IC-7300 behind rigctld that refuses the width command keeps its passband.
        rigsim::IcomOptions no_width;
        no_width.ng_commands.insert(0x1A);
        rigtest::IcomSim radio(no_width);
        rigtest::Rigctld daemon({"-m", "3073", "-r", radio.sim.path(), "-s", "19200"});
        {
            rig::HamlibController first(rig::HAMLIB_NET_RIGCTL, "CAT");
            ASSERT_TRUE(daemon.connect_client(first)) << first.last_error();
        }
        ComingBack t({{"language", c.lang},
                      {"rig",
                       {{"maker", "Hamlib"},
                        {"hamlib_model", rig::HAMLIB_NET_RIGCTL},
                        {"model", "Hamlib radio"},
                        {"ptt", "CAT"},
                        {"com_port", daemon.address()}}}},
                     c.lang);
        QWidget viewer;
        viewer.show();
        t.session.show_readings_in(&viewer);
        t.session.toggle_connection();
        ASSERT_TRUE(t.idle_within());
        ASSERT_TRUE(wait_until([&] { return t.session.filter() && !t.session.busy(); }, 15000));
        ASSERT_EQ(t.session.filter()->value, 2);
        t.session.set_filter(1);
        ASSERT_TRUE(t.idle_within());
        EXPECT_EQ(t.statuses.back().toStdString(), c.text) << c.lang;
        ASSERT_TRUE(t.session.filter());
        EXPECT_EQ(t.session.filter()->value, 2) << c.lang;  // what the radio holds
    }
}

TEST(RadioComingBack, NotAnsweringNamesWhatIsSilentInBothLanguages) {
    const struct {
        const char* lang;
        bool daemon;
        const char* where;
        const char* text;
    } cases[] = {
        {"en", true, "localhost:4599", "rigctld at localhost:4599 does not answer."},
        {"ja", true, "localhost:4599", "rigctld（localhost:4599）が応答しません。"},
        {"en", false, "/dev/ttyUSB0",
         "The radio on /dev/ttyUSB0 does not answer. Check its power and cable."},
        {"ja", false, "/dev/ttyUSB0",
         "/dev/ttyUSB0 の無線機が応答しません。電源とケーブルを確認してください。"},
        {"en", false, "", "The radio is not answering. Check its power and cable."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::not_answering_text(c.lang, c.daemon, c.where).toStdString(), c.text)
            << c.lang << " " << c.where;
}

}  // namespace
