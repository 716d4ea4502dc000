// The windows that frame the program's use, driven as an operator would on the offscreen
// platform: the first-run window (language switch, call-sign check, closing without a call
// sign), the operating note and its acknowledgement, the About window, and the menu entries that
// open the secondary windows once and re-show them.
#include <QAction>
#include <QComboBox>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QUrl>

#include "tests/support/qt_app.h"
#include "tests/support/window_fixture.h"
#include "ui/about_window.h"
#include "ui/first_run_window.h"
#include "ui/log_window.h"
#include "ui/settings_window.h"
#include "ui/update_window.h"
#include "ui/warning_window.h"

// The program's packed resources (the icon) are part of this test program; a test takes them
// away for a while. These macros cannot be used inside a namespace.
static void register_resources() {
    Q_INIT_RESOURCE(resources);
}
static void unregister_resources() {
    Q_CLEANUP_RESOURCE(resources);
}

namespace {

using testsupport::pump;
using testsupport::wait_until;
using Json = shell::ConfigTree;
namespace fs = std::filesystem;

// Takes the addresses the program hands to the desktop instead of opening them.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    UrlCatcher() {
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open");
    }
    ~UrlCatcher() override {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    }
    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened.push_back(url); }
};

class FirstRunTest : public testsupport::WindowFixture {
protected:
    // The main window as the start-up shows it, with the first-run check run.
    void start(const Json& config) {
        open(config);
        window->show();
        pump(50);
    }
    // The next start of the same installation, with the file as the last run left it.
    void restart() {
        window.reset();
        window = std::make_unique<ui::MainWindow>(base);
        window->show();
        pump(50);
    }
    ui::FirstRunWindow* first_run() const { return window->first_run_window; }
    ui::WarningWindow* note() const { return window->warning_window; }
};

TEST_F(FirstRunTest, TheStartShowsTheFirstRunWindowOrTheNote) {
    struct Case {
        const char* name;
        Json config;
        bool first_run;
        bool note;
    };
    const Case cases[] = {
        {"no call sign", Json::object(), true, false},
        {"no call sign, note acknowledged", {{"warning_ack", true}}, true, false},
        {"call sign, note not acknowledged", {{"callsign", "JA1ZZZ"}}, false, true},
        {"call sign, note acknowledged",
         {{"callsign", "JA1ZZZ"}, {"warning_ack", true}},
         false,
         false},
    };
    for (const Case& c : cases) {
        SetUp();
        start(c.config);
        EXPECT_EQ(first_run() && first_run()->isVisible(), c.first_run) << c.name;
        EXPECT_EQ(note() && note()->isVisible(), c.note) << c.name;
        TearDown();
    }
    // A first launch (no configuration file at all) asks even if a call were known.
    SetUp();
    window = std::make_unique<ui::MainWindow>(base / "fresh");
    window->show();
    pump(50);
    ASSERT_TRUE(window->first_launch);
    ASSERT_TRUE(first_run());
    EXPECT_TRUE(first_run()->isVisible());
    EXPECT_EQ(first_run()->windowTitle(), QStringLiteral("MORIVANE 初回設定"));
    EXPECT_EQ(first_run()->lang_combo->currentText(), QStringLiteral("日本語"));
}

TEST_F(FirstRunTest, ContinueNeedsACallSignAndTheLanguageSwitchesAtOnce) {
    start({{"language", "ja"}});
    ui::FirstRunWindow* w = first_run();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->title->text(), QStringLiteral("MORIVANE 初回設定"));
    EXPECT_EQ(w->call_label->text(), QStringLiteral("自局コールサイン"));
    EXPECT_EQ(w->go->text(), QStringLiteral("続ける"));
    EXPECT_TRUE(w->error->text().isEmpty());
    for (const QString& typed : {QString(), QStringLiteral("   ")}) {
        w->call_edit->setText(typed);
        QTest::mouseClick(w->go, Qt::LeftButton);
        EXPECT_EQ(w->error->text(), QStringLiteral("コールサインを入力してください。"));
        EXPECT_TRUE(w->isVisible());
    }
    w->lang_combo->setCurrentText(QStringLiteral("English"));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("MORIVANE First-run setup"));
    EXPECT_EQ(w->title->text(), QStringLiteral("MORIVANE First-run setup"));
    EXPECT_EQ(w->lang_label->text(), QStringLiteral("Language / 言語"));
    EXPECT_EQ(w->call_label->text(), QStringLiteral("Your callsign"));
    EXPECT_EQ(w->go->text(), QStringLiteral("Continue"));
    EXPECT_EQ(w->error->text(), QStringLiteral("Enter your callsign."));
    // Only the first-run window has changed so far.
    EXPECT_EQ(window->lang, "ja");
    EXPECT_EQ(window->config["callsign"], "");
}

TEST_F(FirstRunTest, ContinueAppliesTheAnswersEverywhereAndShowsTheNote) {
    start({{"language", "ja"}, {"warning_ack", true}});
    ui::FirstRunWindow* w = first_run();
    ASSERT_TRUE(w);
    w->lang_combo->setCurrentText(QStringLiteral("English"));
    QTest::keyClicks(w->call_edit, QStringLiteral(" mycall "));
    QTest::mouseClick(w->go, Qt::LeftButton);
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(window->lang, "en");
    EXPECT_EQ(testsupport::part<QLabel>(window, "call_lbl")->text(), QStringLiteral("MYCALL"));
    EXPECT_EQ(window->session.my_call, "MYCALL");
    EXPECT_EQ(window->session.cq_text(), "CQ CQ DE MYCALL MYCALL K");
    EXPECT_EQ(testsupport::part<QPushButton>(window, "connect_btn")->text(),
              QStringLiteral("Connect"));  // retranslated
    const Json saved = saved_config();
    EXPECT_EQ(saved["callsign"], "MYCALL");
    EXPECT_EQ(saved["language"], "en");
    EXPECT_TRUE(saved["windows"].contains("first_run"));
    // Shown although acknowledged before, in the new language; the program goes on.
    ASSERT_TRUE(note());
    EXPECT_TRUE(note()->isVisible());
    EXPECT_EQ(note()->windowTitle(), QStringLiteral("Operating note"));
    pump(50);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(FirstRunTest, ClosingWithoutACallSignEndsTheProgram) {
    start({{"backup", {{"on_exit", false}}}});
    ASSERT_TRUE(first_run());
    first_run()->call_edit->setText(QStringLiteral("JA1ZZZ"));  // typed, never continued
    first_run()->close();
    EXPECT_FALSE(first_run()->isVisible());
    ASSERT_TRUE(wait_until([&] { return !window->isVisible(); }, 2000));
    EXPECT_EQ(saved_config()["callsign"], "");
    EXPECT_TRUE(saved_config()["windows"].contains("main"));  // the normal close ran
}

TEST_F(FirstRunTest, ACallSignSavedInSettingsMeanwhileKeepsTheProgram) {
    start(Json::object());
    ASSERT_TRUE(first_run());
    window->show_settings();  // the first-run window does not block the main window
    window->settings_window->call_edit->setText(QStringLiteral("JA1ZZZ"));
    ASSERT_TRUE(window->settings_window->save_values());
    first_run()->close();
    pump(100);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(FirstRunTest, TheNoteIsAcknowledgedOnlyByItsButton) {
    start({{"callsign", "JA1ZZZ"}, {"language", "en"}});
    ASSERT_TRUE(note());
    EXPECT_EQ(note()->title->text(), QStringLiteral("Operating note"));
    EXPECT_TRUE(note()->body->text().contains(
        QStringLiteral("MORIVANE is software for data communication using TBSK.")));
    EXPECT_EQ(note()->ok->text(), QStringLiteral("I understand"));
    note()->close();  // by the title bar: nothing recorded
    EXPECT_EQ(saved_config()["warning_ack"], false);

    restart();  // the note comes again
    ASSERT_TRUE(note());
    EXPECT_TRUE(note()->isVisible());
    QTest::mouseClick(note()->ok, Qt::LeftButton);
    EXPECT_FALSE(note()->isVisible());
    EXPECT_EQ(saved_config()["warning_ack"], true);

    restart();
    EXPECT_EQ(note(), nullptr);                               // not at the next start
    testsupport::part<QAction>(window, "a_note")->trigger();  // but on demand
    ASSERT_TRUE(note());
    EXPECT_TRUE(note()->isVisible());
    note()->close();
    testsupport::part<QAction>(window, "a_ja")
        ->trigger();  // and after a change of language, in that language
    EXPECT_TRUE(note()->isVisible());
    EXPECT_EQ(note()->windowTitle(), QStringLiteral("運用上の注意"));
    EXPECT_EQ(note()->ok->text(), QStringLiteral("確認しました"));
}

TEST_F(FirstRunTest, AboutShowsTheProgramAndOpensTheLibraryPageAndTheLicence) {
    start({{"callsign", "JA1ZZZ"}, {"warning_ack", true}, {"language", "en"}});
    UrlCatcher urls;
    testsupport::part<QAction>(window, "a_about")->trigger();
    ui::AboutWindow* about = window->about_window;
    ASSERT_TRUE(about);
    EXPECT_TRUE(about->isVisible());
    EXPECT_EQ(about->windowTitle(), QStringLiteral("About MORIVANE"));
    EXPECT_EQ(about->name->text(), QStringLiteral("MORIVANE"));
    EXPECT_EQ(about->version->text(), QStringLiteral("Ver 0.15"));
    EXPECT_EQ(about->tagline->text(),
              QStringLiteral("TBSK Digital Communication Software for Amateur Radio"));
    EXPECT_EQ(about->intro_heading->text(), QStringLiteral("About MORIVANE"));
    EXPECT_EQ(about->project_heading->text(), QStringLiteral("Project / Author"));
    EXPECT_FALSE(about->project_body->text().isEmpty());
    // The modem is an implementation of the library's format, not the library.
    EXPECT_TRUE(about->third_body->text().contains(QStringLiteral("own implementation")));
    EXPECT_TRUE(about->third_body->text().contains(QStringLiteral("(MIT License)")));
    EXPECT_FALSE(about->third_body->text().contains(QStringLiteral("Licensed under")));
    EXPECT_EQ(about->close_btn->text(), QStringLiteral("Close"));
    EXPECT_EQ(about->project_license->text(), QStringLiteral("License"));
    // The program's own licence button sits on the project card, the notice's under the third.
    EXPECT_TRUE(about->project_license->parentWidget()->isAncestorOf(about->project_body));

    QTest::mouseClick(about->github, Qt::LeftButton);
    QTest::mouseClick(about->license, Qt::LeftButton);
    QTest::mouseClick(about->project_license, Qt::LeftButton);
    ASSERT_EQ(urls.opened.size(), 3);
    EXPECT_EQ(urls.opened[0], QUrl(QStringLiteral("https://github.com/nyatla/TBSKmodem")));
    EXPECT_EQ(urls.opened[1].toLocalFile().toStdString(),
              (base / "licenses" / "TBSKmodem_LICENSE.txt").string());
    EXPECT_EQ(urls.opened[2].toLocalFile().toStdString(),
              (base / "licenses" / "MORIVANE_LICENSE.txt").string());

    window->set_language("ja");
    EXPECT_EQ(about->windowTitle(), QStringLiteral("MORIVANEについて"));
    EXPECT_EQ(about->third_heading->text(), QStringLiteral("TBSKモデムエンジン"));
    EXPECT_EQ(about->close_btn->text(), QStringLiteral("閉じる"));
    QTest::mouseClick(about->close_btn, Qt::LeftButton);
    EXPECT_FALSE(about->isVisible());
}

TEST_F(FirstRunTest, TheBuildPutsTheLicenceAndTheModemNoticeBesideTheProgram) {
    const fs::path licenses = fs::path(MORIVANE_BIN_DIR) / "licenses";
    const fs::path own = licenses / "MORIVANE_LICENSE.txt";
    ASSERT_TRUE(fs::exists(own));
    EXPECT_EQ(testsupport::read_file(own),
              testsupport::read_file(fs::path(MORIVANE_SOURCE_DIR) / "LICENSE"));
    // Under the library's file name lies a short notice, not a licence text: no code of the
    // library is in the program.
    const fs::path notice = licenses / "TBSKmodem_LICENSE.txt";
    ASSERT_TRUE(fs::exists(notice));
    const std::string text = testsupport::read_file(notice);
    EXPECT_LT(text.size(), 1000u);
    EXPECT_EQ(text.find("GNU GENERAL PUBLIC LICENSE"), std::string::npos);
    for (const char* part : {"own implementation", "nyatla", "MIT License",
                             "No code of TBSKmodem is included", "MORIVANE_LICENSE.txt"})
        EXPECT_NE(text.find(part), std::string::npos) << part;
}

TEST_F(FirstRunTest, AboutWithAndWithoutTheIconFile) {
    start({{"callsign", "JA1ZZZ"}, {"warning_ack", true}});
    window->show_about();
    ui::AboutWindow* with_icon = window->about_window;
    ASSERT_TRUE(with_icon->icon);
    EXPECT_FALSE(with_icon->icon->pixmap().isNull());
    EXPECT_EQ(with_icon->icon->size(), QSize(82, 82));
    const int name_below_icon = with_icon->name->mapTo(with_icon, QPoint(0, 0)).y();

    unregister_resources();
    ui::AboutWindow without_icon(window.get());
    without_icon.show();
    pump(50);
    register_resources();
    EXPECT_EQ(without_icon.icon, nullptr);
    // The header keeps its order and the name moves up by the picture's height.
    const int name_top = without_icon.name->mapTo(&without_icon, QPoint(0, 0)).y();
    EXPECT_LT(name_top, name_below_icon);
    EXPECT_LT(name_top + 20, without_icon.version->mapTo(&without_icon, QPoint(0, 0)).y());
    EXPECT_TRUE(without_icon.name->isVisible());
}

TEST_F(FirstRunTest, MenuEntriesOpenEachWindowOnceAndReShowIt) {
    start({{"callsign", "JA1ZZZ"}, {"warning_ack", true}, {"language", "en"}});
    struct Case {
        const char* name;
        QAction* action;
        std::function<QWidget*()> field;
        const char* title;
    };
    const Case cases[] = {
        {"settings", testsupport::part<QAction>(window, "a_settings"),
         [&] { return window->settings_window; }, "MORIVANE Settings"},
        {"log viewer", testsupport::part<QAction>(window, "a_logview"),
         [&] { return window->log_window; }, "MORIVANE Log viewer"},
        {"note", testsupport::part<QAction>(window, "a_note"),
         [&] { return window->warning_window; }, "Operating note"},
        {"update", testsupport::part<QAction>(window, "a_update"),
         [&] { return window->update_window; }, "Upgrade MORIVANE"},
        {"about", testsupport::part<QAction>(window, "a_about"),
         [&] { return window->about_window; }, "About MORIVANE"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.action->isEnabled()) << c.name;
        EXPECT_EQ(c.field(), nullptr) << c.name;
        c.action->trigger();
        QWidget* opened = c.field();
        ASSERT_NE(opened, nullptr) << c.name;
        EXPECT_TRUE(opened->isVisible()) << c.name;
        EXPECT_TRUE(opened->isWindow()) << c.name;
        EXPECT_EQ(opened->windowTitle(), QString::fromUtf8(c.title)) << c.name;
        opened->close();
        EXPECT_FALSE(opened->isVisible()) << c.name;
        c.action->trigger();
        EXPECT_EQ(c.field(), opened) << c.name;
        EXPECT_TRUE(opened->isVisible()) << c.name;
    }

    // Reset: every visible window back to its default size, centred on the primary screen.
    window->about_window->setGeometry(5, 5, 400, 300);
    window->settings_window->setGeometry(7, 9, 500, 350);
    testsupport::part<QAction>(window, "a_reset")->trigger();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    for (QWidget* w : {static_cast<QWidget*>(window->about_window),
                       static_cast<QWidget*>(window->settings_window)}) {
        const ui::ManagedWindow* managed = static_cast<ui::ManagedWindow*>(w);
        const QSize size = managed->default_size.boundedTo(screen.size());
        EXPECT_EQ(w->size(), size) << managed->geometry_key;
        EXPECT_NEAR(w->geometry().center().x(), screen.center().x(), 1) << managed->geometry_key;
    }
    EXPECT_TRUE(saved_config()["windows"].empty());

    // The main window's close closes them all.
    window->close();
    for (const Case& c : cases) EXPECT_FALSE(c.field()->isVisible()) << c.name;
}

}  // namespace

#include "test_first_run_window.moc"
