// Start-up as the operator meets it: the built program, copied into temporary installation
// folders and run as real processes on the offscreen platform; and the main window's shell
// in-process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QStatusBar>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

#include "app/startup.h"
#include "app/single_instance.h"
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

std::string testsupport_read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void ensure_app() {
    ASSERT_NE(QCoreApplication::instance(), nullptr);
}

fs::path to_path(const QString& text) {
    return fs::path(text.toStdU16String());
}
QString to_qstring(const fs::path& path) {
    return QString::fromStdU16String(path.u16string());
}

// A copy of the built program in a folder of its own: one installation, portable (its config/
// folder keeps its files beside it) unless asked otherwise.
struct Installation {
    explicit Installation(bool portable = true) {
        EXPECT_TRUE(folder.isValid());
        base = fs::canonical(to_path(folder.path()));
        fs::copy_file(fs::path(MORIVANE_BIN_DIR) / "morivane", base / "morivane");
        if (portable) fs::create_directory(base / "config");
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
        // A program that does not run portable keeps its files here, never in the real home.
        env.insert(QStringLiteral("XDG_DATA_HOME"), to_qstring(data_home()));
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
            probe.connectToServer(app::endpoint(base));
            if (probe.waitForConnected(200)) {
                probe.abort();
                return true;
            }
            QThread::msleep(50);
        }
        return false;
    }

    fs::path data_home() const { return to_path(elsewhere.path()) / "data"; }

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
            ASSERT_TRUE(listener.listen(app::endpoint(folder.base)));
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
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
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

// Audio IN on a device whose reads never return (an ALSA file input on a FIFO that has a writer
// which never writes): a stop request still ends the process within a few seconds, saying on
// standard error which thread it left, and the next start takes the lock.
TEST_F(StartUp, StopSignalEndsTheProgramEvenWhenAudioInNeverReturns) {
    Installation folder;
    const fs::path fifo = folder.base / "stuck_in.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Held open for reading and writing: the program's reads find a writer and no data.
    const int held = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const fs::path alsa = folder.base / "asound.conf";
    std::ofstream(alsa) << "pcm.null { type null }\npcm.default { type null }\n"
                        << "pcm.stuck_in { type file slave.pcm \"null\" file \"/dev/null\" "
                        << "infile \"" << fifo.string() << "\" format \"raw\" }\n";
    fs::create_directories(folder.base / "config");
    std::ofstream(folder.base / "config" / "config.json")
        << R"({"language": "en", "warning_ack": true, "backup": {"on_exit": false},)"
        << R"( "rig": {"audio_in": "ALSA|stuck_in|1"}})";
    qputenv("ALSA_CONFIG_PATH", QByteArray::fromStdString(alsa.string()));
    qputenv("JACK_NO_START_SERVER", "1");
    auto running = launch(folder.program());
    qunsetenv("ALSA_CONFIG_PATH");
    ASSERT_TRUE(wait_listening(folder.base, *running));
    // Let the capture thread reach its read.
    QThread::msleep(1500);
    ASSERT_EQ(running->process.state(), QProcess::Running);

    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(running->stop(SIGTERM));
    EXPECT_LT(clock.elapsed(), 8000);
    EXPECT_EQ(running->process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(running->process.exitCode(), 0);
    EXPECT_TRUE(
        running->err.contains("exiting without the threads that did not stop: MORIVANE "
                              "Audio IN"))
        << running->err.toStdString();
    EXPECT_FALSE(fs::exists(folder.lock_file()));
    // The configuration was saved on the way out, as in any close.
    EXPECT_NE(testsupport_read(folder.base / "config" / "config.json").find("\"windows\""),
              std::string::npos);

    auto next = launch(folder.program());
    EXPECT_TRUE(wait_listening(folder.base, *next));
    EXPECT_TRUE(next->stop());
    ::close(held);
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

TEST_F(StartUp, FolderWithoutConfigKeepsTheFilesInThePerUserDataFolder) {
    Installation folder(false);
    const fs::path user_base = data_home() / "morivane";
    auto first = launch(folder.program());
    ASSERT_TRUE(wait_listening(user_base, *first));
    EXPECT_TRUE(fs::exists(user_base / "config" / "morivane.lock"));
    for (const auto& d : {"config", "log", "bak"})
        EXPECT_TRUE(fs::is_directory(user_base / d)) << d;
    EXPECT_FALSE(fs::exists(user_base / "licenses"));  // the install's, not the operator's
    for (const auto& d : {"config", "log", "bak", "licenses"})
        EXPECT_FALSE(fs::exists(folder.base / d)) << d;

    // A second start of the same program goes to the same folder and hands over.
    const Finished second = run_to_end(folder.program());
    ASSERT_TRUE(second.in_time);
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_TRUE(first->wait_for_output(STATUS_LINE)) << first->out;
    ASSERT_TRUE(first->stop());
    EXPECT_EQ(first->process.exitCode(), 0);
    EXPECT_FALSE(fs::exists(user_base / "config" / "morivane.lock"));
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
// A lock file nobody holds, and starts that meet a holder that is still starting

// Writes a lock file as another process would have left it, changed an hour ago unless `fresh`.
void leave_lock_file(const fs::path& file, const std::string& content, bool fresh = false) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    if (!fresh) fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

std::string random_bytes(std::size_t count) {
    std::mt19937 random(7);
    std::string bytes(count, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

TEST_F(StartUp, LockFileThatNobodyHoldsIsTakenOver) {
    const struct {
        const char* name;
        std::string content;
        bool fresh;
    } cases[] = {
        {"empty", "", false},
        {"random bytes", random_bytes(300), false},
        {"another computer", "4242\nmorivane\nthe-computer-at-the-club\n", false},
        {"a process that has ended",
         "999999999\nmorivane\n" + QSysInfo::machineHostName().toStdString() + "\n", false},
        // A holder locks its file a moment after making it, so a new file is given that moment.
        {"empty and new", "", true},
    };
    for (const auto& c : cases) {
        Installation folder;
        leave_lock_file(folder.lock_file(), c.content, c.fresh);
        auto running = launch(folder.program());
        ASSERT_TRUE(wait_listening(folder.base, *running)) << c.name;
        ASSERT_TRUE(running->stop()) << c.name;
        EXPECT_EQ(running->process.exitCode(), 0) << c.name;
        EXPECT_FALSE(running->err.contains(ALREADY_RUNNING_TEXT)) << c.name;
        EXPECT_FALSE(fs::exists(folder.lock_file())) << c.name;
    }
}

TEST_F(StartUp, CopyOfARunningInstallationStarts) {
    Installation original;
    auto first = launch(original.program());
    ASSERT_TRUE(wait_listening(original.base, *first));

    // Everything copied, the running instance's lock file included.
    Installation copy;
    fs::copy(original.base / "config", copy.base / "config", fs::copy_options::recursive);
    ASSERT_TRUE(fs::exists(copy.lock_file()));
    auto second = launch(copy.program());
    EXPECT_TRUE(wait_listening(copy.base, *second));
    EXPECT_FALSE(first->wait_for_output(STATUS_LINE, 300)) << "the original was asked";

    EXPECT_TRUE(second->stop());
    EXPECT_EQ(second->process.exitCode(), 0);
    EXPECT_TRUE(first->stop());
    EXPECT_EQ(first->process.exitCode(), 0);
}

TEST_F(StartUp, SecondStartWaitsForAHolderThatIsStillStarting) {
    Installation folder;
    fs::create_directories(folder.base / "config");
    QLockFile lock(to_qstring(folder.lock_file()));
    ASSERT_TRUE(lock.tryLock(0));
    auto second = launch(folder.program());

    // The holder's window takes a while; then it listens and answers.
    QThread::msleep(1500);
    EXPECT_EQ(second->process.state(), QProcess::Running);
    QLocalServer listener;
    ASSERT_TRUE(listener.listen(app::endpoint(folder.base)));
    ASSERT_TRUE(listener.waitForNewConnection(START_TIMEOUT_MS));
    QLocalSocket* client = listener.nextPendingConnection();
    while (!client->canReadLine() && client->waitForReadyRead(3000)) {
    }
    EXPECT_EQ(client->readLine(), QByteArray("ACTIVATE\n"));
    client->write("OK\n");
    client->flush();
    client->waitForBytesWritten(1000);

    ASSERT_TRUE(second->process.waitForFinished(EXIT_TIMEOUT_MS));
    EXPECT_EQ(second->process.exitCode(), 0);
    EXPECT_FALSE(second->process.readAllStandardError().contains(ALREADY_RUNNING_TEXT));
}

TEST_F(StartUp, DoubleClickStartsOneInstance) {
    for (int round = 0; round < 3; ++round) {
        Installation folder;
        auto a = launch(folder.program());
        auto b = launch(folder.program());
        // One of them runs, the other hands over to it and ends quietly.
        QElapsedTimer clock;
        clock.start();
        // QProcess learns of an exit only while it waits.
        Running* ended = nullptr;
        while (!ended && clock.elapsed() < 3 * START_TIMEOUT_MS) {
            if (a->process.waitForFinished(25))
                ended = a.get();
            else if (b->process.waitForFinished(25))
                ended = b.get();
        }
        ASSERT_NE(ended, nullptr) << round << ": both still run";
        Running& first = ended == a.get() ? *b : *a;
        EXPECT_EQ(first.process.state(), QProcess::Running) << round;
        EXPECT_EQ(ended->process.exitCode(), 0) << round;
        EXPECT_FALSE(ended->process.readAllStandardError().contains(ALREADY_RUNNING_TEXT)) << round;
        EXPECT_TRUE(first.wait_for_output(STATUS_LINE)) << round;
        EXPECT_TRUE(first.stop()) << round;
        EXPECT_EQ(first.process.exitCode(), 0) << round;
    }
}

// ---------------------------------------------------------------------------------------------
// Start-up failures: a bilingual message (Japanese first), exit code 1

// The Japanese line, then the English line, then the details.
void expect_bilingual(const QByteArray& err, const QString& message) {
    EXPECT_TRUE(err.contains(message.toUtf8())) << err;
    const QStringList lines = message.split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 2);
    const bool japanese = std::any_of(lines[0].begin(), lines[0].end(),
                                      [](QChar ch) { return ch.unicode() >= 0x3040; });
    EXPECT_TRUE(japanese) << lines[0];
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("MORIVANE"))) << lines[1];
}

TEST_F(StartUp, FolderInPlaceOfTheLockFileHasItsOwnMessage) {
    Installation folder;
    fs::create_directories(folder.lock_file());
    const Finished result = run_to_end(folder.program());
    ASSERT_TRUE(result.in_time);
    EXPECT_EQ(result.exit_code, 1);
    const QString message = app::lock_is_folder_message(folder.lock_file());
    expect_bilingual(result.err, message);
    EXPECT_TRUE(message.contains(to_qstring(folder.lock_file())));
    EXPECT_TRUE(fs::is_directory(folder.lock_file()));  // left for the operator
}

TEST_F(StartUp, LockThatCannotBeJudgedNamesTheFile) {
    Installation folder;
    fs::create_directories(folder.base / "config");
    // A link where the lock file belongs: nothing safe can be said about who made it.
    fs::create_symlink(folder.base / "nowhere", folder.lock_file());
    const Finished result = run_to_end(folder.program());
    ASSERT_TRUE(result.in_time);
    EXPECT_EQ(result.exit_code, 1);
    expect_bilingual(result.err, app::lock_maybe_stale_message(folder.lock_file()));
    EXPECT_TRUE(fs::is_symlink(folder.lock_file()));
}

// The system's reason is its own; the message around it and the path are ours.
TEST_F(StartUp, FoldersOrLockFileThatCannotBeMadeAreReported) {
    // A folder where no one may create files, even an administrator: the kernel's own.
    const fs::path refusing = "/sys/kernel";
    const bool refuses = fs::is_directory(refusing) && !std::ofstream(refusing / "morivane.lock");
    std::error_code ignored;
    if (!refuses) fs::remove(refusing / "morivane.lock", ignored);
    const struct {
        const char* name;
        std::function<bool(const Installation&)> spoil;  // false: cannot be set up here
        const char* says;
        fs::path named;  // under the installation
    } cases[] = {
        {"a file where the log folder belongs",
         [](const Installation& folder) {
             std::ofstream(folder.base / "log") << "not a folder";
             return true;
         },
         "MORIVANEを起動できません。フォルダーを作成できませんでした。\n"
         "MORIVANE cannot start: its folders could not be created.\n",
         "log"},
        {"a config folder that refuses new files",
         [&](const Installation& folder) {
             if (!refuses) return false;
             fs::remove(folder.base / "config");
             fs::create_directory_symlink(refusing, folder.base / "config");
             return true;
         },
         "MORIVANEを起動できません。ロックファイルを作成できませんでした。\n"
         "MORIVANE cannot start: its lock file could not be created.\n",
         fs::path("config") / "morivane.lock"},
    };
    for (const auto& c : cases) {
        Installation folder;
        if (!c.spoil(folder)) {
            std::printf("skipped here: %s\n", c.name);
            continue;
        }
        const Finished result = run_to_end(folder.program());
        ASSERT_TRUE(result.in_time) << c.name;
        EXPECT_EQ(result.exit_code, 1) << c.name;
        EXPECT_TRUE(result.err.contains(c.says)) << c.name << ": " << result.err;
        const QString path = to_qstring(folder.base / c.named) + QStringLiteral(": ");
        EXPECT_TRUE(result.err.contains(path.toUtf8())) << c.name << ": " << result.err;
    }
}

TEST_F(StartUp, HelpAndVersionPrintAndMakeNothing) {
    const struct {
        const char* option;
        QByteArray starts;
    } cases[] = {
        {"--help", "MORIVANE 0.15\n\nusage: morivane [--help | --version]\n"},
        {"--version", "MORIVANE 0.15\n"},
    };
    for (const auto& c : cases) {
        Installation folder;
        auto running = launch(folder.program(), {QString::fromLatin1(c.option)});
        ASSERT_TRUE(running->process.waitForFinished(EXIT_TIMEOUT_MS)) << c.option;
        EXPECT_EQ(running->process.exitCode(), 0) << c.option;
        const QByteArray out = running->process.readAllStandardOutput();
        EXPECT_TRUE(out.startsWith(c.starts)) << out;
        for (const auto& d : {"log", "bak", "licenses"})
            EXPECT_FALSE(fs::exists(folder.base / d)) << c.option << " made " << d;
        EXPECT_TRUE(fs::is_empty(folder.base / "config")) << c.option;
        EXPECT_FALSE(fs::exists(data_home())) << c.option;
    }
}

// ---------------------------------------------------------------------------------------------
// A configuration file that cannot be used

TEST_F(StartUp, BrokenConfigurationIsKeptAndReportedOnce) {
    const struct {
        const char* name;
        std::string content;
        const char* reason;
    } cases[] = {
        {"hand edit with a typo", "{\n  \"language\": \"en\",\n  \"callsign\": JA1ZZZ\n}",
         "parse error at line 3, column "},
        {"runaway size", "{\"pad\": \"" + std::string(2 << 20, 'x') + "\"}", "larger than 1 MiB"},
    };
    for (const auto& c : cases) {
        Installation folder;
        const fs::path config = folder.base / "config" / "config.json";
        fs::create_directories(config.parent_path());
        std::ofstream(config, std::ios::binary) << c.content;

        auto running = launch(folder.program());
        ASSERT_TRUE(wait_listening(folder.base, *running)) << c.name;
        ASSERT_TRUE(running->stop()) << c.name;
        EXPECT_EQ(running->process.exitCode(), 0) << c.name;

        const fs::path kept = folder.base / "config" / "config.json.broken";
        std::ifstream in(kept, std::ios::binary);
        const std::string kept_content((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
        EXPECT_EQ(kept_content, c.content) << c.name;
        const QByteArray first_line =
            "設定ファイルを読み込めなかったため、初期設定で起動しました。"
            "読み込めなかったファイルは次の名前で残してあります。\n"
            "The settings file could not be read, so MORIVANE started with the default "
            "settings. The file that failed is kept as:\n";
        EXPECT_EQ(running->err.count(first_line), 1) << c.name << ": " << running->err;
        EXPECT_TRUE(running->err.contains(to_qstring(kept).toUtf8() + "\n")) << running->err;
        EXPECT_TRUE(running->err.contains(c.reason)) << c.name << ": " << running->err;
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
