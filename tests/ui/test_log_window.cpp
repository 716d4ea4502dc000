// The log viewer on the offscreen platform: the log file shown as text (line ends of every kind,
// invalid UTF-8 replaced), no file, a log that cannot be read, refreshing and the language, the
// folder button, and a log of 50 MB that fills in while the window keeps answering.
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QUrl>

#include "qso/adif.h"
#include "tests/support/qt_app.h"
#include "tests/support/window_fixture.h"
#include "ui/log_window.h"
#include "ui/main_window.h"
#include "ui/qso_log_window.h"

namespace {

using testsupport::pump;
using testsupport::wait_until;
using Json = shell::ConfigTree;
namespace fs = std::filesystem;

// Registers itself as the Qt desktop-services handler for the "file" scheme, so opening a local
// folder calls open() and records the URL instead of starting a file manager. The destructor
// removes the handler again, so later tests are unaffected.
class FolderCatcher : public QObject {
    Q_OBJECT
public:
    FolderCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~FolderCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    // Every URL delivered, in order. The folder-button test expects exactly one entry.
    QList<QUrl> opened;

public slots:
    // Must be a slot, because setUrlHandler makes Qt call it by the name "open" through its
    // meta-object system.
    void open(const QUrl& url) { opened.push_back(url); }
};

class LogWindowTest : public testsupport::WindowFixture {
protected:
    // The viewer and the logging code are expected to use this path under the fixture's base
    // folder. The folder-button test checks its parent.
    fs::path log_file() const { return base / "log" / "morivane.adi"; }
    void write_log(const std::string& bytes) {
        // Binary mode keeps CR LF and invalid bytes exactly as given, and trunc lets a shorter log
        // fully replace a longer one. The temporary stream is closed at the end of the statement,
        // before any viewer reads the file.
        std::ofstream(log_file(), std::ios::binary | std::ios::trunc) << bytes;
    }
    // Tests write the file first and then call this, so the read done at opening sees the new
    // content.
    ui::LogWindow* viewer() {
        window->show_log_window();
        return window->log_window;
    }
};

// Each CR LF, lone CR and lone LF becomes one newline, so "a\r\r\nb" is a CR followed by a CR LF,
// which gives two line ends. Invalid UTF-8 becomes U+FFFD, one per byte in these cases: the two
// leading bytes of a cut three-byte character give two, and the overlong C0 AF gives two.
TEST(LogText, LineEndsAndInvalidBytes) {
    const struct {
        const char* name;
        std::string bytes;
        QString text;
    } cases[] = {
        {"CR LF", "<EOH>\r\n<CALL:6>JA1ABC <EOR>\r\n", "<EOH>\n<CALL:6>JA1ABC <EOR>\n"},
        {"lone CR and LF", "a\rb\nc", "a\nb\nc"},
        {"CR CR LF is two lines", "a\r\r\nb", "a\n\nb"},
        {"LF CR is two lines", "a\n\rb", "a\n\nb"},
        {"Japanese", "<COMMENT:9>日本語", QStringLiteral("<COMMENT:9>日本語")},
        {"stray bytes",
         "A\xff"
         "B\xfe",
         QStringLiteral("A\uFFFDB\uFFFD")},
        {"cut multi-byte character at the end", "A\xe6\x97", QStringLiteral("A\uFFFD\uFFFD")},
        {"overlong encoding", "A\xc0\xafZ", QStringLiteral("A\uFFFD\uFFFDZ")},
        {"empty", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::log_text(QByteArray::fromStdString(c.bytes)), c.text) << c.name;
}

// Field names match in any case, and nothing before EOH becomes an entry. Entries are ordered
// newest first by date, then time. JR2XYZ/QRP and JH2BBB share 20261216 0930, and the one later in
// the file comes first.
TEST(LogEntries, ReadsRecordsNewestFirst) {
    // The header has fields of its own and text before them. log_entries(header) must still be
    // empty.
    const std::string header =
        "MORIVANE ADIF Log\r\n<ADIF_VER:5>3.1.7<PROGRAMID:8>MORIVANE<EOH>\r\n";
    const std::string older =
        "<QSO_DATE:8>20260101<TIME_ON:6>101500<CALL:6>JA1AAA<MODE:4>TBSK<FREQ:8>7.041000"
        "<BAND:3>40m<RST_SENT:3>-05<RST_RCVD:3>+02<EOR>\r\n";
    const std::string newer =
        "<qso_date:8>20261216<time_on:4>0930<call:6>JH2BBB<mode:4>TBSK<EOR>\r\n";
    const std::string same_minute =
        "<QSO_DATE:8>20261216<TIME_ON:4>0930<CALL:10>JR2XYZ/QRP<EOR>\r\n";
    // A Japanese value: the length counts UTF-8 bytes, so the next field is still found.
    const std::string japanese = "<QSO_DATE:8>20250505<COMMENT:9>日本語<CALL:5>7K1AB<EOR>\r\n";
    const auto calls = [](const std::vector<ui::LogEntry>& entries) {
        std::vector<std::string> out;
        for (const auto& e : entries) out.push_back(e.call);
        return out;
    };
    // The file order (2026-01, 2025, 2026-12, 2026-12) differs from the expected order, so the
    // sort is exercised. The 2025 record lands last.
    const auto entries = ui::log_entries(header + older + japanese + newer + same_minute);
    EXPECT_EQ(calls(entries),
              (std::vector<std::string>{"JR2XYZ/QRP", "JH2BBB", "JA1AAA", "7K1AB"}));
    // Aggregate order is date, time, call, band, frequency, mode, report sent, report received,
    // which is the same order as the table columns below.
    const ui::LogEntry expected{"20260101", "101500", "JA1AAA", "40m",
                                "7.041000", "TBSK",   "-05",    "+02"};
    // After sorting, JA1AAA is the third entry.
    EXPECT_EQ(entries[2], expected);
    // No header, a torn last record, a length past the end, nothing at all.
    EXPECT_EQ(calls(ui::log_entries(older + "<QSO_DATE:8>20270101<CALL:6>JA1")),
              (std::vector<std::string>{"JA1", "JA1AAA"}));
    // Empty input and a header alone both give no entries, not an error.
    EXPECT_TRUE(ui::log_entries("").empty());
    EXPECT_TRUE(ui::log_entries(header).empty());
    // date_text puts dashes into eight digits. time_text puts colons into six or four digits and
    // returns any other length unchanged, as "9" shows.
    EXPECT_EQ(ui::date_text("20261216"), QStringLiteral("2026-12-16"));
    EXPECT_EQ(ui::time_text("093005"), QStringLiteral("09:30:05"));
    EXPECT_EQ(ui::time_text("0930"), QStringLiteral("09:30"));
    EXPECT_EQ(ui::time_text("9"), QStringLiteral("9"));
}

// Records go through qso::append_adif, so the table reads exactly what the program writes. No mode
// is set on these records, yet the row shows TBSK.
TEST_F(LogWindowTest, TheTableShowsTheContactsNewestFirstWithTheFileOneTabAway) {
    open({{"language", "en"}});
    // A UTC timestamp on a day of December 2026 at a whole hour. Hour 9 shows as 09:00:00 in the
    // time column.
    const auto at = [](int day, int hour) {
        return shell::TimeStamp(shell::UtcTime(
            std::chrono::sys_days(std::chrono::year(2026) / 12 / day) + std::chrono::hours(hour)));
    };
    qso::QsoRecord first;
    first.call = "JA1AAA";
    first.freq_mhz = 7.041;
    first.band = "40m";
    first.rst_sent = "-05";
    first.rst_rcvd = "+02";
    first.qso_time_utc = at(15, 10);
    // A copy of first, so the reports stay -05 and +02 and only the call, frequency, band and time
    // differ.
    qso::QsoRecord second = first;
    second.call = "JH2BBB";
    second.freq_mhz = 14.08;
    second.band = "20m";
    second.qso_time_utc = at(16, 9);
    qso::append_adif(log_file(), first);
    qso::append_adif(log_file(), second);
    ui::LogWindow* w = viewer();
    EXPECT_EQ(w->tabs->currentWidget(), w->table);  // the table first
    // The model pointer is kept across the language change and the refresh below, so both must
    // update this same model rather than replace it.
    const QAbstractItemModel* m = w->table->model();
    ASSERT_EQ(m->rowCount(), 2);
    const auto row = [&](int r) {
        QStringList cells;
        // Each cell is read as its display string, so the frequency 14.08 must show as "14.08" and
        // not padded.
        for (int c = 0; c < m->columnCount(); ++c) cells << m->index(r, c).data().toString();
        return cells;
    };
    EXPECT_EQ(row(0), (QStringList{"2026-12-16", "09:00:00", "JH2BBB", "20m", "14.08", "TBSK",
                                   "-05", "+02"}));
    EXPECT_EQ(row(1).at(2), QStringLiteral("JA1AAA"));
    QStringList headers;
    for (int c = 0; c < m->columnCount(); ++c)
        headers << m->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(headers, (QStringList{"Date (UTC)", "Time (UTC)", "His call", "Band", "MHz", "Mode",
                                    "Report sent", "Report rcvd"}));
    EXPECT_EQ(w->tabs->tabText(0), QStringLiteral("Table"));
    EXPECT_EQ(w->tabs->tabText(1), QStringLiteral("ADIF text"));
    EXPECT_TRUE(w->text->toPlainText().contains(QStringLiteral("<CALL:6>JH2BBB")));
    // The header and the tab text are retranslated in place on the open viewer.
    window->set_language("ja");
    EXPECT_EQ(m->headerData(0, Qt::Horizontal).toString(), QStringLiteral("日付 (UTC)"));
    EXPECT_EQ(w->tabs->tabText(1), QStringLiteral("ADIF原文"));
    // A contact logged while the viewer is open shows at the top.
    qso::QsoRecord third = first;
    third.call = "JR3CCC";
    third.qso_time_utc = at(16, 11);
    qso::append_adif(log_file(), third);
    // The third contact is newest (the 16th at 11:00), so after a refresh it moves to row 0.
    w->refresh();
    ASSERT_EQ(m->rowCount(), 3);
    EXPECT_EQ(row(0).at(2), QStringLiteral("JR3CCC"));
}

// A missing log file is a normal state: the text stays empty and read-only, and a refresh keeps it
// empty.
TEST_F(LogWindowTest, NoLogGivesAnEmptyViewWithoutAnError) {
    open({{"language", "en"}});
    ui::LogWindow* w = viewer();
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->text->toPlainText().isEmpty());
    EXPECT_TRUE(w->text->isReadOnly());
    QTest::mouseClick(w->refresh_btn, Qt::LeftButton);
    EXPECT_TRUE(w->text->toPlainText().isEmpty());
}

TEST_F(LogWindowTest, ShowsTheLogAndReadsItAgainOnRefreshAndOnOpening) {
    open({{"language", "en"}});
    write_log("<EOH>\r\n<CALL:6>JA1ABC <RST_SENT:3>+05 <EOR>\r\n");
    ui::LogWindow* w = viewer();
    EXPECT_EQ(w->text->toPlainText(),
              QStringLiteral("<EOH>\n<CALL:6>JA1ABC <RST_SENT:3>+05 <EOR>\n"));

    // Rewrites the file while the viewer is open. The viewer must not notice until Refresh is
    // clicked.
    write_log(
        "<EOH>\r\n<CALL:6>JA1ABC <EOR>\r\n<CALL:6>JA2XYZ <COMMENT:3>\xe6\x97\xa5 \xff<EOR>\r\n");
    EXPECT_FALSE(w->text->toPlainText().contains(QStringLiteral("JA2XYZ")));  // no live follow
    QTest::mouseClick(w->refresh_btn, Qt::LeftButton);
    EXPECT_EQ(
        w->text->toPlainText(),
        QStringLiteral("<EOH>\n<CALL:6>JA1ABC <EOR>\n<CALL:6>JA2XYZ <COMMENT:3>日 \uFFFD<EOR>\n"));

    // The file is removed, the window closed and then reopened through the menu action. The same
    // window object is shown again, and its text empties because the file is gone.
    fs::remove(log_file());
    w->close();
    testsupport::part<QAction>(window, "a_logview")->trigger();  // every opening reads again
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->text->toPlainText().isEmpty());
}

// Unlike an outside change to the file, a contact recorded through the confirmation window reaches
// an open viewer without a refresh.
TEST_F(LogWindowTest, AnOpenViewerShowsAContactAsSoonAsItIsRecorded) {
    open({{"language", "en"}, {"callsign", "JA1ZZZ"}});
    ui::LogWindow* w = viewer();
    EXPECT_FALSE(w->text->toPlainText().contains(QStringLiteral("JA2XYZ")));
    // Setting his_call directly gives offer_qso_log a target without decoding a contact.
    window->session.his_call = "JA2XYZ";
    window->offer_qso_log();
    ASSERT_NE(window->qso_log_window, nullptr);
    QTest::mouseClick(window->qso_log_window->record_btn, Qt::LeftButton);
    EXPECT_TRUE(w->text->toPlainText().contains(QStringLiteral("<CALL:6>JA2XYZ")))
        << w->text->toPlainText().toStdString();
}

TEST_F(LogWindowTest, ALogThatCannotBeReadShowsTheReason) {
    open({{"language", "en"}});
    // A directory at the log path makes the read fail. The shown text must be the path, then ": ",
    // then a reason; the size check (+3) requires at least one character after the separator.
    fs::create_directories(log_file());  // something is there, but no file to read
    ui::LogWindow* w = viewer();
    const QString shown = w->text->toPlainText();
    EXPECT_TRUE(
        shown.startsWith(QString::fromStdString(log_file().string()) + QStringLiteral(": ")))
        << shown.toStdString();
    EXPECT_GT(shown.size(), static_cast<qsizetype>(log_file().string().size()) + 3);
}

// Switching language retitles the window and relabels the buttons but keeps the shown text without
// reloading it.
TEST_F(LogWindowTest, LanguageChangesTitleAndButtonsAndKeepsTheText) {
    open({{"language", "ja"}});
    write_log("<EOH>\r\n");
    ui::LogWindow* w = viewer();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("MORIVANE ログ一覧"));
    EXPECT_EQ(w->refresh_btn->text(), QStringLiteral("再読込"));
    EXPECT_EQ(w->folder_btn->text(), QStringLiteral("フォルダーを開く"));
    EXPECT_EQ(w->close_btn->text(), QStringLiteral("閉じる"));
    window->set_language("en");
    EXPECT_EQ(w->windowTitle(), QStringLiteral("MORIVANE Log viewer"));
    EXPECT_EQ(w->refresh_btn->text(), QStringLiteral("Refresh"));
    EXPECT_EQ(w->folder_btn->text(), QStringLiteral("Open folder"));
    EXPECT_EQ(w->close_btn->text(), QStringLiteral("Close"));
    EXPECT_EQ(w->text->toPlainText(), QStringLiteral("<EOH>\n"));

    // Installed before the click. Its destructor at the end of the test unregisters the handler.
    FolderCatcher folders;
    QTest::mouseClick(w->folder_btn, Qt::LeftButton);
    ASSERT_EQ(folders.opened.size(), 1);
    // The folder button opens the log's folder, given as a local-file URL.
    EXPECT_EQ(folders.opened[0].toLocalFile().toStdString(), (base / "log").string());
    QTest::mouseClick(w->close_btn, Qt::LeftButton);
    EXPECT_FALSE(w->isVisible());
}

// A log as years of contacts make it: 50 MB of records, a few invalid bytes among them.
std::string large_log(std::size_t bytes) {
    // The loop stops once the size reaches the target, so the result slightly exceeds it. n % 9
    // cycles the calls through JA1ABC to JA9ABC.
    std::string log = "MORIVANE ADIF\r\n<EOH>\r\n";
    for (int n = 0; log.size() < bytes; ++n) {
        log += "<CALL:6>JA" + std::to_string(1 + n % 9) +
               "ABC <QSO_DATE:8>20251216 "
               "<TIME_ON:6>123456 <BAND:3>20m <MODE:4>TBSK <FREQ:9>14.074000 <RST_SENT:3>+05 "
               "<RST_RCVD:3>-12 <COMMENT:9>日本語 <EOR>\r\n";
        // Adds an invalid pair at n = 5, 100005, 200005 and so on, so replacement characters
        // appear early in the text as well as deep inside it.
        if (n % 100000 == 5) log += "\xff\xfe broken\r\n";
    }
    // A distinct last record lets the test see that the final part of the file arrived.
    return log + "<CALL:4>LAST <EOR>\r\n";
}

TEST_F(LogWindowTest, ALargeLogFillsInWhileTheWindowKeepsAnswering) {
    open({{"language", "en"}});
    // 50u << 20 is 52,428,800 bytes.
    const std::string bytes = large_log(50u << 20);
    write_log(bytes);
    ui::LogWindow* w = viewer();
    // The opening only starts the read; the view fills in over many turns of the event loop.
    EXPECT_TRUE(w->loading());
    int turns = 0;
    // turns counts the predicate checks while loading goes on. More than 50 means loading stayed
    // true across many checks instead of finishing in one.
    ASSERT_TRUE(wait_until(
        [&] {
            ++turns;
            return !w->loading();
        },
        120000));
    EXPECT_GT(turns, 50);
    // The expected text is decoded from the whole file at once. The filled-in text must match it
    // exactly, so reading in pieces may not split a CR LF or a UTF-8 sequence any differently.
    const QString expected = ui::log_text(QByteArray::fromStdString(bytes));
    const QString shown = w->text->toPlainText();
    // The size is compared first for a readable failure. The full comparison uses EXPECT_TRUE so
    // that a mismatch does not print 50 MB.
    EXPECT_EQ(shown.size(), expected.size());
    EXPECT_TRUE(shown == expected);
    EXPECT_TRUE(shown.endsWith(QStringLiteral("<CALL:4>LAST <EOR>\n")));
    EXPECT_TRUE(shown.contains(QStringLiteral("\uFFFD\uFFFD broken")));

    // A refresh during a fill starts over and does not mix two reads.
    const std::string next = large_log(4u << 20) + "<CALL:5>AFTER <EOR>\r\n";
    write_log(next);
    // The second refresh comes while the first fill is still running. The final text must equal
    // the new file alone.
    w->refresh();
    pump(20);
    w->refresh();
    ASSERT_TRUE(wait_until([&] { return !w->loading(); }, 120000));
    EXPECT_TRUE(w->text->toPlainText() == ui::log_text(QByteArray::fromStdString(next)));
    // A small log replaces a large one at once.
    write_log("<EOH>\r\n");
    // A small log is read at once: loading is already false after refresh returns.
    w->refresh();
    EXPECT_FALSE(w->loading());
    EXPECT_EQ(w->text->toPlainText(), QStringLiteral("<EOH>\n"));
}

}  // namespace

#include "test_log_window.moc"
