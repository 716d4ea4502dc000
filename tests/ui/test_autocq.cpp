// AutoCQ's start, stop and Clear paths and the decode rows that may end it, through the real
// buttons, timer and transmit workflow of a main window on the virtual sound devices (playback
// into a file device, which takes no real time).
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include "tests/support/held_exchange.h"
#include "tests/support/qt_app.h"
#include "tests/support/window_fixture.h"

namespace {

using testsupport::wait_until;
using Json = shell::ConfigTree;

class AutoCq : public testsupport::WindowFixture {
protected:
    void open_receiving(Json config = Json::object()) {
        ASSERT_TRUE(cable_ready()) << "the audio cable did not start";
        config["callsign"] = "JA1ZZZ";
        config["language"] = "en";
        config["rig"]["audio_in"] = CABLE_IN;
        if (!config.contains("tx")) config["tx"] = {{"allow_disconnected", true}};
        open(config);
        ASSERT_TRUE(window->_rx_active);
    }
    void receive(const std::string& text, const std::string& call, int kind) {
        modem::ReceivedFrame frame;
        frame.af_hz = 1500;
        frame.snr_db = 2.0;
        frame.call = call;
        frame.text = text;
        frame.kind = kind;
        frame.seq = ++_seq;
        emit window->rx_frame(frame, window->_rx_generation);
        QCoreApplication::processEvents();
    }
    bool on() const { return testsupport::part<QPushButton>(window, "autoCQ")->isChecked(); }
    bool idle() const { return !window->transmitting(); }
    // AutoCQ started by the operator, its first CQ sent, waiting for the next.
    void start_and_wait() {
        testsupport::part<QPushButton>(window, "autoCQ")->click();
        ASSERT_TRUE(on()) << status().toStdString();
        ASSERT_TRUE(wait_until(
            [&] { return idle() && testsupport::part<QTimer>(window, "autocq_timer")->isActive(); },
            20000))
            << status().toStdString();
    }
    void double_click_line(int line) {
        const QTextBlock block = testsupport::part<ui::DecodeView>(window, "decode")
                                     ->document()
                                     ->findBlockByNumber(line);
        const QPoint at = testsupport::part<ui::DecodeView>(window, "decode")
                              ->cursorRect(QTextCursor(block))
                              .center() +
                          QPoint(20, 0);
        QTest::mouseDClick(testsupport::part<ui::DecodeView>(window, "decode")->viewport(),
                           Qt::LeftButton, {}, at);
    }
    int _seq = 0;
};

TEST_F(AutoCq, StartIsRefusedWhenBusyOrNotAllowedToTransmit) {
    struct Case {
        const char* name;
        Json config;
        bool radio_busy;  // an exchange with the radio runs meanwhile
        QString status;
    };
    const Case cases[] = {
        {"a radio operation under way", Json::object(), true,
         QStringLiteral("Operation in progress. Please wait.")},
        {"no radio, transmitting disconnected not allowed",
         Json{{"tx", {{"allow_disconnected", false}}}}, false,
         QStringLiteral("Connect the rig or enable 'Allow TX while disconnected'.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.reset();
        open_receiving(c.config);
        window->session.his_call = "JR2XYZ";  // a refused start does not clear the contact
        std::optional<testsupport::HeldExchange> held;
        if (c.radio_busy) held.emplace(*window->radio_session);
        testsupport::part<QPushButton>(window, "autoCQ")->click();
        EXPECT_FALSE(on());
        EXPECT_FALSE(testsupport::part<QTimer>(window, "autocq_timer")->isActive());
        EXPECT_TRUE(idle());
        EXPECT_EQ(status(), c.status);
        EXPECT_EQ(window->session.his_call, "JR2XYZ");
    }
}

TEST_F(AutoCq, StartClearsTheContactSendsAndWaitsTheIntervalAfterEachCq) {
    open_receiving({{"autocq", {{"interval_sec", 7}, {"repeat_count", 3}}}});
    window->session.his_call = "JR2XYZ";
    testsupport::part<QLineEdit>(window, "free_a")->setText(QStringLiteral("A text"));
    testsupport::part<QLineEdit>(window, "free")->setText(QStringLiteral("free"));
    start_and_wait();
    EXPECT_TRUE(window->session.his_call.empty());
    EXPECT_TRUE(testsupport::part<QLineEdit>(window, "free_a")->text().isEmpty());
    EXPECT_TRUE(testsupport::part<QLineEdit>(window, "free")->text().isEmpty());
    EXPECT_EQ(window->_autocq_sent, 1);
    EXPECT_EQ(testsupport::part<QTimer>(window, "autocq_timer")->interval(), 7000);

    // A change of the interval applies from the next wait on.
    testsupport::part<QSpinBox>(window, "autocq_interval")->setValue(12);
    EXPECT_EQ(shell::config_int(saved_config(), {"autocq", "interval_sec"}, 0), 12);
    testsupport::part<QTimer>(window, "autocq_timer")->stop();
    window->_autocq_tick();  // the wait is over
    ASSERT_TRUE(wait_until([&] { return idle() && window->_autocq_sent == 2; }, 20000));
    EXPECT_EQ(testsupport::part<QTimer>(window, "autocq_timer")->interval(), 12000);
    EXPECT_TRUE(on());

    // The third CQ is the last of three.
    testsupport::part<QTimer>(window, "autocq_timer")->stop();
    window->_autocq_tick();
    ASSERT_TRUE(wait_until([&] { return idle() && !on(); }, 20000));
    EXPECT_EQ(window->_autocq_sent, 3);
    EXPECT_FALSE(testsupport::part<QTimer>(window, "autocq_timer")->isActive());
}

TEST_F(AutoCq, EveryWayOfStoppingLeavesItOff) {
    struct Case {
        const char* name;
        std::function<void()> stop;
        QString status;  // empty: not checked
    };
    const Case cases[] = {
        {"the operator releases the button",
         [this] { testsupport::part<QPushButton>(window, "autoCQ")->click(); },
         QStringLiteral("AutoCQ stopped.")},
        {"Stop", [this] { testsupport::part<QPushButton>(window, "sequence_stop")->click(); },
         QString()},
        {"Clear", [this] { testsupport::part<QPushButton>(window, "sequence_clear")->click(); },
         QString()},
        {"a double-click on a row with a sender",
         [this] {
             receive("CQ CQ DE JR2XYZ JR2XYZ K", "JR2XYZ", 2);
             window->show();
             double_click_line(static_cast<int>(window->_rows.size()) - 1);
         },
         QStringLiteral("QSO target: JR2XYZ")},
        {"a reply to the own call", [this] { receive("R JA1ZZZ DE JR2XYZ UR -05", "JR2XYZ", 3); },
         QStringLiteral("AutoCQ stopped after a valid reply addressed to your callsign was "
                        "decoded.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.reset();
        open_receiving();
        start_and_wait();
        c.stop();
        EXPECT_FALSE(on());
        EXPECT_FALSE(testsupport::part<QTimer>(window, "autocq_timer")->isActive());
        if (!c.status.isEmpty()) {
            EXPECT_EQ(status(), c.status);
        }
        window->hide();
    }
}

TEST_F(AutoCq, ReleasingTheButtonDuringACqStopsThatTransmission) {
    open_receiving();
    // Real-time playback on the cable, so that the CQ is still going out when released.
    window->config["rig"]["audio_out"] = CABLE_OUT;
    testsupport::part<QPushButton>(window, "autoCQ")->click();
    ASSERT_TRUE(wait_until([&] { return window->transmitting(); }, 5000));
    testsupport::part<QPushButton>(window, "autoCQ")->click();
    ASSERT_TRUE(wait_until([&] { return idle(); }, 10000));
    EXPECT_FALSE(on());
    EXPECT_FALSE(testsupport::part<QTimer>(window, "autocq_timer")->isActive());
    EXPECT_EQ(window->_autocq_sent, 0);  // the cut CQ does not count
}

TEST_F(AutoCq, AFailedAutomaticCqEndsIt) {
    open_receiving();
    window->config["rig"]["audio_out"] = "ALSA|no such device|1";
    testsupport::part<QPushButton>(window, "autoCQ")->click();
    ASSERT_TRUE(wait_until([&] { return idle() && !on(); }, 20000)) << status().toStdString();
    EXPECT_FALSE(testsupport::part<QTimer>(window, "autocq_timer")->isActive());
    EXPECT_EQ(window->_autocq_sent, 0);
}

// A CQ-type frame whose sender cannot be told, though it holds an exchange addressed to the own
// call: it must neither end AutoCQ nor become the target ("--"), or Send would address "--".
TEST_F(AutoCq, AReplyWithoutAKnownSenderNeitherStopsItNorBecomesTheTarget) {
    open_receiving();
    start_and_wait();
    receive("JA1ZZZ DE JA2BBB 599", "--", 2);
    EXPECT_TRUE(on());
    EXPECT_TRUE(testsupport::part<QTimer>(window, "autocq_timer")->isActive());
    EXPECT_TRUE(window->session.his_call.empty());
    EXPECT_EQ(testsupport::part<QLabel>(window, "his")->text(), QStringLiteral("--"));
    // Nor can a selection make it the target.
    window->session.select_decode(window->_rows.back());
    EXPECT_TRUE(window->session.his_call.empty());
}

// Nobody at the station: once the window has gone untouched for the set minutes, the program
// sends nothing more on its own and says why; a key pressed in the window lets it call again.
TEST_F(AutoCq, NoAutomaticCallOnceTheWindowWasLeftUntouched) {
    open_receiving({{"tx", {{"allow_disconnected", true}, {"untouched_limit_min", 2}}}});
    double now = 1000.0;
    window->monotonic = [&] { return now; };
    testsupport::part<QSpinBox>(window, "autocq_interval")->setValue(5);
    start_and_wait();
    EXPECT_EQ(window->_autocq_sent, 1);
    now += 121.0;  // the next call falls due after two minutes untouched
    ASSERT_TRUE(wait_until([&] { return !on(); }, 15000));
    EXPECT_EQ(window->_autocq_sent, 1);
    EXPECT_FALSE(window->transmitting());
    EXPECT_EQ(status(),
              QStringLiteral("Automatic TX stopped: the window was not touched for 2 minutes."));

    window->show();
    QTest::keyClick(testsupport::part<QLineEdit>(window, "free_a"), Qt::Key_A);
    start_and_wait();
    EXPECT_EQ(window->_autocq_sent, 1);  // a new run, its first call sent
}

}  // namespace
