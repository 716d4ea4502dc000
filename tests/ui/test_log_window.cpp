// The log viewer on the offscreen platform: the log file shown as text (line ends of every kind,
// invalid UTF-8 replaced), no file, a log that cannot be read, refreshing and the language, the
// folder button, and a log of 50 MB that fills in while the window keeps answering.
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QUrl>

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

class FolderCatcher : public QObject {
    Q_OBJECT
public:
    FolderCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~FolderCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened.push_back(url); }
};

class LogWindowTest : public testsupport::WindowFixture {
protected:
    fs::path log_file() const { return base / "log" / "morivane.adi"; }
    void write_log(const std::string& bytes) {
        std::ofstream(log_file(), std::ios::binary | std::ios::trunc) << bytes;
    }
    ui::LogWindow* viewer() {
        window->show_log_window();
        return window->log_window;
    }
};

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

    write_log(
        "<EOH>\r\n<CALL:6>JA1ABC <EOR>\r\n<CALL:6>JA2XYZ <COMMENT:3>\xe6\x97\xa5 \xff<EOR>\r\n");
    EXPECT_FALSE(w->text->toPlainText().contains(QStringLiteral("JA2XYZ")));  // no live follow
    QTest::mouseClick(w->refresh_btn, Qt::LeftButton);
    EXPECT_EQ(
        w->text->toPlainText(),
        QStringLiteral("<EOH>\n<CALL:6>JA1ABC <EOR>\n<CALL:6>JA2XYZ <COMMENT:3>日 \uFFFD<EOR>\n"));

    fs::remove(log_file());
    w->close();
    window->a_logview->trigger();  // every opening reads again
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->text->toPlainText().isEmpty());
}

TEST_F(LogWindowTest, AnOpenViewerShowsAContactAsSoonAsItIsRecorded) {
    open({{"language", "en"}, {"callsign", "JA1ZZZ"}});
    ui::LogWindow* w = viewer();
    EXPECT_FALSE(w->text->toPlainText().contains(QStringLiteral("JA2XYZ")));
    window->session.his_call = "JA2XYZ";
    window->offer_qso_log();
    ASSERT_NE(window->qso_log_window, nullptr);
    QTest::mouseClick(window->qso_log_window->record_btn, Qt::LeftButton);
    EXPECT_TRUE(w->text->toPlainText().contains(QStringLiteral("<CALL:6>JA2XYZ")))
        << w->text->toPlainText().toStdString();
}

TEST_F(LogWindowTest, ALogThatCannotBeReadShowsTheReason) {
    open({{"language", "en"}});
    fs::create_directories(log_file());  // something is there, but no file to read
    ui::LogWindow* w = viewer();
    const QString shown = w->text->toPlainText();
    EXPECT_TRUE(
        shown.startsWith(QString::fromStdString(log_file().string()) + QStringLiteral(": ")))
        << shown.toStdString();
    EXPECT_GT(shown.size(), static_cast<qsizetype>(log_file().string().size()) + 3);
}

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

    FolderCatcher folders;
    QTest::mouseClick(w->folder_btn, Qt::LeftButton);
    ASSERT_EQ(folders.opened.size(), 1);
    EXPECT_EQ(folders.opened[0].toLocalFile().toStdString(), (base / "log").string());
    QTest::mouseClick(w->close_btn, Qt::LeftButton);
    EXPECT_FALSE(w->isVisible());
}

// A log as years of contacts make it: 50 MB of records, a few invalid bytes among them.
std::string large_log(std::size_t bytes) {
    std::string log = "MORIVANE ADIF\r\n<EOH>\r\n";
    for (int n = 0; log.size() < bytes; ++n) {
        log += "<CALL:6>JA" + std::to_string(1 + n % 9) +
               "ABC <QSO_DATE:8>20251216 "
               "<TIME_ON:6>123456 <BAND:3>20m <MODE:4>TBSK <FREQ:9>14.074000 <RST_SENT:3>+05 "
               "<RST_RCVD:3>-12 <COMMENT:9>日本語 <EOR>\r\n";
        if (n % 100000 == 5) log += "\xff\xfe broken\r\n";
    }
    return log + "<CALL:4>LAST <EOR>\r\n";
}

TEST_F(LogWindowTest, ALargeLogFillsInWhileTheWindowKeepsAnswering) {
    open({{"language", "en"}});
    const std::string bytes = large_log(50u << 20);
    write_log(bytes);
    ui::LogWindow* w = viewer();
    // The opening only starts the read; the view fills in over many turns of the event loop.
    EXPECT_TRUE(w->loading());
    int turns = 0;
    ASSERT_TRUE(wait_until(
        [&] {
            ++turns;
            return !w->loading();
        },
        120000));
    EXPECT_GT(turns, 50);
    const QString expected = ui::log_text(QByteArray::fromStdString(bytes));
    const QString shown = w->text->toPlainText();
    EXPECT_EQ(shown.size(), expected.size());
    EXPECT_TRUE(shown == expected);
    EXPECT_TRUE(shown.endsWith(QStringLiteral("<CALL:4>LAST <EOR>\n")));
    EXPECT_TRUE(shown.contains(QStringLiteral("\uFFFD\uFFFD broken")));

    // A refresh during a fill starts over and does not mix two reads.
    const std::string next = large_log(4u << 20) + "<CALL:5>AFTER <EOR>\r\n";
    write_log(next);
    w->refresh();
    pump(20);
    w->refresh();
    ASSERT_TRUE(wait_until([&] { return !w->loading(); }, 120000));
    EXPECT_TRUE(w->text->toPlainText() == ui::log_text(QByteArray::fromStdString(next)));
    // A small log replaces a large one at once.
    write_log("<EOH>\r\n");
    w->refresh();
    EXPECT_FALSE(w->loading());
    EXPECT_EQ(w->text->toPlainText(), QStringLiteral("<EOH>\n"));
}

}  // namespace

#include "test_log_window.moc"
