// The station around the decode list, in the real window: reception reports reaching a local
// IPFIX collector over real UDP (and none when the option is off), the worked-before marks of
// the rows read from a real log and kept current as contacts are recorded, and the alert chime
// on the computer's default output (a virtual ALSA device) and never on Audio OUT.
#include <QImage>
#include <QLabel>
#include <QNetworkDatagram>
#include <QTextBlock>
#include <QTextDocumentFragment>
#include <QUdpSocket>
#include <fstream>
#include <set>

#include "net/network_feeds.h"
#include "qso/adif.h"
#include "shell/version.h"
#include "tests/support/ipfix_collector.h"
#include "tests/support/local_collector.h"
#include "tests/support/qt_app.h"
#include "tests/support/window_fixture.h"

namespace {

using namespace std::chrono_literals;
using testsupport::IpfixCollector;
using testsupport::IpfixMessage;
using testsupport::LocalCollector;
using testsupport::number_of;
using testsupport::pump;
using testsupport::read_file;
using testsupport::text_of;
using testsupport::wait_until;
using Json = shell::ConfigTree;

// Fixed start of the test clock. Each row built below is stamped three seconds before it, and the
// reporter reads its time from this clock, so every send time in these tests follows from T0 and
// never from the wall clock.
const std::chrono::sys_seconds T0{std::chrono::seconds(1'800'000'000)};

// The defaults set the audio offset to 1500 Hz and the SNR to -7.4 dB. On the 7 041 000 Hz dial
// that open_reporting tunes, 1500 Hz gives the 7 042 500 Hz that the reports carry.
qso::DecodeRow row(const std::string& call, const std::string& text, int af_hz = 1500,
                   double snr = -7.4) {
    qso::DecodeRow r;
    // The report's time field is checked against this stamp, so a station is reported with the
    // time it was heard, not the time the datagram went out.
    r.when = shell::UtcTime(T0 - 3s);
    r.af_hz = af_hz;
    r.snr_db = snr;
    r.call = call;
    r.text = text;
    return r;
}

// Extends the window fixture with a clock owned by the test. The reporter reads this clock through
// a lambda that captures the fixture, so a test makes a send fall due only by moving `now`.
class Station : public testsupport::WindowFixture {
protected:
    // A window whose reporter runs on the test's clock from T0.
    void open_reporting(Json config) {
        config["language"] = "en";
        open(config);
        // The lambda reads `now` at each call, so later assignments to `now` take effect without
        // reopening the window.
        window->feeds->psk_reporter().now = [this] { return now; };
        // The reporter starts with the clock it finds: restarted on the test's clock.
        window->config["pskreporter"]["enabled"] = false;
        window->apply_settings();
        // value("enabled", false) treats a missing key as off, so a config that never mentions the
        // option ends up with reporting off, as the default case expects.
        window->config["pskreporter"]["enabled"] =
            config.contains("pskreporter") && config["pskreporter"].value("enabled", false);
        window->apply_settings();
        // Reports need a dial frequency, so a completed tune to 7 041 000 Hz is fed in directly.
        // Each heard record's frequency is this dial plus the row's audio offset.
        window->radio_session->_radio_completed(QStringLiteral("tune"),
                                                ui::radio_result::Tuned{7'041'000});
    }
    std::chrono::sys_seconds now = T0;
};

TEST_F(Station, HeardStationsReachTheCollectorOncePerFiveMinutesFromOnePort) {
    LocalCollector collector;
    open_reporting({{"callsign", "ja1zzz"},
                    {"grid", "PM95VQ"},
                    {"pskreporter", {{"enabled", true}, {"collector", collector.address()}}},
                    {"network", {{"mode_text", "TBSK-X"}}}});
    ASSERT_TRUE(window->feeds->psk_reporter().active());
    window->add_decode(row("JA2AAA", "CQ CQ DE JA2AAA JA2AAA K", 1500, -7.4));
    window->add_decode(row("--", "NOISE DE ?"));  // no sender identified: never reported
    window->add_decode(row("JA2AAA", "CQ CQ DE JA2AAA JA2AAA K", 1510));  // again within 5 min
    // Of the four rows, the one with no sender and the repeat of JA2AAA within five minutes are
    // dropped. That leaves two heard records: JA2AAA at 1500 Hz and -7.4 dB, and JR3BBB at 820 Hz
    // and 3.6 dB.
    window->add_decode(row("JR3BBB", "R JA2AAA DE JR3BBB UR -05 K", 820, 3.6));
    EXPECT_TRUE(collector.receive(1500).empty()) << "sent before its five minutes";

    // Nothing calls the reporter here. The datagram is expected while receive waits, only because
    // the clock now stands more than five minutes past T0.
    now = T0 + 6min;
    const auto first = collector.receive(1500);
    ASSERT_EQ(first.size(), 1u);
    IpfixCollector reader;
    const QByteArray bytes = first[0].data();
    // The datagram is parsed by the test's own IPFIX reader. Its faults list holds whatever the
    // reader could not accept.
    const IpfixMessage m = reader.read(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()), bytes.size()));
    // The text after << is built only when the assertion fails, so front() is read only on a
    // non-empty list.
    ASSERT_TRUE(m.faults.empty()) << m.faults.front();
    // One template describes the 0x9992 set, which holds the reporting station. The other
    // describes the 0x9993 set, which holds one record per heard station.
    EXPECT_EQ(m.template_ids.size(), 2u);
    const auto& me = m.records.at(0x9992).at(0);
    EXPECT_EQ(text_of(me, 2), "JA1ZZZ");
    EXPECT_EQ(text_of(me, 4),
              "PM95vq");  // a locator written by hand, reported in its usual writing
    EXPECT_EQ(text_of(me, 8), std::string("MORIVANE ") + shell::VERSION);
    const auto& heard = m.records.at(0x9993);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(text_of(heard[0], 1), "JA2AAA");
    EXPECT_EQ(number_of(heard[0], 5), 7'042'500u);  // dial + audio offset
    // The SNR field is an 8-bit signed value. Here -7.4 dB becomes -7, and below 3.6 dB becomes 4,
    // so the value is rounded to the nearest whole number; truncation would give 3.
    EXPECT_EQ(static_cast<std::int8_t>(*number_of(heard[0], 6)), -7);
    EXPECT_EQ(text_of(heard[0], 10), "TBSK-X");
    // Field 150 holds whole seconds since the epoch of the row's stamp, T0 - 3s.
    EXPECT_EQ(number_of(heard[0], 150),
              static_cast<std::uint64_t>((T0 - 3s).time_since_epoch().count()));
    EXPECT_EQ(text_of(heard[1], 1), "JR3BBB");
    // 7 041 000 Hz dial + 820 Hz audio offset.
    EXPECT_EQ(number_of(heard[1], 5), 7'041'820u);
    EXPECT_EQ(static_cast<std::int8_t>(*number_of(heard[1], 6)), 4);

    // The same station again after its five minutes, sent at the next turn from the same port.
    window->add_decode(row("JA2AAA", "CQ CQ DE JA2AAA JA2AAA K"));
    // JA2AAA was last reported with the stamp T0 - 3s, so by now its five minutes have long passed
    // and it is due again.
    now = T0 + 12min + 2s;
    const auto second = collector.receive(1500);
    ASSERT_EQ(second.size(), 1u);
    // Both sends leave from the same local port, and that port is the one the reporter itself
    // reports. The reporter therefore keeps a single socket across sends instead of opening one
    // per datagram.
    EXPECT_EQ(second[0].senderPort(), first[0].senderPort());
    EXPECT_EQ(second[0].senderPort(), window->feeds->psk_reporter().local_port());
}

TEST_F(Station, NothingIsSentWhenReportingIsOffOrIncomplete) {
    struct Case {
        const char* name;
        bool enabled;
        const char* call;
        const char* grid;
    };
    // Each case leaves out exactly one thing reporting needs: the enabled flag, the locator, or
    // the call sign.
    const Case cases[] = {
        {"option off (the default)", false, "JA1ZZZ", "PM95"},
        {"no locator", true, "JA1ZZZ", ""},
        {"no call sign", true, "", "PM95"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalCollector collector;
        Json config = {{"callsign", c.call},
                       {"grid", c.grid},
                       {"pskreporter", {{"collector", collector.address()}}}};
        // With no "enabled" key, the default applies; the first case relies on that default being
        // off.
        if (c.enabled) config["pskreporter"]["enabled"] = true;
        open_reporting(config);
        EXPECT_FALSE(window->feeds->psk_reporter().active());
        window->add_decode(row("JA2AAA", "CQ CQ DE JA2AAA JA2AAA K"));
        // Two hours on, and an explicit poll(), rule out any send that is merely waiting for its
        // turn.
        now = T0 + 2h;
        window->feeds->psk_reporter().poll();
        EXPECT_TRUE(collector.receive(300).empty());
        // The window is destroyed and the clock rewound so the next case opens fresh from T0. The
        // collector, scoped to the loop body, is also replaced each time.
        window.reset();
        now = T0;
    }
}

// A collector that cannot be found or is no address is said in the status bar; the window
// goes on listing what it hears.
TEST_F(Station, AnUnusableCollectorIsReported) {
    struct Case {
        const char* collector;
        const char* status_start;
    };
    // For an unresolvable host, only the prefix is fixed and the rest of the status text is not
    // checked. The other two cases fail address parsing (no port, and an unclosed bracket) and
    // name the cause.
    const Case cases[] = {
        {"no-such-host.invalid:4739", "PSK Reporter: "},
        {"report.pskreporter.info",
         "PSK Reporter: the collector address is not host:port: report.pskreporter.info"},
        {"[::1:4739", "PSK Reporter: the collector address is not host:port"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.collector);
        open_reporting({{"callsign", "JA1ZZZ"},
                        {"grid", "PM95"},
                        {"pskreporter", {{"enabled", true}, {"collector", c.collector}}}});
        // Resolution can take time, so the status is polled within wait_until's bound rather than
        // read once.
        EXPECT_TRUE(wait_until(
            [&] { return status().startsWith(QString::fromUtf8(c.status_start)); }, 10000))
            << status().toStdString();
        window->add_decode(row("JA2AAA", "CQ CQ DE JA2AAA JA2AAA K"));
        // The bad collector must not stop the decode list: the row is still added.
        EXPECT_EQ(window->_rows.size(), 1u);
        window.reset();
    }
}

// Reports heard since the last send go out as the window closes, in one datagram at most: the
// next regular send would never come.
TEST_F(Station, QueuedReportsAreSentWhenTheWindowCloses) {
    struct Case {
        const char* name;
        int stations;
        std::size_t reported;  // in the one datagram
    };
    // A reported count of 0 stands for "as many as fit". That case is checked against a floor
    // below instead of an exact number.
    const Case cases[] = {
        {"two stations", 2, 2}, {"more than one datagram holds", 120, 0},  // as many as fit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalCollector collector;
        open_reporting({{"callsign", "JA1ZZZ"},
                        {"grid", "PM95VQ"},
                        {"pskreporter", {{"enabled", true}, {"collector", collector.address()}}}});
        std::set<std::string> calls;
        for (int i = 0; i < c.stations; ++i) {
            // The calls run JA1000 to JA1119. All have four digits, so the set sorts them in
            // numeric order, and rbegin() is always the call just inserted.
            calls.insert("JA" + std::to_string(1000 + i));
            window->add_decode(row(*calls.rbegin(), "CQ CQ DE " + *calls.rbegin() + " K"));
        }
        // Neither due nor full: the event loop has not run since.
        EXPECT_TRUE(window->close());
        const auto sent = collector.receive(500);
        ASSERT_EQ(sent.size(), 1u);
        const QByteArray bytes = sent[0].data();
        // Even the 120-station case must fit the single datagram within PSKR_MAX_DATAGRAM.
        // Stations that do not fit are left out, not split into a second datagram.
        EXPECT_LE(static_cast<std::size_t>(bytes.size()), net::PSKR_MAX_DATAGRAM);
        IpfixCollector reader;
        const IpfixMessage m = reader.read(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()), bytes.size()));
        ASSERT_TRUE(m.faults.empty()) << m.faults.front();
        EXPECT_EQ(text_of(m.records.at(0x9992).at(0), 2), "JA1ZZZ");
        std::set<std::string> reported;
        for (const auto& record : m.records.at(0x9993)) {
            reported.insert(text_of(record, 1));
            // Every row used the default 1500 Hz offset, so every record carries 7 041 000 + 1500.
            EXPECT_EQ(number_of(record, 5), 7'042'500u);
        }
        // std::ranges::includes needs both ranges sorted, which std::set guarantees. No reported
        // call may be one that was never heard.
        EXPECT_TRUE(std::ranges::includes(calls, reported));
        if (c.reported > 0)
            EXPECT_EQ(reported.size(), c.reported);
        else
            EXPECT_GT(reported.size(), 10u);
        window.reset();
    }
}

// ---------------------------------------------------------------------------------------------
// Worked-before marks

class Marks : public Station {
protected:
    // Two contacts are written to the log before the window opens, so the window's worked index
    // reads them: JA2AAA on 40 m and JR3BBB on 20 m.
    void open_with_log() {
        const std::filesystem::path log = base / "log" / "morivane.adi";
        qso::QsoRecord r;
        r.call = "JA2AAA";
        r.band = "40m";
        // The same record is reused, with only the call and band changed between appends.
        qso::append_adif(log, r);
        r.call = "JR3BBB";
        r.band = "20m";
        qso::append_adif(log, r);
        open({{"callsign", "JA1ZZZ"}, {"language", "en"}});
        // Marks computed before the index loads would treat every station as never worked, so rows
        // are added only after this wait.
        ASSERT_TRUE(wait_until([&] { return window->worked_index_loaded; }));
        // Tuning to 7 041 000 Hz puts the station on 40 m, which is what makes JA2AAA "this band"
        // and JR3BBB "another band".
        window->radio_session->_radio_completed(QStringLiteral("tune"),
                                                ui::radio_result::Tuned{7'041'000});
    }
    // The line shown for the row whose text contains `text`, its marks and the colours the
    // list gives its text.
    struct Shown {
        QString line;
        QString symbols;
        std::optional<QColor> background;
        std::optional<QColor> foreground;
    };
    // Scans every block and does not stop at the first match, so the last block containing the
    // text wins. The block's userState indexes the view's marks; a negative or out-of-range state
    // leaves the symbols empty. The background comes from the block format and the foreground from
    // the first fragment.
    Shown shown(const QString& text) const {
        Shown result;
        for (QTextBlock b =
                 testsupport::part<ui::DecodeView>(window, "decode")->document()->begin();
             b.isValid(); b = b.next()) {
            if (!b.text().contains(text)) continue;
            result.line = b.text();
            const auto& marks = testsupport::part<ui::DecodeView>(window, "decode")->marks();
            if (b.userState() >= 0 && static_cast<std::size_t>(b.userState()) < marks.size())
                result.symbols = marks[static_cast<std::size_t>(b.userState())].symbols;
            if (b.blockFormat().hasProperty(QTextFormat::BackgroundBrush))
                result.background = b.blockFormat().background().color();
            const QTextCharFormat format = b.begin().fragment().charFormat();
            if (format.hasProperty(QTextFormat::ForegroundBrush))
                result.foreground = format.foreground().color();
        }
        return result;
    }
};

TEST_F(Marks, EachRowShowsWhatItMeansBySymbolAndColour) {
    open_with_log();
    struct Case {
        const char* name;
        qso::DecodeRow row;
        const char* symbols;
        bool coloured_background;
        bool coloured_text;
    };
    const Case cases[] = {
        {"CQ, worked on this band", row("JA2AAA", "CQ CQ DE JA2AAA JA2AAA K"), "◆✓", true, true},
        {"CQ, worked on another band", row("JR3BBB", "CQ CQ DE JR3BBB JR3BBB K"), "◆○", true, true},
        {"CQ, never worked", row("JH4CCC", "CQ CQ DE JH4CCC JH4CCC K"), "◆★", true, false},
        {"calls me, never worked", row("JE5DDD", "R JA1ZZZ DE JE5DDD UR -05 K"), "▶★", true, false},
        {"to someone else", row("JF6EEE", "R JA9XXX DE JF6EEE UR -05 K"), " ★", false, false},
        {"no sender", row("--", "[TBSK RAW] hello"), "  ", false, false},
    };
    for (const Case& c : cases) window->add_decode(c.row);
    // The view keeps one block per decode row, which is what lets shown() look a row up by its
    // text.
    ASSERT_EQ(testsupport::part<ui::DecodeView>(window, "decode")->document()->blockCount(),
              static_cast<int>(std::size(cases)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Shown s = shown(QString::fromStdString(c.row.text));
        EXPECT_EQ(s.symbols, QString::fromUtf8(c.symbols));
        // The marks live apart from the text, so the line must still read exactly as decode_line
        // writes it.
        EXPECT_EQ(s.line, QString::fromStdString(ui::decode_line(c.row)));  // text unchanged
        EXPECT_EQ(s.background.has_value(), c.coloured_background);
        EXPECT_EQ(s.foreground.has_value(), c.coloured_text);
    }
    // The column is painted beside the text: a call to me on red, a row to someone else on the
    // list's own background.
    window->show();
    pump(300);
    const QImage column =
        testsupport::part<ui::DecodeView>(window, "decode")->mark_column()->grab().toImage();
    ASSERT_GT(column.width(), 0);
    // Samples column x = 1 at the vertical centre of the row's cursor rectangle. If no block holds
    // the text, it returns an invalid QColor, which fails either comparison.
    const auto colour_at = [&](const QString& text) {
        for (QTextBlock b =
                 testsupport::part<ui::DecodeView>(window, "decode")->document()->begin();
             b.isValid(); b = b.next())
            if (b.text().contains(text))
                return column.pixelColor(1, testsupport::part<ui::DecodeView>(window, "decode")
                                                ->cursorRect(QTextCursor(b))
                                                .center()
                                                .y());
        return QColor();
    };
    // A call to me and a row to someone else must paint different colours in the mark column.
    EXPECT_EQ(colour_at(QStringLiteral("R JA1ZZZ")), QColor(0xff, 0xc8, 0xc8));
    EXPECT_EQ(colour_at(QStringLiteral("R JA9XXX")), QColor(0xff, 0xfd, 0xfd));
    // Calls to me and CQs differ in colour, not only in symbol.
    EXPECT_NE(shown(QStringLiteral("R JA1ZZZ")).background,
              shown(QStringLiteral("CQ CQ DE JH4CCC")).background);
}

TEST_F(Marks, RecordingAContactAndChangingBandUpdateTheMarks) {
    open_with_log();
    window->add_decode(row("JH4CCC", "CQ CQ DE JH4CCC JH4CCC K"));
    EXPECT_EQ(shown(QStringLiteral("JH4CCC K")).symbols, QStringLiteral("◆★"));

    qso::QsoSession offered("JA1ZZZ");
    offered.his_call = "JH4CCC";
    qso::QsoRecord record;
    record.call = "JH4CCC";
    record.band = "40m";
    // Recording the contact through _log_session alone must move the row from never worked to
    // worked on this band.
    ASSERT_TRUE(window->_log_session(record, offered));
    EXPECT_EQ(shown(QStringLiteral("JH4CCC K")).symbols, QStringLiteral("◆✓"));

    // Every mark follows the band by itself, with no new row to redraw the list.
    window->radio_session->_radio_completed(
        QStringLiteral("tune"), ui::radio_result::Tuned{14'080'000});  // the radio moved to 20 m
    // The contact was on 40 m and the radio is now on 20 m, so the row shows worked on another
    // band.
    EXPECT_EQ(shown(QStringLiteral("JH4CCC K")).symbols, QStringLiteral("◆○"));
    // No radio: the band in use is not known, so worked, with no band judged.
    window->radio_session->_radio_completed(QStringLiteral("disconnect"),
                                            ui::radio_result::Disconnected{});
    // With no band to compare, the row falls to the "worked, band not known" mark, and its text
    // loses the colour it had.
    EXPECT_EQ(shown(QStringLiteral("JH4CCC K")).symbols, QStringLiteral("◆●"));
    EXPECT_EQ(shown(QStringLiteral("JH4CCC K")).foreground, std::nullopt);
    // Back on 40 m.
    window->radio_session->_radio_completed(QStringLiteral("tune"),
                                            ui::radio_result::Tuned{7'041'000});
    EXPECT_EQ(shown(QStringLiteral("JH4CCC K")).symbols, QStringLiteral("◆✓"));
}

TEST_F(Marks, TheLegendAndTooltipSpeakBothLanguages) {
    open_with_log();
    struct Case {
        const char* lang;
        std::vector<const char*> words;
    };
    const Case cases[] = {
        {"en",
         {"calls me", "CQ", "not in the log", "worked on another band", "worked on this band",
          "worked (band not known)"}},
        {"ja",
         {"自局宛て", "CQ", "未交信", "他バンドで交信済み", "このバンドで交信済み",
          "交信済み（バンド不明）"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        window->set_language(c.lang);
        // The legend as the operator reads it, its non-breaking spaces as spaces.
        const auto legend = [&] {
            return QTextDocumentFragment::fromHtml(
                       testsupport::part<QLabel>(window, "decode_legend")->text())
                .toPlainText()
                .replace(QChar(0x00A0), QLatin1Char(' '))
                .remove(QChar(0x2060));
        };
        for (const char* word : c.words) {
            EXPECT_TRUE(legend().contains(QString::fromUtf8(word))) << word;
            EXPECT_TRUE(testsupport::part<ui::DecodeView>(window, "decode")
                            ->toolTip()
                            .contains(QString::fromUtf8(word)))
                << word;
        }
        // The tooltip must explain every symbol the mark column can show, whatever the language.
        for (const char* symbol : {"▶", "◆", "★", "○", "✓", "●"})
            EXPECT_TRUE(testsupport::part<ui::DecodeView>(window, "decode")
                            ->toolTip()
                            .contains(QString::fromUtf8(symbol)))
                << symbol;
    }
}

// ---------------------------------------------------------------------------------------------
// The alert chime, through real PortAudio streams on the virtual ALSA devices: "default" is the
// computer's output, "morivane_out" the radio's.

TEST_F(Marks, TheAlertSoundsOnTheComputerOnlyWhenWantedAndNeverOnTheRadio) {
    struct Case {
        const char* name;
        bool alert;
        const char* audio_out;
        bool chime;
        bool refused;
    };
    const Case cases[] = {
        {"wanted, radio on its own device", true, "ALSA|morivane_out|1", true, false},
        {"not wanted (the default)", false, "ALSA|morivane_out|1", false, false},
        {"wanted, but the radio is the default output", true, "AUTO", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A capture left by the previous case would look like a chime, so both raw files are
        // removed first.
        std::filesystem::remove(base / "default_out.raw");
        std::filesystem::remove(base / "out.raw");
        Json config = {
            {"callsign", "JA1ZZZ"}, {"language", "en"}, {"rig", {{"audio_out", c.audio_out}}}};
        if (c.alert) config["display"]["alert_sound"] = true;
        open(config);
        window->add_decode(row("JR3BBB", "CQ CQ DE JR3BBB JR3BBB K"));  // no chime for a CQ
        window->add_decode(row("JE5DDD", "R JA1ZZZ DE JE5DDD UR -05 K"));
        // When a chime is expected, it has up to 8000 to appear; when none is expected, a shorter
        // wait is enough to show its absence.
        const bool played = wait_until(
            [&] { return read_file(base / "default_out.raw").size() > 0; }, c.chime ? 8000 : 1500);
        // The case waits for any playback to end, so the window is not torn down with a chime
        // still sounding and the next case starts quiet.
        EXPECT_TRUE(wait_until([&] { return !window->_alert_playing->load(); }, 8000));
        EXPECT_EQ(played, c.chime);
        // Audio OUT must stay silent in all three cases, including the one where the chime is
        // refused.
        EXPECT_TRUE(read_file(base / "out.raw").empty()) << "the chime went to the radio";
        // Only the "AUTO" case, where the default output is the radio's, must refuse the chime and
        // say so in the status bar.
        EXPECT_EQ(status() == QStringLiteral("The alert sound was not played: the computer's "
                                             "default output is Audio OUT to the radio."),
                  c.refused)
            << status().toStdString();
        window.reset();
    }
}

}  // namespace
