// The logging workflow on the offscreen platform, through the real confirmation window and real
// log files: who may be offered, the snapshot an offer takes, what a write failure leaves, the
// backup counter, and the numbers under a comma-decimal locale.
#include <QAction>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "qso/adif.h"
#include "tests/support/adif_reader.h"
#include "tests/support/comma_locale.h"
#include "tests/support/qt_app.h"
#include "tests/support/window_fixture.h"
#include "ui/qso_log_window.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_file;
using Json = shell::ConfigTree;

// Drives the real main window through its receive path. Frames enter through the rx_frame signal,
// and offers appear in the real confirmation window.
class LoggingFlow : public testsupport::WindowFixture {
protected:
    // Stops if the audio cable is not ready. The callsign, language and audio input always
    // override the caller's config, and receiving must be active before frames are injected.
    void open_receiving(Json config = Json::object()) {
        ASSERT_TRUE(cable_ready()) << "the audio cable did not start";
        config["callsign"] = "JA1ZZZ";
        config["language"] = "en";
        config["rig"]["audio_in"] = CABLE_IN;
        open(config);
        ASSERT_TRUE(window->_rx_active);
    }
    // A frame of call as the decoder reports it for the current capture.
    void receive(const std::string& text, const std::string& call, double snr = 6.3, int kind = 3) {
        modem::ReceivedFrame frame;
        frame.when = shell::UtcTime(std::chrono::sys_days(std::chrono::year(2026) / 12 / 16) +
                                    std::chrono::hours(12));
        frame.af_hz = 1500;
        frame.snr_db = snr;
        frame.call = call;
        frame.text = text;
        frame.kind = kind;
        frame.seq = ++_seq;
        emit window->rx_frame(frame, window->_rx_generation);
        QCoreApplication::processEvents();
    }
    // The contact with JR2XYZ worked up to its final message, which offers it.
    void work_contact(double final_snr = -4.0) {
        receive("CQ CQ DE JR2XYZ JR2XYZ K", "JR2XYZ", 3.0, 2);
        // _rows.back() is the row of the CQ just received.
        window->session.select_decode(window->_rows.back());
        receive("RR JA1ZZZ DE JR2XYZ QSL UR -05", "JR2XYZ");
        receive(final_text(), "JR2XYZ", final_snr, 5);
    }
    static std::string final_text() { return "RRR JA1ZZZ DE JR2XYZ TU QSO 73"; }
    ui::QsoLogWindow* confirm() const { return window->qso_log_window; }
    // A confirmation window that was never made, or that is hidden, counts as no offer.
    bool offered() const { return confirm() && confirm()->isVisible(); }
    // Lines of the details text. The tests read index 2 as FREQ, 3 as BAND and 8 as RX S/N.
    QStringList details() const {
        return confirm()->details->toPlainText().split(QLatin1Char('\n'));
    }
    std::string log_text() const { return read_file(window->paths.log_file); }
    int _seq = 0;
};

// Each case clears the session, arranges it, then triggers the menu entry. The status line must
// give the reason and no window may appear.
TEST_F(LoggingFlow, OfferingIsRefusedWithoutATargetAndForALoggedContact) {
    open_receiving();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString status;
    };
    const Case cases[] = {
        {"no target", [] {}, QStringLiteral("Select a QSO target first.")},
        {"already logged",
         [&] {
             window->session.his_call = "JR2XYZ";
             window->session.logged = true;
         },
         QStringLiteral("This QSO is already logged.")},
    };
    for (const Case& c : cases) {
        window->clear_session(false);
        c.arrange();
        testsupport::part<QAction>(window, "a_qso_log")->trigger();
        EXPECT_EQ(status(), c.status) << c.name;
        EXPECT_FALSE(offered()) << c.name;
    }
}

// A repeated final while the window is open replaces the snapshot (-4.0, then -9.5). After Record,
// the session is logged and a further final opens nothing.
TEST_F(LoggingFlow, EachFinalOffersAFreshSnapshotUntilRecordAndNeverAfter) {
    open_receiving();
    work_contact(-4.0);
    ASSERT_TRUE(offered());
    EXPECT_EQ(details()[8], QStringLiteral("RX S/N    -4.0 dB"));
    receive(final_text(), "JR2XYZ", -9.5, 5);  // sent again: the open window takes the new one
    ASSERT_TRUE(offered());
    EXPECT_EQ(details()[8], QStringLiteral("RX S/N    -9.5 dB"));
    EXPECT_EQ(confirm()->record->rx_snr, -9.5);

    confirm()->record_btn->click();
    EXPECT_FALSE(offered());
    EXPECT_TRUE(window->session.logged);
    EXPECT_EQ(status(), QStringLiteral("QSO logged to morivane.adi."));
    receive(final_text(), "JR2XYZ", -1.0, 5);  // a repeat after Record opens nothing
    EXPECT_FALSE(offered());
    const std::string log = log_text();
    // find equal to rfind means the call occurs once, so only one record was written.
    EXPECT_EQ(log.find("<CALL:6>JR2XYZ"), log.rfind("<CALL:6>JR2XYZ"));  // one record
    EXPECT_NE(log.find("<APP_MORIVANE_RX_SNR:4>-9.5"), std::string::npos) << log;
}

// What Record writes is what was offered, whatever happened to the contact since.
TEST_F(LoggingFlow, RecordWritesTheOfferedSnapshotAndMarksThatContact) {
    open_receiving();
    // Tunes to 7.041 MHz before the contact, so the snapshot holds 40m. The later move to 14.074
    // MHz must not reach the written record.
    window->radio_session->_radio_completed(QStringLiteral("tune"),
                                            ui::radio_result::Tuned{7'041'000});
    work_contact(-4.0);
    ASSERT_TRUE(offered());
    // A copy of the record as offered, for comparison after Record.
    const qso::QsoRecord offered_record = *confirm()->record;
    window->radio_session->_radio_completed(
        QStringLiteral("tune"), ui::radio_result::Tuned{14'074'000});  // the radio moved
    receive("JA1ZZZ DE JR2XYZ 73", "JR2XYZ", 20.0, 1);  // a later decode of the target
    window->clear_session(false);                       // and the contact was cleared
    // Selecting JA3AAA gives the main window a new contact while the confirmation window still
    // holds JR2XYZ.
    window->session.select_decode({{}, 1500, 1.0, "JA3AAA", "CQ CQ DE JA3AAA K"});
    confirm()->record_btn->click();

    EXPECT_EQ(*confirm()->record, offered_record);
    const std::string log = log_text();
    EXPECT_NE(log.find("<FREQ:5>7.041<BAND:3>40m"), std::string::npos) << log;
    EXPECT_NE(log.find("<APP_MORIVANE_RX_SNR:4>-4.0"), std::string::npos) << log;
    // The confirmation window keeps its own session, and that session is the one marked logged.
    EXPECT_TRUE(confirm()->session->logged);  // the offered contact
    EXPECT_FALSE(window->session.logged);     // not the one worked now
    EXPECT_EQ(window->session.his_call, "JA3AAA");
}

// A station already logged on this band today is pointed out in the window before it is logged
// again; another day or another band is not worth a word.
TEST_F(LoggingFlow, AStationLoggedOnThisBandTodayIsPointedOut) {
    open_receiving();
    ASSERT_TRUE(testsupport::wait_until([&] { return window->worked_index_loaded; }));
    window->radio_session->_radio_completed(QStringLiteral("tune"),
                                            ui::radio_result::Tuned{7'041'000});
    // Midnight UTC of the current day. One minute after it shows as 00:01 in the note, and two
    // hours before it is yesterday.
    const auto today = std::chrono::floor<std::chrono::days>(shell::ensure_utc());
    struct Case {
        const char* name;
        const char* band;
        shell::UtcTime when;
        QString en;
        QString ja;
    };
    const Case cases[] = {
        {"today on this band", "40m", today + std::chrono::minutes(1),
         QStringLiteral("Worked before today on 40 m at 00:01 UTC"),
         QStringLiteral("本日 00:01 UTC に 40 m で交信済みです")},
        {"yesterday on this band", "40m", today - std::chrono::hours(2), QString(), QString()},
        {"today on another band", "20m", today + std::chrono::minutes(1), QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh index with one entry for each case. 40m matches the radio tuned to 7.041 MHz
        // above.
        window->worked_index = qso::WorkedIndex();
        window->worked_index.add("JR2XYZ", c.band, c.when);
        window->set_language("en");
        window->clear_session(false);
        receive("CQ CQ DE JR2XYZ JR2XYZ K", "JR2XYZ", 3.0, 2);
        window->session.select_decode(window->_rows.back());
        // The menu entry offers the contact without a final having been received.
        testsupport::part<QAction>(window, "a_qso_log")->trigger();
        ASSERT_TRUE(offered());
        const auto* note = confirm()->findChild<QLabel*>(QStringLiteral("worked_before"));
        ASSERT_NE(note, nullptr);
        EXPECT_EQ(note->isVisible(), !c.en.isEmpty());
        if (!c.en.isEmpty()) {
            EXPECT_EQ(note->text(), c.en);
        }
        // The note is retranslated in place when the language changes.
        window->set_language("ja");
        if (!c.ja.isEmpty()) {
            EXPECT_EQ(note->text(), c.ja);
        }
        // Closing the window makes the next case's check see a fresh offer.
        confirm()->close();
    }
}

// With "Log the contact without asking" the final writes the contact at once: no window.
TEST_F(LoggingFlow, LoggingWithoutAskingWritesAtTheFinal) {
    open_receiving({{"log", {{"log_without_asking", true}}}});
    work_contact(-4.0);
    EXPECT_FALSE(offered());
    EXPECT_TRUE(window->session.logged);
    EXPECT_EQ(status(), QStringLiteral("QSO logged to morivane.adi."));
    const std::string log = log_text();
    EXPECT_NE(log.find("<CALL:6>JR2XYZ"), std::string::npos) << log;
    receive(final_text(), "JR2XYZ", -1.0, 5);  // a repeat of their final writes nothing more
    // The log is compared byte for byte, so a repeated final appended nothing.
    EXPECT_EQ(log_text(), log);
}

// Without a frequency, both lines show "--" and neither field is written. At 15 MHz, outside every
// band, FREQ is written as "15" (length 2) and BAND is left out. At 50.313 MHz the band is 6m.
TEST_F(LoggingFlow, FrequencyLinesAndFieldsFollowWhatIsKnown) {
    open_receiving();
    struct Case {
        const char* name;
        std::optional<std::int64_t> hz;
        QString freq_line;
        QString band_line;
        std::string freq_field;  // empty: no FREQ field
        std::string band_field;  // empty: no BAND field
    };
    const Case cases[] = {
        {"no radio", std::nullopt, QStringLiteral("FREQ      --"), QStringLiteral("BAND      --"),
         "", ""},
        {"out of every band", 15'000'000, QStringLiteral("FREQ      15.000000 MHz"),
         QStringLiteral("BAND      --"), "<FREQ:2>15", ""},
        {"in a band", 50'313'000, QStringLiteral("FREQ      50.313000 MHz"),
         QStringLiteral("BAND      6m"), "<FREQ:6>50.313", "<BAND:2>6m"},
    };
    for (const Case& c : cases) {
        // Each case starts from no log file, so the field checks see only this case's record.
        fs::remove(window->paths.log_file);
        window->clear_session(false);
        // Tuned with no value stands for the no-radio case.
        window->radio_session->_radio_completed(QStringLiteral("tune"),
                                                ui::radio_result::Tuned{c.hz});
        work_contact();
        ASSERT_TRUE(offered()) << c.name;
        EXPECT_EQ(details()[2], c.freq_line) << c.name;
        EXPECT_EQ(details()[3], c.band_line) << c.name;
        confirm()->record_btn->click();
        const std::string log = log_text();
        EXPECT_EQ(log.find("<FREQ:") != std::string::npos, !c.freq_field.empty()) << c.name;
        EXPECT_EQ(log.find("<BAND:") != std::string::npos, !c.band_field.empty()) << c.name;
        if (!c.freq_field.empty()) {
            EXPECT_NE(log.find(c.freq_field), std::string::npos) << c.name << log;
        }
        if (!c.band_field.empty()) {
            EXPECT_NE(log.find(c.band_field), std::string::npos) << c.name << log;
        }
    }
}

TEST_F(LoggingFlow, AFailedWriteKeepsTheWindowOpenAndCountsNothing) {
    open_receiving({{"backup", {{"every_enabled", true}, {"every_count", 1}}}});
    // A directory at the log path makes the write fail.
    fs::create_directories(window->paths.log_file);  // a folder where the log belongs
    work_contact();
    ASSERT_TRUE(offered());
    confirm()->record_btn->click();
    EXPECT_TRUE(offered());
    EXPECT_TRUE(status().startsWith(QStringLiteral("ADIF: "))) << status().toStdString();
    EXPECT_FALSE(window->session.logged);
    EXPECT_FALSE(confirm()->session->logged);
    // With every_count 1, a success would trigger a backup. The pending count staying 0 shows that
    // a failed write counts nothing.
    EXPECT_EQ(shell::config_int(saved_config(), {"backup", "pending_qsos"}, 0), 0);

    // The same open window records successfully once the path is free.
    fs::remove(window->paths.log_file);  // the way is free again: Record once more
    confirm()->record_btn->click();
    EXPECT_FALSE(offered());
    EXPECT_TRUE(window->session.logged);
    EXPECT_NE(log_text().find("<CALL:6>JR2XYZ"), std::string::npos);
}

// With every 3 enabled, the pending count reads 1, 2, then 0 after the third contact makes one
// .adi backup. Disabled, it keeps counting to 3 and makes no backup.
TEST_F(LoggingFlow, EveryNthContactIsBackedUpOnlyWhenEnabled) {
    struct Case {
        const char* name;
        bool enabled;
        std::vector<long long> pending_after;  // after each of three contacts
        std::size_t backups;
    };
    const Case cases[] = {
        {"every 3, enabled", true, {1, 2, 0}, 1},
        {"every 3, disabled", false, {1, 2, 3}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the previous main window and removes the log and backup folders, so each case
        // starts clean and counts only its own backups.
        window.reset();
        fs::remove_all(base / "log");
        fs::remove_all(base / "bak");
        open_receiving({{"backup", {{"every_enabled", c.enabled}, {"every_count", 3}}}});
        for (int i = 0; i < 3; ++i) {
            window->clear_session(false);
            work_contact();
            ASSERT_TRUE(offered());
            confirm()->record_btn->click();
            // The default of -1 makes a missing key fail the check instead of matching 0.
            EXPECT_EQ(shell::config_int(saved_config(), {"backup", "pending_qsos"}, -1),
                      c.pending_after[static_cast<std::size_t>(i)])
                << "contact " << i + 1;
        }
        std::size_t backups = 0;
        if (fs::exists(base / "bak"))
            for (const auto& entry : fs::directory_iterator(base / "bak"))
                backups += entry.path().extension() == ".adi";
        EXPECT_EQ(backups, c.backups);
    }
}

TEST_F(LoggingFlow, ALanguageChangeKeepsTheOfferedRecord) {
    open_receiving();
    work_contact();
    ASSERT_TRUE(offered());
    const QStringList before = details();
    window->set_language("ja");
    EXPECT_EQ(confirm()->windowTitle(), QStringLiteral("QSO記録の確認"));
    // The button records at once, so its name has no "…"; the menu entry opens this window.
    EXPECT_EQ(confirm()->record_btn->text(), QStringLiteral("記録"));
    EXPECT_EQ(testsupport::part<QAction>(window, "a_qso_log")->text(),
              QStringLiteral("QSOを記録…"));
    // The details lines are unchanged by the language switch; only the window title and the labels
    // change.
    EXPECT_EQ(details(), before);
    confirm()->record_btn->click();
    EXPECT_TRUE(window->session.logged);
}

// An operator whose system writes "7,041": the window, the list and the log keep the point.
TEST_F(LoggingFlow, NumbersKeepTheirPointUnderACommaDecimalLocale) {
    const testsupport::CommaDecimalLocale locale;
    // The test is skipped when the comma-decimal locale cannot be set up.
    if (!locale.skip_reason.empty()) GTEST_SKIP() << locale.skip_reason;
    open_receiving();
    window->radio_session->_radio_completed(QStringLiteral("tune"),
                                            ui::radio_result::Tuned{7'041'000});
    work_contact(-4.0);
    ASSERT_TRUE(offered());
    EXPECT_EQ(details()[2], QStringLiteral("FREQ      7.041000 MHz"));
    EXPECT_EQ(details()[8], QStringLiteral("RX S/N    -4.0 dB"));
    // The main window's S/N label and the decode view must also use a point. The decode view pads
    // the value to "-04.0".
    EXPECT_EQ(testsupport::part<QLabel>(window, "snr")->text(), QStringLiteral("-4.0 dB"));
    EXPECT_TRUE(testsupport::part<ui::DecodeView>(window, "decode")
                    ->toPlainText()
                    .contains(QStringLiteral("S/N -04.0 dB")));
    confirm()->record_btn->click();
    const std::string log = log_text();
    EXPECT_NE(log.find("<FREQ:5>7.041"), std::string::npos) << log;
    EXPECT_NE(log.find("<APP_MORIVANE_RX_SNR:4>-4.0"), std::string::npos) << log;
    const std::string journal = read_file(base / "log" / "morivane-rx.txt");
    // The receive journal is tab-separated: AF 1500, S/N -4.0, call, then kind 5.
    EXPECT_NE(journal.find("\t1500\t-4.0\tJR2XYZ\t5\t"), std::string::npos) << journal;
    // Reads the file back with a separate ADIF parser and skips if it is unavailable. Its output
    // uses lowercase field names.
    const auto read = testsupport::read_with_adif_parser(window->paths.log_file);
    if (!read.skip_reason.empty()) GTEST_SKIP() << read.skip_reason;
    ASSERT_EQ(read.parsed["records"].size(), 1u);
    EXPECT_EQ(read.parsed["records"][0]["freq"], "7.041");
    EXPECT_EQ(read.parsed["records"][0]["app_morivane_rx_snr"], "-4.0");
}

}  // namespace
