// The update window on the offscreen platform with real release packages: the file dialog
// answered as an operator would, the refusal texts, the selection rules, the rig-test wait, and
// the accepted path through the platform interface's test double (this program never runs as
// the packaged Windows executable, so the system's own platform refuses every choice).
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "tests/rig/sim_support.h"
#include "tests/support/held_exchange.h"
#include "tests/support/qt_app.h"
#include "tests/support/window_fixture.h"
#include "tests/updater/package_fixture.h"
#include "ui/settings_window.h"
#include "ui/update_window.h"
#include "updater/platform.h"
#include "updater/release.h"

namespace {

using testsupport::pump;
using testsupport::wait_until;
using Json = shell::ConfigTree;
namespace fs = std::filesystem;

// The refusal text the window shows whenever the platform does not run as the packaged executable.
// It is expected both when a ZIP is chosen and, in the failed-launch test, when the upgrade is
// launched.
const QString NOT_PACKAGED = QStringLiteral("Windows EXE版から更新してください");

// The system's platform as the packaged program would see it; the helper is recorded, not run.
class PackagedPlatform : public updater::SystemPlatform {
public:
    // The helper "process" handed back to the window: it reports itself as not running and always
    // gives the same fixed pid.
    struct FakeChild : updater::ChildProcess {
        bool running() override { return false; }
        std::int64_t pid() const override { return 4242; }
    };
    // One recorded call to start_process, kept so tests can check the helper's path, its arguments
    // and its working folder.
    struct Start {
        fs::path program;
        std::vector<std::string> arguments;
        fs::path working_dir;
    };
    // Tests clear `packaged` to make the window refuse at its next check, as the system's own
    // platform would.
    bool runs_as_packaged_executable() const override { return packaged; }
    // The program the update copies as its helper. Pointing it at a missing file makes that copy
    // fail.
    fs::path executable_path() const override { return executable; }
    // Records the call and returns a FakeChild without starting anything. The environment argument
    // is ignored.
    std::unique_ptr<updater::ChildProcess> start_process(const fs::path& program,
                                                         const std::vector<std::string>& arguments,
                                                         const fs::path& working_dir,
                                                         const updater::Environment&) override {
        starts.push_back({program, arguments, working_dir});
        return std::make_unique<FakeChild>();
    }
    bool packaged = true;
    fs::path executable;
    std::vector<Start> starts;
};

// Answers the next file dialog: picks `file`, or cancels when it is empty.
void answer_file_dialog(const QString& file) {
    // The dialog opens modally inside the click that follows, so the answer has to be armed
    // beforehand. This timer then looks every 20 ms for a visible QFileDialog among the top-level
    // widgets.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, file] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            // Hidden or non-dialog windows are skipped, so the timer keeps polling until the
            // dialog is actually shown.
            if (dialog == nullptr || !dialog->isVisible()) continue;
            if (file.isEmpty()) {
                dialog->reject();
            } else {
                // Typed into the name field of the chosen folder, as an operator does.
                const QFileInfo chosen(file);
                auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                // If the name field is not there yet, the timer stays armed and tries again on its
                // next tick.
                if (name == nullptr) return;
                // The folder is set before the name, so the bare file name typed next resolves
                // inside it.
                dialog->setDirectory(chosen.absolutePath());
                name->setText(chosen.fileName());
                static_cast<QDialog*>(dialog)->accept();  // QFileDialog's own, as OK runs it
            }
            // The timer stops and deletes itself after answering one dialog. It has no parent, so
            // deleteLater is the only thing that frees it.
            poll->stop();
            poll->deleteLater();
            return;
        }
    });
    poll->start(20);
}

class UpdateWindowTest : public testsupport::WindowFixture {
protected:
    // The installation is version 0.15. new.zip is newer, old.zip is older, and same.zip repeats
    // 0.15 with byte-identical program and licence files. This gives the inspection tests one
    // archive for each verdict.
    void SetUp() override {
        WindowFixture::SetUp();
        // The installation as a release leaves it: the program, the licence and its manifest.
        fixture::write_file(base / updater::EXE, INSTALLED_EXE);
        fixture::write_file(base / updater::LICENSE, "licence\n");
        updater::create_manifest(base, "0.15");
        // The helper is copied from this path, which is why the staged helper must hold
        // INSTALLED_EXE.
        platform.executable = base / updater::EXE;
        fixture::release("0.16").write(base / "new.zip");
        fixture::release("0.14").write(base / "old.zip");
        fixture::release("0.15", INSTALLED_EXE, "licence\n").write(base / "same.zip");
    }
    // With `packaged` false the window keeps the system's platform, which refuses every choice.
    // Otherwise the fixture's PackagedPlatform replaces it before anything is picked.
    ui::UpdateWindow* update(bool packaged = true) {
        window->show_update();
        ui::UpdateWindow* w = window->update_window;
        if (packaged) w->platform = &platform;
        return w;
    }
    // Arms the dialog answer first and then clicks, because the click only returns once the dialog
    // is closed.
    void pick(ui::UpdateWindow* w, const fs::path& file) {
        answer_file_dialog(QString::fromStdString(file.string()));
        QTest::mouseClick(w->choose, Qt::LeftButton);
    }
    // Each upgrade attempt stages into its own folder under bak/updates. A missing parent folder
    // counts as nothing staged.
    std::vector<fs::path> stages() const {
        std::vector<fs::path> found;
        if (fs::exists(base / "bak" / "updates"))
            for (const auto& entry : fs::directory_iterator(base / "bak" / "updates"))
                found.push_back(entry.path());
        return found;
    }
    static constexpr const char* INSTALLED_EXE = "MZ installed program";
    PackagedPlatform platform;
};

TEST_F(UpdateWindowTest, TextsInBothLanguages) {
    open({{"language", "ja"}});
    // The system platform is enough here: only the texts are checked, and no ZIP is picked.
    ui::UpdateWindow* w = update(false);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("MORIVANEのバージョンアップ"));
    EXPECT_EQ(w->head->text(), QStringLiteral("MORIVANE Ver 0.15"));
    EXPECT_EQ(w->path_label->text(), QStringLiteral("選択した更新ZIP"));
    EXPECT_EQ(w->path->placeholderText(), QStringLiteral("更新ZIPはまだ選択されていません"));
    EXPECT_EQ(w->choose->text(), QStringLiteral("更新ZIPを選択…"));
    EXPECT_EQ(w->apply->text(), QStringLiteral("バージョンアップ"));
    EXPECT_EQ(w->cancel->text(), QStringLiteral("閉じる"));
    EXPECT_TRUE(
        w->body->text().startsWith(QStringLiteral("Windows配布用 MORIVANE_0.xx_win64.zip")));
    EXPECT_FALSE(w->apply->isEnabled());
    EXPECT_TRUE(w->result->text().isEmpty());
    // A result set by hand must survive the language switch below; switching only retranslates the
    // fixed texts.
    w->result->setText(QStringLiteral("kept"));
    window->set_language("en");
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Upgrade MORIVANE"));
    EXPECT_EQ(w->path_label->text(), QStringLiteral("Selected release ZIP"));
    EXPECT_EQ(w->path->placeholderText(), QStringLiteral("No release ZIP selected"));
    EXPECT_EQ(w->choose->text(), QStringLiteral("Select release ZIP…"));
    EXPECT_EQ(w->apply->text(), QStringLiteral("Upgrade"));
    EXPECT_EQ(w->cancel->text(), QStringLiteral("Close"));
    EXPECT_TRUE(w->body->text().startsWith(QStringLiteral("Select an unextracted")));
    EXPECT_EQ(w->result->text(), QStringLiteral("kept"));
    QTest::mouseClick(w->cancel, Qt::LeftButton);
    EXPECT_FALSE(w->isVisible());
}

TEST_F(UpdateWindowTest, ThisProgramIsNotThePackagedExecutableSoEveryChoiceIsRefused) {
    open({{"language", "en"}});
    ui::UpdateWindow* w = update(false);
    // Even when refused, the chosen path is shown, with the full path repeated as its tooltip,
    // while nothing is selected.
    for (const char* file : {"new.zip", "old.zip", "same.zip"}) {
        pick(w, base / file);
        EXPECT_EQ(w->result->text(), NOT_PACKAGED) << file;
        EXPECT_EQ(w->path->text().toStdString(), (base / file).string());
        EXPECT_EQ(w->path->toolTip(), w->path->text());
        EXPECT_FALSE(w->apply->isEnabled()) << file;
        EXPECT_FALSE(w->selected) << file;
    }
    // Clicking the disabled button must not stage anything.
    QTest::mouseClick(w->apply, Qt::LeftButton);  // disabled: nothing happens
    EXPECT_TRUE(stages().empty());
}

TEST_F(UpdateWindowTest, EachChoiceIsInspectedAtOnce) {
    open({{"language", "en"}});
    ui::UpdateWindow* w = update();
    struct Case {
        const char* name;
        std::function<void()> prepare;
        fs::path file;
        QString result;
        bool accepted;
    };
    // The cases run in order on one window. The "same release again" case, picked after the older
    // one was refused, shows that a refusal does not block a later good pick. The manifest is
    // removed last because that removal persists.
    const Case cases[] = {
        {"newer release", [] {}, base / "new.zip", QStringLiteral("Ver 0.15 → Ver 0.16"), true},
        {"older release", [] {}, base / "old.zip", QStringLiteral("旧版への更新はできません"),
         false},
        {"same release again", [] {}, base / "new.zip", QStringLiteral("Ver 0.15 → Ver 0.16"),
         true},
        {"same content", [] {}, base / "same.zip", QStringLiteral("現在と同じ内容のZIPです"),
         false},
        {"not a ZIP", [this] { fixture::write_file(base / "text.zip", "just text"); },
         base / "text.zip", QString(), false},
        {"installation without its manifest", [this] { fs::remove(base / updater::MANIFEST); },
         base / "new.zip", QStringLiteral("現在の配布物に更新用情報がありません"), false},
    };
    for (const Case& c : cases) {
        c.prepare();
        pick(w, c.file);
        // The message for an unreadable ZIP is not pinned down, only required to be non-empty.
        if (!c.result.isEmpty()) {
            EXPECT_EQ(w->result->text(), c.result) << c.name;
        }
        EXPECT_FALSE(w->result->text().isEmpty()) << c.name;
        EXPECT_EQ(w->apply->isEnabled(), c.accepted) << c.name;
        EXPECT_EQ(w->selected.has_value(), c.accepted) << c.name;
        if (c.accepted) {
            EXPECT_EQ(*w->selected, c.file) << c.name;
        }
    }
    EXPECT_TRUE(stages().empty());  // inspecting stages nothing
}

TEST_F(UpdateWindowTest, CancellingTheDialogKeepsTheSelection) {
    open({{"language", "en"}});
    ui::UpdateWindow* w = update();
    pick(w, base / "new.zip");
    ASSERT_TRUE(w->apply->isEnabled());
    // An empty name makes the answering timer reject the dialog.
    answer_file_dialog(QString());
    QTest::mouseClick(w->choose, Qt::LeftButton);
    EXPECT_TRUE(w->apply->isEnabled());
    EXPECT_EQ(w->result->text(), QStringLiteral("Ver 0.15 → Ver 0.16"));
    EXPECT_EQ(w->path->text().toStdString(), (base / "new.zip").string());
}

TEST_F(UpdateWindowTest, UpgradeStagesStartsTheHelperAndClosesTheProgram) {
    // Backup on exit is turned off, so closing the program after the launch involves only the
    // geometry save checked below.
    open({{"language", "en"}, {"callsign", "JA1ZZZ"}, {"backup", {{"on_exit", false}}}});
    window->show();
    ui::UpdateWindow* w = update();
    pick(w, base / "new.zip");
    QTest::mouseClick(w->apply, Qt::LeftButton);

    const auto staged = stages();
    ASSERT_EQ(staged.size(), 1u);
    const fs::path stage = staged.front();
    EXPECT_EQ(fixture::read_file(stage / "release.zip"), fixture::read_file(base / "new.zip"));
    EXPECT_TRUE(fs::exists(stage / "request.json"));
    EXPECT_EQ(fixture::read_file(stage / "MORIVANE-updater.exe"), INSTALLED_EXE);
    ASSERT_EQ(platform.starts.size(), 1u);
    EXPECT_EQ(platform.starts[0].program, stage / "MORIVANE-updater.exe");
    // Four arguments are passed, but only the first three are checked: the action, the stage
    // folder and the installation folder.
    ASSERT_EQ(platform.starts[0].arguments.size(), 4u);
    EXPECT_EQ(platform.starts[0].arguments[0], "--apply-update");
    EXPECT_EQ(platform.starts[0].arguments[1], stage.string());
    EXPECT_EQ(platform.starts[0].arguments[2], base.string());
    EXPECT_FALSE(w->apply->isEnabled());
    EXPECT_FALSE(w->choose->isEnabled());
    // The program ends through its normal close, which saves its place.
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(saved_config()["windows"].contains("main"));
}

TEST_F(UpdateWindowTest, AFailedLaunchKeepsTheProgramAndLeavesNoStagingBehind) {
    open({{"language", "en"}});
    window->show();
    ui::UpdateWindow* w = update();
    pick(w, base / "new.zip");
    // With the helper's source missing, the copy fails before any process is started. The window
    // must then undo the staging and re-enable both buttons.
    platform.executable = base / "missing.exe";  // the helper cannot be copied
    QTest::mouseClick(w->apply, Qt::LeftButton);
    EXPECT_FALSE(w->result->text().isEmpty());
    EXPECT_NE(w->result->text(), QStringLiteral("Ver 0.15 → Ver 0.16"));
    EXPECT_TRUE(w->apply->isEnabled());
    EXPECT_TRUE(w->choose->isEnabled());
    EXPECT_TRUE(platform.starts.empty());
    EXPECT_TRUE(stages().empty());
    EXPECT_TRUE(window->isVisible());

    platform.executable = base / updater::EXE;
    // Being the packaged executable is checked again at launch, not only when the ZIP was chosen.
    platform.packaged = false;  // launching checks again
    QTest::mouseClick(w->apply, Qt::LeftButton);
    EXPECT_EQ(w->result->text(), NOT_PACKAGED);
    EXPECT_TRUE(stages().empty());
    EXPECT_TRUE(window->isVisible());
}

TEST_F(UpdateWindowTest, UpgradeWaitsForARigTest) {
    // A silent simulated radio never answers, so the PTT test started below stays running for as
    // long as the upgrade attempt needs.
    rigsim::IcomOptions silent;
    silent.silent = true;
    rigtest::IcomSim radio(silent);
    rigtest::FakePortList ports({{radio.sim.path(), "Simulated IC-7300"}});
    open({{"language", "en"}, {"callsign", "JA1ZZZ"}});
    window->show();
    window->show_settings();
    ui::SettingsWindow* s = window->settings_window;
    s->com->setCurrentIndex(s->com->findData(QString::fromStdString(radio.sim.path())));
    s->ptt_btn->click();
    ASSERT_TRUE(s->testing());

    ui::UpdateWindow* w = update();
    pick(w, base / "new.zip");
    QTest::mouseClick(w->apply, Qt::LeftButton);
    EXPECT_EQ(w->result->text(), QStringLiteral("Wait for the rig test to finish."));
    EXPECT_TRUE(stages().empty());
    EXPECT_TRUE(platform.starts.empty());
    EXPECT_TRUE(window->isVisible());
    // Closing the settings window cancels the running test, and wait_until gives it up to 5000 ms
    // to wind down.
    s->close();  // cancels the test
    ASSERT_TRUE(wait_until([&] { return !s->testing(); }, 5000));

    // A radio operation of the main window (a routine poll, say) is waited for under its own name.
    {
        // The main window's radio session stays held only inside this block, so the apply click
        // meets a busy radio operation.
        testsupport::HeldExchange held(*window->radio_session);
        QTest::mouseClick(w->apply, Qt::LeftButton);
    }
    EXPECT_EQ(w->result->text(), QStringLiteral("Wait for the radio operation to finish."));
    EXPECT_TRUE(stages().empty());
}

}  // namespace
