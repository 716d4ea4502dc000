// The operating window on the offscreen platform, driven through its real widgets and signals:
// construction, texts in both languages, the transmit checks, the receive handlers with their
// time rules (on an injected clock), the decode list and its double-click, the clock label.
#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <functional>

#include "tests/support/qt_app.h"
#include "tests/support/window_fixture.h"
#include "ui/qso_log_window.h"
#include "ui/sequence_rules.h"
#include "ui/spectrum_widget.h"

namespace {

using testsupport::pump;
using testsupport::wait_until;
using Json = shell::ConfigTree;

// Drives the main operating window through its real widgets, found by object name with
// testsupport::part, and through signals and members it reaches directly. MainWindowTest builds on
// WindowFixture: open() builds the window from a config tree, clock_s moves the window's injected
// clock forward, status() reads the status bar text, and saved_config() reads back what the window
// wrote. receive() emits rx_frame with the window's current reception generation, as the decoder
// thread would, and lines() reads the decode list back as text rows. Tests that need reception
// call open_receiving() first, which points Audio IN at the virtual cable and requires the capture
// to be running.
class MainWindowTest : public testsupport::WindowFixture {
protected:
    // A decoded frame as the decoder thread would report it, for the current reception run.
    void receive(const std::string& text, int kind = 2, std::string call = "JA1ABC", int seq = 1,
                 int af = 1500, double snr = 6.3, std::chrono::seconds heard_before = {}) {
        // Every frame gets the same report time, so its clock part 12:34:56 is what each test
        // expects in the time column unless a burst time moves it earlier.
        modem::ReceivedFrame frame;
        frame.when = shell::UtcTime(std::chrono::sys_days(std::chrono::year(2026) / 12 / 16) +
                                    std::chrono::hours(12) + std::chrono::minutes(34) +
                                    std::chrono::seconds(56));
        // The burst time is set only for a nonzero offset. With 5 s it becomes 12:34:51, which the
        // time-column test expects; with the default of zero the row keeps the report time.
        if (heard_before.count() != 0) frame.burst_time = frame.when - heard_before;
        frame.af_hz = af;
        frame.snr_db = snr;
        frame.call = std::move(call);
        frame.text = text;
        frame.kind = kind;
        frame.seq = seq;
        // The source tag ends up in the journal: kind 0 writes "raw" there, as the plain-text test
        // checks, and every other kind writes "mrv1".
        frame.source = kind == 0 ? "raw" : "mrv1";
        // A raw frame (kind 0) has no sender and no sequence number, so the call is replaced by
        // "--" and seq by -1 whatever the caller passed. This is why a raw row shows "--" in the
        // call column and a double-click on it finds no sender.
        if (kind == 0) {
            frame.call = "--";
            frame.seq = -1;
        }
        // Tagging the frame with the live _rx_generation makes the window accept it. The dropping
        // test emits with _rx_generation - 1 to show that results from a replaced run are ignored.
        emit window->rx_frame(frame, window->_rx_generation);
        // Lets any queued handling of the signal run before the caller reads the list, the labels
        // or the session.
        QCoreApplication::processEvents();
    }
    // Rows come from the decode view's plain text, one per line. Empty lines are skipped, so an
    // empty list gives an empty QStringList rather than one empty string.
    QStringList lines() const {
        return testsupport::part<ui::DecodeView>(window, "decode")
            ->toPlainText()
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // Receiving needs an active capture: the virtual input device.
    void open_receiving(Json config = Json::object()) {
        ASSERT_TRUE(cable_ready()) << "the audio cable did not start";
        // This overrides any audio_in the caller's config carries, so every receiving test
        // captures from the same cable input.
        config["rig"]["audio_in"] = CABLE_IN;
        open(config);
        // Without an active capture no frame or diagnostic would be handled, so the test stops
        // here rather than failing later for an unrelated reason.
        ASSERT_TRUE(window->_rx_active);
    }
};

// With an empty config the window starts its timers, shows NOCALL and starts in the CQ step, while
// AutoCQ stays idle until it is asked for.
TEST_F(MainWindowTest, BuiltWithTimersRunningAndTheOwnCall) {
    open();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("MORIVANE Ver 0.15"));
    EXPECT_TRUE(window->radio_session->poll_timer().isActive());
    // The rig poll runs every 2500 ms and the clock label updates every 2000 ms.
    EXPECT_EQ(window->radio_session->poll_timer().interval(), 2500);
    EXPECT_TRUE(testsupport::part<QTimer>(window, "clock_timer")->isActive());
    EXPECT_EQ(testsupport::part<QTimer>(window, "clock_timer")->interval(), 2000);
    EXPECT_FALSE(testsupport::part<QTimer>(window, "autocq_timer")->isActive());
    // The AutoCQ timer is single-shot and stopped at start; the AutoCQ test shows it armed only
    // after a CQ has gone out.
    EXPECT_TRUE(testsupport::part<QTimer>(window, "autocq_timer")->isSingleShot());
    EXPECT_EQ(testsupport::part<QLabel>(window, "call_lbl")->text(), QStringLiteral("NOCALL"));
    EXPECT_EQ(window->session.my_call, "NOCALL");
    // No Audio IN chosen: the receiver says so instead of listening.
    EXPECT_EQ(testsupport::part<QLabel>(window, "rx_diag_label")->text(),
              QStringLiteral("TBSK RX: Audio IN未設定"));
    EXPECT_EQ(testsupport::part<ui::SpectrumWidget>(window, "spectrum")->notice,
              QStringLiteral("Audio INを設定してください"));
    EXPECT_TRUE(testsupport::part<QRadioButton>(window, "cq_radio")->isChecked());
    EXPECT_EQ(window->_sequence_kind, "cq");
}

// Out-of-range AutoCQ values are shown within their bounds, and opening the window leaves
// config.json byte for byte as it was, clamped values included.
TEST_F(MainWindowTest, SettingsAppliedClampedAndNotWrittenBack) {
    open({{"callsign", "JA1ZZZ"},
          {"autocq", {{"interval_sec", 500}, {"repeat_count", 0}}},
          {"rx_display", {{"sq", 30}, {"sensitivity", 80}}},
          {"tx", {{"allow_disconnected", true}}}});
    // The file is read after open(), so the comparison at the end proves that loading and clamping
    // did not save anything.
    const std::string before = testsupport::read_file(base / "config" / "config.json");
    EXPECT_EQ(testsupport::part<QLabel>(window, "call_lbl")->text(), QStringLiteral("JA1ZZZ"));
    // The configured 500 s is shown as 120, and the repeat count of 0 is raised to 1.
    EXPECT_EQ(testsupport::part<QSpinBox>(window, "autocq_interval")->value(), 120);
    EXPECT_EQ(testsupport::part<QSpinBox>(window, "autocq_count")->value(), 1);
    EXPECT_TRUE(testsupport::part<QCheckBox>(window, "allow_disconnected")->isChecked());
    EXPECT_EQ(testsupport::part<QSpinBox>(window, "sq_value")->value(), 30);
    EXPECT_EQ(testsupport::part<QSlider>(window, "sensitivity")->value(), 80);
    EXPECT_EQ(testsupport::part<QLabel>(window, "sensitivity_value")->text(), QStringLiteral("80"));
    EXPECT_EQ(testsupport::part<ui::SpectrumWidget>(window, "spectrum")->sensitivity, 80);
    // The CQ text repeats the own call twice between "CQ CQ DE" and "K", built from the configured
    // callsign.
    EXPECT_EQ(window->session.cq_text(), "CQ CQ DE JA1ZZZ JA1ZZZ K");
    EXPECT_EQ(testsupport::read_file(base / "config" / "config.json"), before);
}

// The locator goes into every ADIF record, the loggers' status and PSK Reporter: one edited by
// hand into config.json is taken as the Settings page writes it, or not at all.
TEST_F(MainWindowTest, AHandEditedLocatorIsNormalizedOrDropped) {
    // Each case gives the raw grid value from config.json, the locator the window must use, and
    // whether a status line must say it was dropped.
    const struct Case {
        const char* name;
        shell::ConfigTree grid;
        std::string used;
        bool said;  // a status line tells the operator it is not used
    } cases[] = {
        {"usual writing", "PM95vq", "PM95vq", false},
        {"any letter case, blanks", " pm95VQ ", "PM95vq", false},
        {"square only", "pm95", "PM95", false},
        {"not given", "", "", false},
        {"markup", "X<EOR>", "", true},
        {"too long", "PM95vq12", "", true},
        {"a number", 42, "", true},
    };
    // Every case builds a fresh window from its own config, and window.reset() at the end of the
    // loop destroys it before the next open().
    for (const auto& c : cases) {
        open({{"language", "en"}, {"grid", c.grid}});
        // Worked case: " pm95VQ " is trimmed and comes out as "PM95vq", with the field and square
        // in upper case and the subsquare in lower case. Values that are not strings, hold markup
        // or are too long give an empty locator.
        EXPECT_EQ(window->_grid(), c.used) << c.name;
        // The in-memory config is rewritten to the normalized value, and a dropped one becomes an
        // empty string, so later readers of config["grid"] see the same locator as _grid().
        EXPECT_EQ(window->config["grid"], shell::ConfigTree(c.used)) << c.name;
        EXPECT_EQ(status().startsWith(QStringLiteral(
                      "The grid locator in config.json is not a locator and is not used")),
                  c.said)
            << c.name << ": " << status().toStdString();
        window.reset();
    }
}

// Each case is a lambda that reads one widget's text. The same table is checked first in Japanese
// and then, after a live switch, in English.
TEST_F(MainWindowTest, EveryTextInBothLanguages) {
    open({{"language", "ja"}});
    struct Case {
        std::function<QString()> text;
        const char* ja;
        const char* en;
    };
    const Case cases[] = {
        {[this] { return testsupport::part<QPushButton>(window, "connect_btn")->text(); }, "接続",
         "Connect"},
        {[this] { return testsupport::part<QLabel>(window, "connection_label")->text(); }, "未接続",
         "Disconnected"},
        {[this] { return testsupport::part<QLabel>(window, "frequency_label")->text(); },
         "周波数 ---", "Frequency ---"},
        {[this] { return testsupport::part<QPushButton>(window, "control_btn")->text(); },
         "コントロール", "Control"},
        // No Audio IN is chosen: the notice over the spectrum.
        {[this] { return testsupport::part<ui::SpectrumWidget>(window, "spectrum")->notice; },
         "Audio INを設定してください", "Select Audio IN in Settings"},
        {[this] { return testsupport::part<QGroupBox>(window, "decode_group")->title(); },
         "デコード", "Decode"},
        {[this] { return testsupport::part<QGroupBox>(window, "spec_group")->title(); },
         "RX Spectrum / Waterfall", "RX Spectrum / Waterfall"},
        {[this] { return testsupport::part<QGroupBox>(window, "free_group")->title(); },
         "自由文送信", "Free-text TX"},
        {[this] { return testsupport::part<QPushButton>(window, "sequence_send")->text(); }, "送信",
         "Send"},
        {[this] { return testsupport::part<QPushButton>(window, "sequence_stop")->text(); },
         "ストップ", "Stop"},
        {[this] { return testsupport::part<QPushButton>(window, "autoCQ")->text(); }, "AutoCQ",
         "AutoCQ"},
        {[this] { return testsupport::part<QLabel>(window, "autocq_interval_lab")->text(); },
         "送信終了後の待機", "Wait after TX"},
        {[this] { return testsupport::part<QLabel>(window, "cq_label")->text(); }, "1  CQ",
         "1  CQ"},
        {[this] { return testsupport::part<QLabel>(window, "caption_his_call")->text(); },
         "相手CALL", "His call"},
        {[this] { return testsupport::part<QLabel>(window, "rx_diag_label")->text(); },
         "TBSK RX: Audio IN未設定", "TBSK RX: Audio IN not set"},
        {[this] { return testsupport::part<ui::QsoTextButton>(window, "cq_btn")->toolTip(); },
         "この手順を選択します。送信は下の『送信』ボタンで行います。",
         "Selects this step. Press the Send button below to transmit."},
        {[this] { return testsupport::part<QMenu>(window, "m_file")->title(); }, "ファイル",
         "File"},
        {[this] { return testsupport::part<QAction>(window, "a_capture_rx")->text(); },
         "RX入力を10秒録音…", "Record RX input for 10 seconds…"},
        {[this] { return testsupport::part<QPushButton>(window, "decode_clear")->text(); },
         "クリア", "Clear"},
        {[this] { return testsupport::part<QCheckBox>(window, "free_de")->toolTip(); },
         "文の先頭に「相手CALL DE 自局CALL」（交信対象がないときは「DE 自局CALL」）を付け、受信側で"
         "送信元がわかるようにします。",
         "Puts \"<his call> DE <own call>\" (or \"DE <own call>\" without a QSO target) in front "
         "of the text, so that the other station sees who sent it."},
        {[this] { return testsupport::part<QLabel>(window, "free_size")->text(); },
         "0 / 512 バイト · 送信 2.0 秒", "0 / 512 bytes · 2.0 s on air"},
    };
    // The window was opened with language "ja", so every text must match the Japanese column
    // first.
    for (const Case& c : cases) EXPECT_EQ(c.text(), QString::fromUtf8(c.ja));
    // A development note is no message for the operator.
    EXPECT_FALSE(status().contains(QStringLiteral("Ver0.12"))) << status().toStdString();
    EXPECT_TRUE(testsupport::part<QAction>(window, "a_ja")->isChecked());
    EXPECT_FALSE(testsupport::part<QAction>(window, "a_en")->isChecked());

    // set_language changes every text in place without rebuilding the window, so the same widgets
    // checked above are read again.
    window->set_language("en");
    for (const Case& c : cases) EXPECT_EQ(c.text(), QString::fromUtf8(c.en));
    EXPECT_FALSE(status().contains(QStringLiteral("Ver0.12"))) << status().toStdString();
    // The Language menu ticks the language in use, and only that one.
    EXPECT_FALSE(testsupport::part<QAction>(window, "a_ja")->isChecked());
    EXPECT_TRUE(testsupport::part<QAction>(window, "a_en")->isChecked());
    // The switch is also persisted, so the next start opens in English.
    EXPECT_EQ(saved_config()["language"], "en");
}

// Choosing the language already in use must neither save nor untick; choosing the other one saves
// it and retranslates.
TEST_F(MainWindowTest, ChoosingTheActiveLanguageChangesNothing) {
    open({{"language", "en"}});
    // With the config file removed, whether it exists afterwards shows whether the trigger wrote
    // anything.
    std::filesystem::remove(base / "config" / "config.json");
    testsupport::part<QAction>(window, "a_en")->trigger();
    EXPECT_FALSE(std::filesystem::exists(base / "config" / "config.json"));  // nothing saved
    EXPECT_TRUE(testsupport::part<QAction>(window, "a_en")
                    ->isChecked());  // triggering the ticked one keeps its tick
    testsupport::part<QAction>(window, "a_ja")->trigger();
    // Switching to Japanese saves the choice, which recreates the file.
    EXPECT_EQ(saved_config()["language"], "ja");
    EXPECT_EQ(testsupport::part<QPushButton>(window, "connect_btn")->text(),
              QStringLiteral("接続"));
    EXPECT_TRUE(testsupport::part<QAction>(window, "a_ja")->isChecked());
    EXPECT_FALSE(testsupport::part<QAction>(window, "a_en")->isChecked());
}

// Each case breaks exactly one precondition of tx() and expects that check's own status text; the
// empty text is refused with no message at all.
TEST_F(MainWindowTest, TransmitChecksInOrder) {
    open({{"language", "en"}});
    struct Case {
        const char* name;
        std::string text;
        tx::FrameKind kind;
        bool allow_no_target;
        bool allow_disconnected;
        QString message;
    };
    // Exactly at the 512-byte limit, so it must be accepted where 513 bytes is refused.
    const std::string ok_512(512, 'A');
    std::string japanese_600;
    // "あ" takes 3 bytes in UTF-8, so 200 of them make 600 bytes. The limit counts bytes, not
    // characters.
    for (int i = 0; i < 200; ++i) japanese_600 += "あ";
    const Case cases[] = {
        {"empty text", "", tx::FrameKind::free, true, true, ""},
        {"qsl without a target", "X", tx::FrameKind::qsl, false, true,
         "Select a QSO target first."},
        {"not connected", "X", tx::FrameKind::free, true, false,
         "Connect the rig or enable 'Allow TX while disconnected'."},
        {"513 bytes", std::string(513, 'A'), tx::FrameKind::free, true, true,
         "TX text must be at most 512 UTF-8 bytes."},
        {"200 Japanese characters", japanese_600, tx::FrameKind::free, true, true,
         "TX text must be at most 512 UTF-8 bytes."},
    };
    for (const Case& c : cases) {
        // Clearing first keeps a message from the previous case from passing for the empty-text
        // case, which expects no message.
        window->statusBar()->clearMessage();
        testsupport::part<QCheckBox>(window, "allow_disconnected")
            ->setChecked(c.allow_disconnected);
        // Every refusal must also leave the window idle; a rejected call must not start
        // transmitting.
        EXPECT_FALSE(window->tx(c.text, c.kind, c.allow_no_target)) << c.name;
        EXPECT_EQ(status(), c.message) << c.name;
        EXPECT_FALSE(window->transmitting()) << c.name;
    }
    // Exactly 512 bytes goes out; a second transmission meanwhile is refused as busy.
    EXPECT_TRUE(window->tx(ok_512, tx::FrameKind::free, true));
    EXPECT_TRUE(window->transmitting());
    EXPECT_FALSE(testsupport::part<QPushButton>(window, "sequence_send")->isEnabled());
    EXPECT_FALSE(testsupport::part<QPushButton>(window, "free_btn")->isEnabled());
    EXPECT_FALSE(testsupport::part<QPushButton>(window, "connect_btn")->isEnabled());
    EXPECT_EQ(testsupport::part<QPushButton>(window, "sequence_send")->toolTip(),
              QStringLiteral("Operation in progress. Please wait."));
    EXPECT_EQ(testsupport::part<QGroupBox>(window, "spec_group")->title(),
              QStringLiteral("TX Spectrum / Waterfall"));
    // While one transmission runs, a second tx() call is refused with the busy message, even for
    // valid text.
    EXPECT_FALSE(window->tx("X", tx::FrameKind::free, true));
    EXPECT_EQ(status(), QStringLiteral("Operation in progress. Please wait."));
    // The transmission plays in real time, so the test waits up to 20000 ms for it to end.
    ASSERT_TRUE(wait_until([&] { return !window->transmitting(); }, 20000));
    EXPECT_TRUE(testsupport::part<QPushButton>(window, "free_btn")->isEnabled());
    EXPECT_EQ(testsupport::part<QPushButton>(window, "sequence_send")->toolTip(), QString());
    EXPECT_EQ(testsupport::part<QGroupBox>(window, "spec_group")->title(),
              QStringLiteral("RX Spectrum / Waterfall"));
    // The completion message reports the measured 99% bandwidth. Only its fixed beginning and end
    // are checked, because the figure in the middle depends on the measurement.
    EXPECT_TRUE(status().startsWith(
        QStringLiteral("TBSK transmission to Audio OUT completed.  99% audio bandwidth ")))
        << status();
    EXPECT_TRUE(status().endsWith(QStringLiteral(" Hz (measure RF separately)"))) << status();
}

// A repeated decode of the same burst is listed once, and the same text heard again later becomes
// a second row. The diagnostic label shows success in the default language, Japanese.
TEST_F(MainWindowTest, ListsFramesInTheLineFormatOnce) {
    open_receiving();
    receive("CQ CQ DE JA1ABC JA1ABC K");
    receive("CQ CQ DE JA1ABC JA1ABC K");  // the same frame from a later decode of the burst
    // Row format: time, AF, S/N with sign and one decimal padded to two digits (6.3 becomes
    // +06.3), then the call padded to 12 characters. "JA1ABC" plus six spaces and the column's
    // space before "|" gives the seven blanks seen here.
    EXPECT_EQ(lines(),
              QStringList{QStringLiteral("12:34:56 | 1500 Hz | S/N +06.3 dB | JA1ABC       | "
                                         "CQ CQ DE JA1ABC JA1ABC K")});
    clock_s += 91.0;  // sent again after 90 s: a new message
    receive("CQ CQ DE JA1ABC JA1ABC K");
    EXPECT_EQ(lines().size(), 2);
    EXPECT_EQ(testsupport::part<QLabel>(window, "rx_diag_label")->text(),
              QStringLiteral("TBSK RX: デコード成功"));
}

// A burst is listed at the time it began on the air, not when its decode came through.
TEST_F(MainWindowTest, TheTimeColumnIsWhenTheBurstBegan) {
    // The frame was decoded 5 s after its burst began, so it is listed at 12:34:56 - 5 s =
    // 12:34:51.
    open_receiving();
    receive("CQ CQ DE JA2XYZ JA2XYZ K", 2, "JA2XYZ", 1, 1500, 6.3, std::chrono::seconds(5));
    receive("NO TIME OF ITS OWN", 0);  // a result without a burst time keeps its report time
    // Rows are listed in arrival order, not sorted by their displayed time. A raw row shows "--"
    // for S/N and call, and its text gets the "[TBSK RAW]" prefix.
    EXPECT_EQ(lines(), (QStringList{QStringLiteral("12:34:51 | 1500 Hz | S/N +06.3 dB | JA2XYZ  "
                                                   "     | CQ CQ DE JA2XYZ JA2XYZ K"),
                                    QStringLiteral("12:34:56 | 1500 Hz | S/N -- dB | --         "
                                                   "  | [TBSK RAW] NO TIME OF ITS OWN")}));
}

// Signals tagged with an older generation must change nothing, and frames decoded while the window
// is transmitting its own audio are not listed.
TEST_F(MainWindowTest, DropsWhatAReplacedRunOrATransmissionDelivers) {
    open_receiving({{"tx", {{"allow_disconnected", true}}}});
    modem::ReceivedFrame frame;
    frame.text = "CQ CQ DE JA1ABC JA1ABC K";
    frame.call = "JA1ABC";
    frame.kind = 2;
    // One generation back stands for a reception run that has since been replaced. Its frame,
    // diagnostic and error are all ignored.
    emit window->rx_frame(frame, window->_rx_generation - 1);
    emit window->rx_diagnostic(QStringLiteral("error"), window->_rx_generation - 1);
    emit window->rx_error(QStringLiteral("gone"), window->_rx_generation - 1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(lines().isEmpty());
    // The stale error did not stop the current capture, and the stage label keeps its waiting
    // text.
    EXPECT_TRUE(window->_rx_active);
    EXPECT_EQ(testsupport::part<QLabel>(window, "rx_diag_label")->text(),
              QStringLiteral("TBSK RX: 受信待機中"));

    // allow_disconnected lets tx() start without a rig, so a frame can arrive while the window is
    // transmitting.
    ASSERT_TRUE(window->tx("TEST", tx::FrameKind::free, true));
    receive("CQ CQ DE JA1ABC JA1ABC K");
    EXPECT_TRUE(lines().isEmpty());  // our own transmission is not listed
    // The transmission is allowed to finish before the window is torn down.
    ASSERT_TRUE(wait_until([&] { return !window->transmitting(); }, 20000));
}

// A raw text that grows within a short time lengthens its row instead of adding one. The same text
// 6 s later is a new row, and the journal records every version.
TEST_F(MainWindowTest, PlainTextMergesIntoOneRow) {
    open_receiving();
    receive("hello", 0);
    // 3 s later the decoder reports a longer text that starts with the earlier one, and the row is
    // replaced in place.
    clock_s += 3.0;
    receive("hello world", 0);
    EXPECT_EQ(lines(),
              QStringList{QStringLiteral(
                  "12:34:56 | 1500 Hz | S/N -- dB | --           | [TBSK RAW] hello world")});
    // A further 6 s later the same text no longer merges and is listed as a new row.
    clock_s += 6.0;
    receive("hello world", 0);
    EXPECT_EQ(lines().size(), 2);
    // The journal has a line for every row the list gained, the lengthened one included.
    const QStringList journal =
        QString::fromStdString(testsupport::read_file(base / "log" / "morivane-rx.txt"))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Three lines: "hello", the merged "hello world", and the second "hello world". The list shows
    // two rows, but the journal keeps the intermediate text too.
    ASSERT_EQ(journal.size(), 3);
    // Journal fields are tab-separated and end with kind, seq, source and text: 0, -1 and "raw"
    // for a raw frame, as receive() sets them.
    EXPECT_TRUE(journal[0].endsWith(QStringLiteral("\t0\t-1\traw\thello")));
    EXPECT_TRUE(journal[1].endsWith(QStringLiteral("\traw\thello world")));
}

TEST_F(MainWindowTest, TheStageHoldsDecodedForEightSeconds) {
    open_receiving({{"language", "en"}});
    // Each call emits one stage name for the live generation and returns the label's text
    // afterwards.
    const auto stage = [&](const char* name) {
        emit window->rx_diagnostic(QString::fromLatin1(name), window->_rx_generation);
        QCoreApplication::processEvents();
        return testsupport::part<QLabel>(window, "rx_diag_label")->text();
    };
    EXPECT_EQ(stage("searching"), QStringLiteral("TBSK RX: searching"));
    // "decoded" starts an 8-second hold during which routine stages do not replace it.
    EXPECT_EQ(stage("decoded"), QStringLiteral("TBSK RX: decoded"));
    clock_s += 7.9;
    // At 7.9 s into the hold, "candidate" is ignored and the label still says decoded.
    EXPECT_EQ(stage("candidate"), QStringLiteral("TBSK RX: decoded"));
    // An error is shown at once, even inside the hold.
    EXPECT_EQ(stage("error"), QStringLiteral("TBSK RX: receive error"));
    clock_s += 0.1;
    // At 8.0 s after "decoded", the rejected stage is shown with its longer English wording.
    EXPECT_EQ(stage("rejected"), QStringLiteral("TBSK RX: demod/validation failed"));
}

// A double-click on a raw row finds no sender. On a CQ row it makes that station the target,
// copies the row's AF and S/N into the QSO panel and fills in the report template.
TEST_F(MainWindowTest, DoubleClickOnARowSelectsItsSender) {
    open_receiving({{"callsign", "JA1ZZZ"}, {"language", "en"}});
    receive("hello", 0);
    receive("CQ CQ DE JR2XYZ JR2XYZ K", 2, "JR2XYZ", 2, 1480, -3.6);
    // Aims at the start of the given row, moved 20 px right so the click lands inside the row's
    // text.
    const auto double_click_line = [&](int line) {
        const QTextBlock block = testsupport::part<ui::DecodeView>(window, "decode")
                                     ->document()
                                     ->findBlockByNumber(line);
        QTextCursor cursor(block);
        const QPoint at =
            testsupport::part<ui::DecodeView>(window, "decode")->cursorRect(cursor).center() +
            QPoint(20, 0);
        QTest::mouseDClick(testsupport::part<ui::DecodeView>(window, "decode")->viewport(),
                           Qt::LeftButton, {}, at);
    };
    // The window must be shown so that the view is laid out; otherwise cursorRect and the
    // viewport's mouse events do not match the rows.
    window->show();
    double_click_line(0);
    // Row 0 is the raw "hello", whose call is "--", so the target stays empty.
    EXPECT_EQ(status(), QStringLiteral("The frame has no identifiable sender callsign."));
    EXPECT_TRUE(window->session.his_call.empty());
    double_click_line(1);
    EXPECT_EQ(status(), QStringLiteral("QSO target: JR2XYZ"));
    EXPECT_EQ(window->session.his_call, "JR2XYZ");
    EXPECT_EQ(testsupport::part<QLabel>(window, "his")->text(), QStringLiteral("JR2XYZ"));
    // The AF and S/N labels come from the clicked row: 1480 Hz and -3.6 dB, as passed to
    // receive().
    EXPECT_EQ(testsupport::part<QLabel>(window, "af")->text(), QStringLiteral("1480 Hz"));
    EXPECT_EQ(testsupport::part<QLabel>(window, "snr")->text(), QStringLiteral("-3.6 dB"));
    // The report button shows the session's own preview for "report", so the button and Send
    // produce the same text.
    EXPECT_EQ(
        testsupport::part<ui::QsoTextButton>(window, "report_btn")->text_shown().toStdString(),
        window->session.sequence_preview("report"));
    EXPECT_TRUE(testsupport::part<ui::QsoTextButton>(window, "report_btn")
                    ->text_shown()
                    .startsWith(QStringLiteral("R JR2XYZ DE JA1ZZZ")));
    // With a target known, the report template no longer waits for {HISCALL}.
    EXPECT_FALSE(testsupport::part<ui::QsoTextButton>(window, "report_btn")->template_pending());
}

// While AutoCQ waits between calls, a CQ from another station leaves it running. A report
// addressed to the own call stops it, makes the sender the target and stores the report they sent.
TEST_F(MainWindowTest, AReplyToTheOwnCallStopsAutoCqAndBecomesTheTarget) {
    open_receiving(
        {{"callsign", "JA1ZZZ"}, {"language", "en"}, {"tx", {{"allow_disconnected", true}}}});
    testsupport::part<QPushButton>(window, "autoCQ")->click();  // the first CQ goes out at once
    ASSERT_TRUE(testsupport::part<QPushButton>(window, "autoCQ")->isChecked());
    // The first CQ plays in real time; only after it ends does the single-shot timer wait for the
    // next call.
    ASSERT_TRUE(wait_until([&] { return !window->transmitting(); }, 20000));
    ASSERT_TRUE(testsupport::part<QTimer>(window, "autocq_timer")
                    ->isActive());                     // waiting for the next call
    receive("CQ CQ DE JR2AAA JR2AAA K", 2, "JR2AAA");  // another station's CQ: no reply
    EXPECT_TRUE(testsupport::part<QPushButton>(window, "autoCQ")->isChecked());
    // Kind 3 with "JA1ZZZ" addressed is a reply to us. Its "UR -05" becomes report_rcvd "-05".
    receive("R JA1ZZZ DE JR2XYZ UR -05", 3, "JR2XYZ");
    EXPECT_FALSE(testsupport::part<QPushButton>(window, "autoCQ")->isChecked());
    EXPECT_FALSE(testsupport::part<QTimer>(window, "autocq_timer")->isActive());
    EXPECT_EQ(status(),
              QStringLiteral("AutoCQ stopped after a valid reply addressed to your callsign was "
                             "decoded."));
    EXPECT_EQ(window->session.his_call, "JR2XYZ");
    EXPECT_EQ(window->session.report_rcvd, "-05");
}

// The list keeps at most 300 rows, dropping the oldest, and text from the air is shown literally,
// never as markup.
TEST_F(MainWindowTest, ThreeHundredRowsAtMostAndTextShownLiterally) {
    open_receiving();
    // 301 frames, each with its own seq and text "M0" to "M300".
    for (int i = 0; i < 301; ++i) {
        std::string text = "M";
        text += std::to_string(i);
        receive(text, 1, "JA1ABC", i);
    }
    const QStringList shown = lines();
    // The 301st row pushed out "M0", so the first row left is "M1".
    ASSERT_EQ(shown.size(), 300);
    EXPECT_TRUE(shown.front().endsWith(QStringLiteral("| M1")));
    receive("<img src=x>\n<b>bold</b>", 1, "JA1ABC", 999);
    // The markup appears as typed, and the line break is shown as the visible sign "␊", so the
    // frame stays on one row.
    EXPECT_TRUE(lines().back().endsWith(QStringLiteral("| <img src=x>␊<b>bold</b>")));
    // Every label that can show a call or text from the air shows it as plain text.
    for (QLabel* label :
         {testsupport::part<QLabel>(window, "his"), testsupport::part<QLabel>(window, "call_lbl"),
          testsupport::part<ui::QsoTextButton>(window, "cq_btn")->label()})
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

// The squelch spin box sets the decoder threshold as -85 + 0.6 × sq dB: 50 gives -85 + 30 = -55.
// Both controls are saved, and Reset restores 12 and 50.
TEST_F(MainWindowTest, ReceiveControlsAreSavedAndSetTheDecoderThreshold) {
    open_receiving();
    testsupport::part<QSpinBox>(window, "sq_value")->setValue(50);
    // The threshold is an atomic the decoder thread reads, so load() sees the value just set.
    EXPECT_DOUBLE_EQ(window->_rx_decoder->threshold_db.load(), -55.0);
    testsupport::part<QSlider>(window, "sensitivity")->setValue(100);
    EXPECT_EQ(testsupport::part<ui::SpectrumWidget>(window, "spectrum")->sensitivity, 100);
    EXPECT_EQ(saved_config()["rx_display"]["sq"], 50);
    EXPECT_EQ(saved_config()["rx_display"]["sensitivity"], 100);
    testsupport::part<QPushButton>(window, "rx_reset")->click();
    EXPECT_EQ(testsupport::part<QSpinBox>(window, "sq_value")->value(), 12);
    EXPECT_EQ(testsupport::part<QSlider>(window, "sensitivity")->value(), 50);
    // After Reset, sq 12 gives -85 + 7.2 = -77.8 dB.
    EXPECT_DOUBLE_EQ(window->_rx_decoder->threshold_db.load(), -85.0 + 0.6 * 12);
    EXPECT_EQ(saved_config()["rx_display"]["sq"], 12);
}

// With show_jst off the label shows UTC. The colon between hours and minutes is dropped on the
// next tick and back on the one after, and turning show_jst on switches the next tick to JST.
TEST_F(MainWindowTest, ClockBlinksAndFollowsTheJstSetting) {
    open({{"display", {{"show_jst", false}}}});
    const QString shown = testsupport::part<QLabel>(window, "clock_lbl")->text();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("UTC "))) << shown;
    // Only the length is compared with this sample: the time shown depends on the injected clock,
    // but the layout "UTC YYYY-MM-DD HH:MM" is fixed.
    EXPECT_EQ(shown.size(), QStringLiteral("UTC 2026-12-16 14:02").size());
    // Ticking by hand instead of waiting 2000 ms for the timer. This tick is the one that blanks
    // the colon.
    window->_clock_tick();
    EXPECT_FALSE(testsupport::part<QLabel>(window, "clock_lbl")->text().contains(QLatin1Char(':')));
    // The setting is changed in memory only; the next tick reads it from config.
    window->config["display"]["show_jst"] = true;
    window->_clock_tick();
    EXPECT_TRUE(
        testsupport::part<QLabel>(window, "clock_lbl")->text().startsWith(QStringLiteral("JST ")))
        << testsupport::part<QLabel>(window, "clock_lbl")->text();
    EXPECT_TRUE(testsupport::part<QLabel>(window, "clock_lbl")->text().contains(QLatin1Char(':')));
}

// Clicking a step button only selects that step and previews it; nothing goes out until Send. Free
// text replaces the preview, and the A field is filled into the templates.
TEST_F(MainWindowTest, StepButtonsSelectAndOnlySendTransmits) {
    open({{"callsign", "JA1ZZZ"}, {"language", "en"}});
    // Without a target, the report template is still pending and shows the {HISCALL} placeholder.
    EXPECT_TRUE(testsupport::part<ui::QsoTextButton>(window, "report_btn")->template_pending());
    EXPECT_TRUE(testsupport::part<ui::QsoTextButton>(window, "report_btn")
                    ->text_shown()
                    .contains(QStringLiteral("{HISCALL}")));
    EXPECT_TRUE(
        testsupport::part<QPushButton>(window, "sequence_send")->isEnabled());  // CQ is selected
    // Selecting QSL ticks its radio and sets _sequence_kind but does not start a transmission.
    testsupport::part<ui::QsoTextButton>(window, "qsl_btn")->click();
    EXPECT_TRUE(testsupport::part<QRadioButton>(window, "qsl_radio")->isChecked());
    EXPECT_EQ(window->_sequence_kind, "qsl");
    EXPECT_FALSE(window->transmitting());
    EXPECT_FALSE(testsupport::part<QPushButton>(window, "sequence_send")
                     ->isEnabled());  // no target for a QSL
    // The TX box shows the selected step's text as the button shows it.
    EXPECT_EQ(testsupport::part<QPlainTextEdit>(window, "preview")->toPlainText(),
              testsupport::part<ui::QsoTextButton>(window, "qsl_btn")->text_shown());
    // Typing free text replaces the step in the TX box. The surrounding blanks are trimmed, and
    // with no target the prefix is "DE JA1ZZZ".
    QTest::keyClicks(testsupport::part<QLineEdit>(window, "free"), QStringLiteral("  hello  "));
    EXPECT_EQ(testsupport::part<QPlainTextEdit>(window, "preview")->toPlainText(),
              QStringLiteral("DE JA1ZZZ hello"));
    // Choosing a step again brings its text back into the box in place of the free text.
    testsupport::part<ui::QsoTextButton>(window, "cq_btn")->click();
    EXPECT_EQ(testsupport::part<QPlainTextEdit>(window, "preview")->toPlainText(),
              QStringLiteral("CQ CQ DE JA1ZZZ JA1ZZZ K"));
    // Typed A text is substituted into the report template, so " TNX" appears where "[A]" stood.
    QTest::keyClicks(testsupport::part<QLineEdit>(window, "free_a"), QStringLiteral("TNX"));
    EXPECT_TRUE(testsupport::part<ui::QsoTextButton>(window, "report_btn")
                    ->text_shown()
                    .contains(QStringLiteral(" TNX")));
    EXPECT_FALSE(testsupport::part<ui::QsoTextButton>(window, "report_btn")
                     ->text_shown()
                     .contains(QStringLiteral("[A]")));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The operator's way through the panel: a decode list that keeps its columns, the step that
// moves on, the TX box, the free text's size and sender, the folder without a file manager.

namespace {

// A 300-byte row wraps inside the view rather than scrolling sideways. Every row keeps its first
// column at the left edge, and a double-click on the wrapped part still selects that row's sender.
TEST_F(MainWindowTest, ALongLineWrapsInItsRowAndTheColumnsStayInView) {
    open_receiving({{"callsign", "JA1ZZZ"}, {"language", "en"}});
    window->resize(1280, 800);
    window->show();
    receive("CQ CQ DE JR2XYZ JR2XYZ K", 2, "JR2XYZ", 1);
    // 19 bytes of "R JA1ZZZ DE JA9LNG " plus 281 W make exactly 300 bytes.
    const std::string long_text = "R JA1ZZZ DE JA9LNG " + std::string(281, 'W');
    ASSERT_EQ(long_text.size(), 300u);
    receive(long_text, 1, "JA9LNG", 2);
    receive("CQ CQ DE JH3ABC JH3ABC K", 2, "JH3ABC", 3);
    // Lets the shown window lay out the rows before their positions are measured.
    pump(50);
    QScrollBar* sideways =
        testsupport::part<ui::DecodeView>(window, "decode")->horizontalScrollBar();
    // A horizontal scroll range of zero means no row is wider than the view, the long one
    // included.
    EXPECT_EQ(sideways->maximum(), 0);
    EXPECT_EQ(sideways->value(), 0);
    // Every row's first column starts at the left edge of the view, before and after the
    // long one, and the long row still is one row (one block) of the list.
    QTextDocument* document = testsupport::part<ui::DecodeView>(window, "decode")->document();
    ASSERT_EQ(document->blockCount(), 3);
    for (int row = 0; row < 3; ++row) {
        QTextCursor cursor(document->findBlockByNumber(row));
        const QRect at = testsupport::part<ui::DecodeView>(window, "decode")->cursorRect(cursor);
        EXPECT_GE(at.left(), 0) << row;
        // The first column of every row begins within 20 px of the left edge.
        EXPECT_LT(at.left(), 20) << row;
        // Only the newest row has to be inside the visible viewport; the earlier two may have
        // scrolled out above.
        EXPECT_TRUE(testsupport::part<ui::DecodeView>(window, "decode")
                        ->viewport()
                        ->rect()
                        .intersects(at) ||
                    row < 2)
            << row;
    }
    // The long row wrapped onto several lines of the view.
    const QTextBlock long_row = document->findBlockByNumber(1);
    // The long text stays one block but takes more than one visual line.
    ASSERT_GT(long_row.layout()->lineCount(), 1);
    // A double-click on its second screen line still selects its sender.
    QTextCursor second(long_row);
    // Places the cursor at the first character of the second visual line, so the click lands on
    // the wrapped part.
    second.setPosition(long_row.position() + long_row.layout()->lineAt(1).textStart());
    QTest::mouseDClick(
        testsupport::part<ui::DecodeView>(window, "decode")->viewport(), Qt::LeftButton, {},
        testsupport::part<ui::DecodeView>(window, "decode")->cursorRect(second).center() +
            QPoint(10, 0));
    // The sender is taken from the block, not from the visual line, so it is the long row's
    // JA9LNG.
    EXPECT_EQ(window->session.his_call, "JA9LNG");
}

// Clear empties the list and the row model but leaves the receive journal as it was; later rows
// are appended to it.
TEST_F(MainWindowTest, ClearEmptiesTheListButNotTheJournal) {
    open_receiving({{"callsign", "JA1ZZZ"}, {"language", "en"}});
    receive("CQ CQ DE JR2XYZ JR2XYZ K", 2, "JR2XYZ", 1);
    receive("hello", 0);
    ASSERT_EQ(lines().size(), 2);
    const auto journal = [&] {
        // The journal lives in the window's log folder, the same file the plain-text test reads
        // under base/log.
        return testsupport::read_file(window->paths.log_dir / "morivane-rx.txt");
    };
    const std::string before = journal();
    EXPECT_NE(before.find("JR2XYZ"), std::string::npos);
    testsupport::part<QPushButton>(window, "decode_clear")->click();
    EXPECT_TRUE(lines().isEmpty());
    // _rows backs the list, so it is emptied together with the view.
    EXPECT_TRUE(window->_rows.empty());
    EXPECT_EQ(journal(), before);
    receive("CQ CQ DE JH3ABC JH3ABC K", 2, "JH3ABC", 2);
    EXPECT_EQ(lines().size(), 1);
    EXPECT_EQ(window->_rows.front().call, "JH3ABC");
    // The journal kept everything from before Clear and only grew after it.
    EXPECT_TRUE(journal().starts_with(before));
}

// Each message from the target moves the step: their report leads to our report step, their QSL to
// final, and their answer to our report to QSL. Other messages, and other stations' QSLs, leave
// the chosen step alone.
TEST_F(MainWindowTest, TheStepMovesOnWithTheContact) {
    open_receiving({{"callsign", "JA1ZZZ"}, {"language", "en"}});
    EXPECT_EQ(window->_sequence_kind, "cq");
    // Our CQ was answered (read from the list by a double-click): our report is needed.
    receive("R JA1ZZZ DE JR2XYZ UR -05 -05 BK", 3, "JR2XYZ", 1);
    // These two calls stand in for the double-click on the newest row: it becomes the target and
    // its message is noted as from the peer.
    window->session.select_decode(window->_rows.back());
    window->_note_peer_message(window->_rows.back(), true);
    EXPECT_EQ(window->_sequence_kind, "report");
    EXPECT_TRUE(testsupport::part<QRadioButton>(window, "report_radio")->isChecked());
    EXPECT_TRUE(testsupport::part<QPushButton>(window, "sequence_send")->isEnabled());
    // The operator may still choose any step; a message that moves nothing leaves it.
    testsupport::part<ui::QsoTextButton>(window, "final_btn")->click();
    // A plain message (kind 1) from the target does not move the step, so the final the operator
    // chose stays.
    receive("JA1ZZZ DE JR2XYZ nice signal", 1, "JR2XYZ", 2);
    EXPECT_EQ(window->_sequence_kind, "final");
    // Their QSL selects the final.
    testsupport::part<ui::QsoTextButton>(window, "cq_btn")->click();
    // Their QSL (kind 4) moves the step to final even though the operator had chosen CQ.
    receive("RR JA1ZZZ DE JR2XYZ QSL BK", 4, "JR2XYZ", 3);
    EXPECT_EQ(window->_sequence_kind, "final");
    EXPECT_TRUE(testsupport::part<QRadioButton>(window, "final_radio")->isChecked());
    // Another station's QSL to someone else moves nothing.
    testsupport::part<ui::QsoTextButton>(window, "qsl_btn")->click();
    // Addressed to JA9OTH and sent by JH3ABC, this QSL concerns neither us nor the target, so the
    // operator's QSL choice stays.
    receive("RR JA9OTH DE JH3ABC QSL BK", 4, "JH3ABC", 4);
    EXPECT_EQ(window->_sequence_kind, "qsl");
    // A new contact starts the rules again: after clearing, their report answering ours.
    window->clear_session();
    receive("CQ CQ DE JH3ABC JH3ABC K", 2, "JH3ABC", 5);
    window->session.select_decode(window->_rows.back());
    window->_note_peer_message(window->_rows.back(), true);
    EXPECT_EQ(window->_sequence_kind, "report");
    window->session.report_sent = "+03";  // as a completed report transmission leaves it
    // Their report arriving after ours was sent moves the step on to QSL.
    receive("R JA1ZZZ DE JH3ABC UR +01 +01 BK", 3, "JH3ABC", 6);
    EXPECT_EQ(window->_sequence_kind, "qsl");
}

// A new contact starts at REPORT with nothing of the last one: after the last was logged,
// after Clear, and when the station calls CQ anew. Entering the running contact again keeps it.
TEST_F(MainWindowTest, ANewContactStartsAtTheReportStepWithNoOldReports) {
    // Each case below runs after the same contact has been worked up to the final step.
    open_receiving({{"callsign", "JA1ZZZ"}, {"language", "en"}});
    window->show();
    int seq = 0;
    const auto double_click_row = [&](const std::string& text) {
        // Searches from the newest row back, so the latest copy of a repeated text is the one
        // clicked.
        const auto at = std::find_if(window->_rows.rbegin(), window->_rows.rend(),
                                     [&](const auto& row) { return row.text == text; });
        ASSERT_NE(at, window->_rows.rend()) << text;
        const int line = static_cast<int>(window->_rows.rend() - at) - 1;
        auto* view = testsupport::part<ui::DecodeView>(window, "decode");
        const QTextBlock block = view->document()->findBlockByNumber(line);
        // 40 px right of the row's start lands inside its text, so the double-click selects that
        // row.
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {},
                           view->cursorRect(QTextCursor(block)).center() + QPoint(40, 0));
    };
    const std::string cq = "CQ CQ DE JR2XYZ JR2XYZ K";
    const std::string chat = "JA1ZZZ DE JR2XYZ hello again";
    struct Case {
        const char* name;
        std::function<void()> then;
        bool fresh;
    };
    // Each case ends the worked contact in a different way; fresh says whether the step must go
    // back to report with both report labels reset.
    const Case cases[] = {
        {"logged, then a row of theirs",
         [&] {
             // Opening the QSO log and recording the contact marks the session as logged. A later
             // row from the same station then starts a new contact.
             testsupport::part<QAction>(window, "a_qso_log")->trigger();
             ASSERT_TRUE(window->qso_log_window && window->qso_log_window->isVisible());
             window->qso_log_window->record_btn->click();
             ASSERT_TRUE(window->session.logged);
             receive(chat, 1, "JR2XYZ", ++seq);
             double_click_row(chat);
         },
         true},
        {"Clear, then their old CQ",
         [&] {
             // After Clear, choosing CQ makes sure the report step seen afterwards comes from the
             // double-click and not from what was left over.
             testsupport::part<QPushButton>(window, "sequence_clear")->click();
             testsupport::part<ui::QsoTextButton>(window, "cq_btn")->click();
             double_click_row(cq);
         },
         true},
        {"their CQ anew",
         [&] {
             // A new CQ from the same station, here at 1490 Hz, is listed as its own row, and
             // selecting it starts over.
             receive(cq, 2, "JR2XYZ", ++seq, 1490);
             double_click_row(cq);
         },
         true},
        {"entering the running contact again",
         [&] {
             // A chat row with no log, Clear or new CQ before it keeps the running contact at
             // final with its +40 reports.
             receive(chat, 1, "JR2XYZ", ++seq);
             double_click_row(chat);
         },
         false},
    };
    // Every case rebuilds the same state: Clear, select their CQ, our report marked sent, their
    // report and their QSL received, step at final.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A contact worked up to their QSL: our report out, theirs and their QSL in.
        testsupport::part<QPushButton>(window, "sequence_clear")->click();
        receive(cq, 2, "JR2XYZ", ++seq);
        double_click_row(cq);
        ASSERT_EQ(window->session.his_call, "JR2XYZ");
        window->session.report_sent = "+40";  // as a completed report transmission leaves it
        receive("R JA1ZZZ DE JR2XYZ UR +40 +40 BK", 3, "JR2XYZ", ++seq);
        receive("RR JA1ZZZ DE JR2XYZ QSL BK", 4, "JR2XYZ", ++seq);
        ASSERT_EQ(window->_sequence_kind, "final");

        c.then();
        // In every case the station stays the target; only the step and the reports differ.
        ASSERT_EQ(window->session.his_call, "JR2XYZ");
        const std::string step = c.fresh ? "report" : "final";
        EXPECT_EQ(window->_sequence_kind, step);
        EXPECT_EQ(testsupport::part<QRadioButton>(window, "report_radio")->isChecked(), c.fresh);
        // A fresh contact shows "--" for both sent and received reports; the running one keeps the
        // +40 from both sides.
        EXPECT_EQ(testsupport::part<QLabel>(window, "sent")->text(),
                  c.fresh ? QStringLiteral("--") : QStringLiteral("+40"));
        EXPECT_EQ(testsupport::part<QLabel>(window, "rcvd")->text(),
                  c.fresh ? QStringLiteral("--") : QStringLiteral("+40"));
        // The logged flag is cleared for the new contact in every case, including the one that
        // logged the old one.
        EXPECT_FALSE(window->session.logged);
        // The TX box follows the step, empty extra texts included, rather than keeping whatever
        // was in it before.
        EXPECT_EQ(testsupport::part<QPlainTextEdit>(window, "preview")->toPlainText().toStdString(),
                  window->session.sequence_preview(step, "", ""));
    }
}

// After a transmission the TX box keeps what went out; a double-click on an answer must show the
// step that Send will now send, or the operator reads the old CQ there while a report is armed.
TEST_F(MainWindowTest, DoubleClickShowsTheArmedStepInTheTxBox) {
    open_receiving({{"callsign", "JA1ZZZ"}, {"language", "en"}});
    // One pass starts with typed free text in the box, the other with a CQ that went out. Both
    // must end with the report step shown.
    for (const bool typed_free_text : {false, true}) {
        SCOPED_TRACE(typed_free_text ? "after typing free text" : "after sending a CQ");
        window->clear_session();
        if (typed_free_text) {
            // Typed free text is what the TX box shows before the double-click.
            testsupport::part<QLineEdit>(window, "free")->setText(QStringLiteral("hello"));
        } else {
            testsupport::part<QPlainTextEdit>(window, "preview")
                ->setPlainText(QStringLiteral("CQ CQ DE JA1ZZZ JA1ZZZ K"));
            window->_preview_source = "sent";  // as a finished transmission leaves it
        }
        // An answer to our CQ addressed to us, with their report -05.
        receive("R JA1ZZZ DE JR2XYZ UR -05 -05 BK", 3, "JR2XYZ", typed_free_text ? 2 : 1);
        const QTextBlock block =
            testsupport::part<ui::DecodeView>(window, "decode")->document()->lastBlock();
        QTest::mouseDClick(testsupport::part<ui::DecodeView>(window, "decode")->viewport(),
                           Qt::LeftButton, {},
                           testsupport::part<ui::DecodeView>(window, "decode")
                                   ->cursorRect(QTextCursor(block))
                                   .center() +
                               QPoint(40, 0));
        // The double-click on the newest row made its sender the target.
        ASSERT_EQ(window->session.his_call, "JR2XYZ");
        EXPECT_EQ(window->_sequence_kind, "report");
        // The box now holds the report preview with empty extra texts, not the old CQ or the free
        // text.
        EXPECT_EQ(testsupport::part<QPlainTextEdit>(window, "preview")->toPlainText().toStdString(),
                  window->session.sequence_preview("report", "", ""));
        EXPECT_NE(testsupport::part<QPlainTextEdit>(window, "preview")
                      ->toPlainText()
                      .indexOf(QStringLiteral("R JR2XYZ DE JA1ZZZ")),
                  -1);
        // Empties the free text so it does not carry into the next pass or the QSL part below.
        testsupport::part<QLineEdit>(window, "free")->clear();
    }
    // Their answer to our report arms the QSL while the box still holds the report we sent.
    window->session.report_sent = "-03";
    testsupport::part<QPlainTextEdit>(window, "preview")
        ->setPlainText(QStringLiteral("R JR2XYZ DE JA1ZZZ UR -03dB -03dB BK"));
    window->_preview_source = "sent";
    // Their QSL arms final, and the box changes from the sent report to the final preview.
    receive("RR JA1ZZZ DE JR2XYZ QSL BK", 4, "JR2XYZ", 3);
    EXPECT_EQ(window->_sequence_kind, "final");
    EXPECT_EQ(testsupport::part<QPlainTextEdit>(window, "preview")->toPlainText().toStdString(),
              window->session.sequence_preview("final", "", ""));
}

// The free-text sender prefix is on by default and labelled with the own call. Empty text is
// refused with a reason, and the size label counts the UTF-8 bytes of what goes out, prefix
// included.
TEST_F(MainWindowTest, FreeTextShowsItsSizeCarriesTheSenderAndSaysWhyNothingWent) {
    open({{"callsign", "JA1ZZZ"}, {"language", "en"}, {"tx", {{"allow_disconnected", true}}}});
    EXPECT_TRUE(testsupport::part<QCheckBox>(window, "free_de")->isChecked());
    EXPECT_EQ(testsupport::part<QCheckBox>(window, "free_de")->text(), QStringLiteral("DE JA1ZZZ"));
    // Empty, or white space only: nothing is sent, and the status bar says why.
    testsupport::part<QPushButton>(window, "free_btn")->click();
    EXPECT_FALSE(window->transmitting());
    EXPECT_EQ(status(), QStringLiteral("Type the text to send first."));
    // Blanks alone count as empty, as the trimming of typed text already shows.
    QTest::keyClicks(testsupport::part<QLineEdit>(window, "free"), QStringLiteral("   "));
    testsupport::part<QPushButton>(window, "free_btn")->click();
    EXPECT_FALSE(window->transmitting());

    // The size counts what goes out, prefix included, in UTF-8 bytes, with its time on air.
    struct Case {
        QString typed;
        bool prefix;
        QString preview;
    };
    const Case cases[] = {
        {QStringLiteral("hello"), true, QStringLiteral("DE JA1ZZZ hello")},
        {QStringLiteral("hello"), false, QStringLiteral("hello")},
        {QStringLiteral("こんにちは"), false, QStringLiteral("こんにちは")},
        {QStringLiteral("こんにちは"), true, QStringLiteral("DE JA1ZZZ こんにちは")},
    };
    for (const Case& c : cases) {
        testsupport::part<QLineEdit>(window, "free")->clear();
        testsupport::part<QCheckBox>(window, "free_de")->setChecked(c.prefix);
        // insert() delivers the whole text in one change, as an input method commits a composed
        // word.
        testsupport::part<QLineEdit>(window, "free")
            ->insert(c.typed);  // as an input method commits it
        EXPECT_EQ(testsupport::part<QPlainTextEdit>(window, "preview")->toPlainText(), c.preview);
        // The expected label is computed from ui::tx_size on the preview text, so the prefix's
        // bytes count and "こんにちは" counts as 15 bytes in UTF-8.
        const ui::TxSize size = ui::tx_size(c.preview.toStdString());
        EXPECT_EQ(testsupport::part<QLabel>(window, "free_size")->text(),
                  QStringLiteral("%1 / 512 bytes · %2 s on air")
                      .arg(size.bytes)
                      .arg(size.seconds, 0, 'f', 1));
    }
    // The last case left the prefix ticked; each change of the checkbox is saved at once.
    EXPECT_EQ(saved_config()["tx"]["free_de_prefix"], true);
    testsupport::part<QCheckBox>(window, "free_de")->setChecked(false);
    EXPECT_EQ(saved_config()["tx"]["free_de_prefix"], false);
    // Over the limit the count turns red, and Send is refused with the limit's reason.
    testsupport::part<QLineEdit>(window, "free")->setText(QString(513, QLatin1Char('x')));
    EXPECT_TRUE(testsupport::part<QLabel>(window, "free_size")
                    ->text()
                    .startsWith(QStringLiteral("513 / 512")));
    // Over the limit the count's style sheet turns it red.
    EXPECT_TRUE(testsupport::part<QLabel>(window, "free_size")
                    ->styleSheet()
                    .contains(QStringLiteral("#b00020")));
    // Send is refused with the same message that tx() gives for oversized text.
    testsupport::part<QPushButton>(window, "free_btn")->click();
    EXPECT_FALSE(window->transmitting());
    EXPECT_EQ(status(), QStringLiteral("TX text must be at most 512 UTF-8 bytes."));

    // A selected station goes in front: the other side can then select the row.
    testsupport::part<QCheckBox>(window, "free_de")->setChecked(true);
    // With a target in the session, the prefix names them: "his call DE own call" instead of "DE
    // own call".
    window->session.his_call = "JR2XYZ";
    testsupport::part<QLineEdit>(window, "free")->setText(QStringLiteral("tnx"));
    EXPECT_EQ(testsupport::part<QPlainTextEdit>(window, "preview")->toPlainText(),
              QStringLiteral("JR2XYZ DE JA1ZZZ tnx"));
}

// A disabled Send carries the reason in its tooltip, in the current language. A click on it, or
// the pointer entering it, puts the same reason in the status bar.
TEST_F(MainWindowTest, AGreyedSendSaysWhatItWaitsFor) {
    open({{"callsign", "JA1ZZZ"}, {"language", "en"}});
    // With CQ selected, Send is ready and its tooltip is empty.
    EXPECT_TRUE(
        testsupport::part<QPushButton>(window, "sequence_send")->toolTip().isEmpty());  // CQ: ready
    testsupport::part<ui::QsoTextButton>(window, "report_btn")->click();
    // The report step needs a target, and none is set.
    EXPECT_FALSE(testsupport::part<QPushButton>(window, "sequence_send")->isEnabled());
    EXPECT_EQ(testsupport::part<QPushButton>(window, "sequence_send")->toolTip(),
              QStringLiteral("Select a QSO target first."));
    // Switching the language retranslates the reason in the tooltip as well.
    window->set_language("ja");
    EXPECT_EQ(testsupport::part<QPushButton>(window, "sequence_send")->toolTip(),
              QStringLiteral("交信対象を選択してください。"));
    // A click on it, or the pointer resting on it, says the same in the status bar.
    window->show();
    // Empties the status bar, so the next check sees only what the click produced.
    window->show_status(QString(), 0);
    // Send stays disabled, so the click starts no transmission but still shows the reason.
    QTest::mouseClick(testsupport::part<QPushButton>(window, "sequence_send"), Qt::LeftButton);
    EXPECT_EQ(status(), QStringLiteral("交信対象を選択してください。"));
    EXPECT_FALSE(window->transmitting());
    window->show_status(QString(), 0);
    // Sending an Enter event stands for the pointer resting on the button.
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(testsupport::part<QPushButton>(window, "sequence_send"), &enter);
    EXPECT_EQ(status(), QStringLiteral("交信対象を選択してください。"));
}

// After a report is sent, the TX box holds its filled-in text. It is listed as an own TX row but
// not journalled, a double-click on it changes no target, and choosing a step brings a template
// back.
TEST_F(MainWindowTest, TheTxBoxKeepsExactlyWhatWasSent) {
    // This test plays to the cable's output, so the cable must be ready before the window opens.
    ASSERT_TRUE(cable_ready());
    open({{"callsign", "JA1ZZZ"},
          {"language", "en"},
          {"tx", {{"allow_disconnected", true}}},
          {"rig", {{"audio_out", CABLE_OUT}}}});
    window->session.his_call = "JR2XYZ";
    // The current S/N of -4.0 fills the report as "-04dB" once it is sent.
    window->session.current_rx_snr = -4.0;
    testsupport::part<ui::QsoTextButton>(window, "report_btn")->click();
    // Before sending, the box shows the template with its "[A]" placeholder.
    EXPECT_TRUE(testsupport::part<QPlainTextEdit>(window, "preview")
                    ->toPlainText()
                    .contains(QStringLiteral("[A]")));  // template
    testsupport::part<QPushButton>(window, "sequence_send")->click();
    // The status text is printed if sending did not start, to show which check refused it.
    ASSERT_TRUE(window->transmitting()) << status().toStdString();
    EXPECT_TRUE(testsupport::part<QPushButton>(window, "free_btn")->toolTip() ==
                QStringLiteral("Operation in progress. Please wait."));
    // Up to 30000 ms, as the report plays in real time.
    ASSERT_TRUE(wait_until([&] { return !window->transmitting(); }, 30000));
    // The box now holds the exact text that went out, placeholders filled in.
    EXPECT_EQ(testsupport::part<QPlainTextEdit>(window, "preview")->toPlainText(),
              QStringLiteral("R JR2XYZ DE JA1ZZZ UR -04dB -04dB BK"));
    EXPECT_TRUE(testsupport::part<QPushButton>(window, "free_btn")->toolTip().isEmpty());
    // What went out is a row of the list of its own, read with what was heard: 1500 Hz, "TX",
    // the exact text, in our own rows' colour. It is nothing received: not in the journal.
    ASSERT_FALSE(window->_rows.empty());
    // The last row is flagged as own and is listed at 1500 Hz with "TX" in the call column.
    EXPECT_TRUE(window->_rows.back().own);
    ASSERT_FALSE(lines().isEmpty());
    EXPECT_TRUE(lines().back().endsWith(QStringLiteral(
        " | 1500 Hz | S/N -- dB | TX           | R JR2XYZ DE JA1ZZZ UR -04dB -04dB BK")))
        << lines().back().toStdString();
    // The own row's background is the colour ui::own_transmission_colours() gives for own
    // transmissions.
    EXPECT_EQ(testsupport::part<ui::DecodeView>(window, "decode")
                  ->document()
                  ->lastBlock()
                  .blockFormat()
                  .background()
                  .color(),
              *ui::own_transmission_colours().background);
    // The journal holds only received frames, so the sent report is not in it.
    EXPECT_EQ(testsupport::read_file(window->paths.log_dir / "morivane-rx.txt").find("UR -04dB"),
              std::string::npos);
    // A double-click on it addresses nobody.
    const QTextBlock own_line =
        testsupport::part<ui::DecodeView>(window, "decode")->document()->lastBlock();
    window->show();
    QTest::mouseDClick(testsupport::part<ui::DecodeView>(window, "decode")->viewport(),
                       Qt::LeftButton, {},
                       testsupport::part<ui::DecodeView>(window, "decode")
                               ->cursorRect(QTextCursor(own_line))
                               .center() +
                           QPoint(40, 0));
    // A double-click on the own row leaves the target as JR2XYZ.
    EXPECT_EQ(window->session.his_call, "JR2XYZ");
    // Choosing a step shows its template again.
    testsupport::part<ui::QsoTextButton>(window, "qsl_btn")->click();
    // Choosing QSL shows its template with the "[B]" placeholder, not the sent text.
    EXPECT_TRUE(testsupport::part<QPlainTextEdit>(window, "preview")
                    ->toPlainText()
                    .contains(QStringLiteral("[B]")));
}

// When no file manager can be started, the status bar gives the log folder's path instead.
TEST_F(MainWindowTest, OpenFolderWithoutAFileManagerGivesThePath) {
    open({{"language", "en"}});
    // No desktop launcher can be found on an empty search path.
    const QByteArray path = qgetenv("PATH");
    // An empty search path makes any launcher lookup fail. PATH is put back right after the
    // trigger so later tests find their programs.
    qputenv("PATH", "/nonexistent");
    testsupport::part<QAction>(window, "a_folder")->trigger();
    qputenv("PATH", path);
    const QString folder = QString::fromStdString(window->paths.log_dir.string());
    // The path given is the window's log_dir, in full.
    EXPECT_EQ(status(),
              QStringLiteral("No file manager could be opened. The folder is: ") + folder);
}

}  // namespace
