// Start-up as the operator meets it: the built program, copied into temporary installation
// folders and run as real processes on the offscreen platform; and the main window's shell
// in-process.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "app/startup.h"
#include "shell/single_instance.h"
#include "tests/support/qt_printers.h"
#include "ui/main_window.h"

namespace fs = std::filesystem;

// The program registers its packed resources at start; the in-process tests do the same.
static void register_resources() {
    Q_INIT_RESOURCE(resources);
}
static void unregister_resources() {
    Q_CLEANUP_RESOURCE(resources);
}

namespace {

const QByteArray ALREADY_RUNNING_TEXT =
    QStringLiteral(
        "MORIVANEはすでに起動しています。\nMORIVANE is already running from this folder.")
        .toUtf8();
const QByteArray STATUS_LINE =
    QStringLiteral("status: MORIVANEはすでに起動しています。起動済みの画面を表示しました。\n")
        .toUtf8();

constexpr int START_TIMEOUT_MS = 10000;
constexpr int EXIT_TIMEOUT_MS = 10000;

// One application object for the whole run, made before the first test and destroyed after the
// last, while Qt's own globals still exist.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "test_startup";
        static char* argv[] = {name, nullptr};
        _application = std::make_unique<QApplication>(argc, argv);
        register_resources();
    }
    void TearDown() override { _application.reset(); }

private:
    std::unique_ptr<QApplication> _application;
};
[[maybe_unused]] ::testing::Environment* const qt_environment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

void ensure_app() {
    ASSERT_NE(QCoreApplication::instance(), nullptr);
}

fs::path to_path(const QString& text) {
    return fs::path(text.toStdU16String());
}
QString to_qstring(const fs::path& path) {
    return QString::fromStdU16String(path.u16string());
}

// A copy of the built program in a folder of its own: one installation.
struct Installation {
    Installation() {
        EXPECT_TRUE(folder.isValid());
        base = fs::canonical(to_path(folder.path()));
        fs::copy_file(fs::path(MORIVANE_BIN_DIR) / "morivane", base / "morivane");
    }
    fs::path program() const { return base / "morivane"; }
    fs::path lock_file() const { return base / "config" / "morivane.lock"; }

    QTemporaryDir folder;
    fs::path base;
};

// One process of the program. Whatever a test does, the process does not outlive it.
struct Running {
    ~Running() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(3000);
        }
    }
    // Reads output until `needle` has appeared on standard output or the time is up.
    bool wait_for_output(const QByteArray& needle, int timeout_ms = START_TIMEOUT_MS) {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            out += process.readAllStandardOutput();
            if (out.contains(needle)) return true;
            const qint64 left = timeout_ms - clock.elapsed();
            if (left <= 0 || process.state() == QProcess::NotRunning) return false;
            process.waitForReadyRead(static_cast<int>(std::min<qint64>(left, 100)));
        }
    }
    // Asks the program to stop as a session or terminal would, and waits for it.
    bool stop(int signal_number = SIGTERM) {
        ::kill(static_cast<pid_t>(process.processId()), signal_number);
        const bool ended = process.waitForFinished(EXIT_TIMEOUT_MS);
        out += process.readAllStandardOutput();
        err += process.readAllStandardError();
        return ended;
    }

    QProcess process;
    QByteArray out, err;
};

struct Finished {
    bool in_time = false;
    int exit_code = -1;
    QByteArray out, err;
};

class StartUp : public ::testing::Test {
protected:
    void SetUp() override {
        ensure_app();
        ASSERT_TRUE(elsewhere.isValid());
    }

    // Starts the program; the working folder is a third folder, so the base folder can only
    // come from where the executable lies.
    std::unique_ptr<Running> launch(const fs::path& program, const QStringList& args = {},
                                    const QStringList& test_hooks = {}) {
        auto running = std::make_unique<Running>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString& key : env.keys())
            if (key.startsWith(QStringLiteral("MORIVANE_"))) env.remove(key);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("MORIVANE_TEST_NO_DIALOGS"), QStringLiteral("1"));
        env.insert(QStringLiteral("MORIVANE_TEST_ECHO_STATUS"), QStringLiteral("1"));
        for (const QString& hook : test_hooks) env.insert(hook, QStringLiteral("1"));
        running->process.setProcessEnvironment(env);
        running->process.setWorkingDirectory(elsewhere.path());
        running->process.start(to_qstring(program), args);
        EXPECT_TRUE(running->process.waitForStarted(START_TIMEOUT_MS));
        return running;
    }

    // Starts the program and waits for it to end by itself.
    Finished run_to_end(const fs::path& program, const QStringList& test_hooks = {}) {
        auto running = launch(program, {}, test_hooks);
        Finished result;
        result.in_time = running->process.waitForFinished(EXIT_TIMEOUT_MS);
        result.exit_code = running->process.exitCode();
        result.out = running->process.readAllStandardOutput();
        result.err = running->process.readAllStandardError();
        return result;
    }

    // Waits until an instance of the folder is up: it holds the lock and listens.
    static bool wait_listening(const fs::path& base, Running& running) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < START_TIMEOUT_MS && running.process.state() == QProcess::Running) {
            QLocalSocket probe;
            probe.connectToServer(shell::endpoint(base));
            if (probe.waitForConnected(200)) {
                probe.abort();
                return true;
            }
            QThread::msleep(50);
        }
        return false;
    }

    QTemporaryDir elsewhere;
};

TEST_F(StartUp, SecondStartHandsOverToTheRunningInstance) {
    Installation folder;
    auto first = launch(folder.program());
    ASSERT_TRUE(wait_listening(folder.base, *first));

    const Finished second = run_to_end(folder.program());
    ASSERT_TRUE(second.in_time);
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_FALSE(second.err.contains(ALREADY_RUNNING_TEXT)) << second.err;
    EXPECT_TRUE(first->wait_for_output(STATUS_LINE)) << first->out;
    EXPECT_EQ(first->process.state(), QProcess::Running);

    ASSERT_TRUE(first->stop());
    EXPECT_EQ(first->process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first->process.exitCode(), 0);
}

TEST_F(StartUp, LockHolderThatDoesNotAnswerGivesTheMessageAndExitCodeOne) {
    const struct {
        const char* name;
        bool silent_listener;  // accepts the connection but never replies
    } cases[] = {{"no listener", false}, {"silent listener", true}};
    for (const auto& c : cases) {
        Installation folder;
        fs::create_directories(folder.base / "config");
        // A live process (this one) holds the lock, so the program cannot take it over.
        QLockFile lock(to_qstring(folder.lock_file()));
        ASSERT_TRUE(lock.tryLock(0)) << c.name;
        QLocalServer listener;
        if (c.silent_listener) {
            ASSERT_TRUE(listener.listen(shell::endpoint(folder.base)));
        }

        const Finished second = run_to_end(folder.program());
        ASSERT_TRUE(second.in_time) << c.name;
        EXPECT_EQ(second.exit_code, 1) << c.name;
        EXPECT_TRUE(second.err.contains(ALREADY_RUNNING_TEXT)) << c.name << ": " << second.err;
        EXPECT_TRUE(lock.isLocked()) << c.name;
        if (c.silent_listener) {
            EXPECT_TRUE(listener.waitForNewConnection(0)) << c.name;
        }
    }
}

TEST_F(StartUp, TwoFoldersRunSideBySide) {
    Installation a, b;
    auto first_a = launch(a.program());
    auto first_b = launch(b.program());
    ASSERT_TRUE(wait_listening(a.base, *first_a));
    ASSERT_TRUE(wait_listening(b.base, *first_b));
    EXPECT_TRUE(fs::exists(a.lock_file()));
    EXPECT_TRUE(fs::exists(b.lock_file()));

    const Finished second_b = run_to_end(b.program());
    ASSERT_TRUE(second_b.in_time);
    EXPECT_EQ(second_b.exit_code, 0);
    EXPECT_TRUE(first_b->wait_for_output(STATUS_LINE));
    // The hand-over is answered before the second start ends, so A would have printed by now.
    EXPECT_FALSE(first_a->wait_for_output(STATUS_LINE, 300)) << first_a->out;

    EXPECT_TRUE(first_a->stop());
    EXPECT_TRUE(first_b->stop());
    EXPECT_EQ(first_a->process.exitCode(), 0);
    EXPECT_EQ(first_b->process.exitCode(), 0);
}

TEST_F(StartUp, StopSignalClosesNormallyAndFreesTheLock) {
    Installation folder;
    for (const int signal_number : {SIGTERM, SIGINT}) {
        auto running = launch(folder.program());
        ASSERT_TRUE(wait_listening(folder.base, *running)) << signal_number;
        EXPECT_TRUE(fs::exists(folder.lock_file()));

        ASSERT_TRUE(running->stop(signal_number)) << signal_number;
        EXPECT_EQ(running->process.exitStatus(), QProcess::NormalExit) << signal_number;
        EXPECT_EQ(running->process.exitCode(), 0) << signal_number;
        // Unlocking removes the file; a lock left behind by a killed process would remain.
        EXPECT_FALSE(fs::exists(folder.lock_file())) << signal_number;
    }
}

TEST_F(StartUp, FailedMainWindowFreesTheLockForTheNextStart) {
    Installation folder;
    const Finished failed = run_to_end(folder.program(), {"MORIVANE_TEST_FAIL_MAIN_WINDOW"});
    ASSERT_TRUE(failed.in_time);
    EXPECT_NE(failed.exit_code, 0);
    EXPECT_TRUE(failed.err.contains("MORIVANE: main window construction failed")) << failed.err;
    EXPECT_TRUE(fs::is_directory(folder.base / "config"));
    EXPECT_FALSE(fs::exists(folder.lock_file()));

    auto next = launch(folder.program());
    EXPECT_TRUE(wait_listening(folder.base, *next));
    EXPECT_TRUE(next->stop());
    EXPECT_EQ(next->process.exitCode(), 0);
}

TEST_F(StartUp, BaseFolderIsWhereTheExecutableLiesWithLinksResolved) {
    Installation folder;
    QTemporaryDir link_folder;
    const fs::path link = to_path(link_folder.path()) / "morivane";
    fs::create_symlink(folder.program(), link);

    auto running = launch(link);
    ASSERT_TRUE(wait_listening(folder.base, *running));
    EXPECT_TRUE(fs::exists(folder.lock_file()));
    for (const auto& d : {"config", "log", "bak", "licenses"})
        EXPECT_TRUE(fs::is_directory(folder.base / d)) << d;
    EXPECT_FALSE(fs::exists(to_path(link_folder.path()) / "config"));
    EXPECT_FALSE(fs::exists(to_path(elsewhere.path()) / "config"));
    EXPECT_TRUE(running->stop());
}

TEST_F(StartUp, UpdateOptionWithAnotherNumberOfArgumentsIsANormalStart) {
    Installation folder;
    const QStringList command_lines[] = {
        {"--apply-update", "stage", "root"},
        {"--apply-update", "stage", "root", "1234", "extra"},
    };
    for (const QStringList& args : command_lines) {
        auto running = launch(folder.program(), args);
        EXPECT_TRUE(wait_listening(folder.base, *running)) << args.join(' ');
        EXPECT_TRUE(running->stop());
        EXPECT_EQ(running->process.exitCode(), 0) << args.join(' ');
    }
}

// ---------------------------------------------------------------------------------------------
// The main window's shell, in-process

TEST(MainWindowShell, TitleIconAndStatusBar) {
    ensure_app();
    QTemporaryDir temp;
    const fs::path base = to_path(temp.path());
    ui::MainWindow window(base);

    EXPECT_EQ(window.windowTitle(), QStringLiteral("MORIVANE Ver 0.15"));
    ASSERT_TRUE(QFile::exists(app::resource_file(QStringLiteral("morivane.png"))));
    EXPECT_FALSE(window.windowIcon().isNull());
    EXPECT_FALSE(window.isVisible());  // the start-up shows it
    for (const auto& d : {"config", "log", "bak", "licenses"})
        EXPECT_TRUE(fs::is_directory(base / d)) << d;

    window.show_status(QStringLiteral("保存しました"), 3000);
    EXPECT_EQ(window.statusBar()->currentMessage(), QStringLiteral("保存しました"));
    window.show_status(QStringLiteral("stays"), 0);
    EXPECT_EQ(window.statusBar()->currentMessage(), QStringLiteral("stays"));
}

TEST(MainWindowShell, MissingIconIsNotAnError) {
    ensure_app();
    unregister_resources();
    QTemporaryDir temp;
    {
        ui::MainWindow window(to_path(temp.path()));
        EXPECT_TRUE(window.windowIcon().isNull());
        EXPECT_EQ(window.windowTitle(), QStringLiteral("MORIVANE Ver 0.15"));
    }
    register_resources();
}

TEST(MainWindowShell, FirstLaunchAndLanguageFollowTheConfigurationFile) {
    ensure_app();
    const struct {
        const char* name;
        const char* file;  // nullptr: no config.json
        bool first_launch;
        std::string lang;
    } cases[] = {
        {"no file", nullptr, true, "ja"},
        {"english", R"({"language": "en"})", false, "en"},
        {"no language member", R"({"autocq": {}})", false, "ja"},
        {"broken file", "{not json", false, "ja"},
    };
    for (const auto& c : cases) {
        QTemporaryDir temp;
        const fs::path base = to_path(temp.path());
        if (c.file) {
            fs::create_directories(base / "config");
            std::ofstream(base / "config" / "config.json") << c.file;
        }
        ui::MainWindow window(base);
        EXPECT_EQ(window.first_launch, c.first_launch) << c.name;
        EXPECT_EQ(window.lang, c.lang) << c.name;
        EXPECT_EQ(&window.config, &window.store.data) << c.name;
    }
}

}  // namespace
