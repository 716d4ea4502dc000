// The first start of a fresh installation as a new operator meets it: the built program, copied
// into an empty folder and run as a process on the offscreen platform, shows the first-run
// window; answering it stores the language and the call sign, and closing it without a call sign
// ends the program normally with the lock released.
//
// A process's window cannot be clicked from here, so the program's test switch
// MORIVANE_TEST_FIRST_RUN has it choose the language entry, type the call and press Continue
// through the window's own widgets (or close the window).
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

#include "shell/config_store.h"

namespace {

namespace fs = std::filesystem;
using Json = shell::ConfigTree;

constexpr int START_TIMEOUT_MS = 15000;
constexpr int EXIT_TIMEOUT_MS = 15000;

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "test_first_run";
        static char* argv[] = {name, nullptr};
        _application = std::make_unique<QCoreApplication>(argc, argv);
    }
    void TearDown() override { _application.reset(); }

private:
    std::unique_ptr<QCoreApplication> _application;
};
[[maybe_unused]] ::testing::Environment* const qt_environment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A fresh portable installation: the built program in a folder of its own with an empty config/.
class FirstStart : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(elsewhere.isValid());
        base = fs::canonical(fs::path(folder.path().toStdString()));
        fs::copy_file(fs::path(MORIVANE_BIN_DIR) / "morivane", base / "morivane");
        fs::create_directory(base / "config");
    }
    void TearDown() override {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(3000);
        }
    }

    void launch(const QString& answer) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString& key : env.keys())
            if (key.startsWith(QStringLiteral("MORIVANE_"))) env.remove(key);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("MORIVANE_TEST_NO_DIALOGS"), QStringLiteral("1"));
        env.insert(QStringLiteral("MORIVANE_TEST_FIRST_RUN"), answer);
        // Should the folder not count as portable, the files land here, not in the real home.
        env.insert(QStringLiteral("XDG_DATA_HOME"), elsewhere.path() + QStringLiteral("/data"));
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(elsewhere.path());
        process.start(QString::fromStdString((base / "morivane").string()), {});
        ASSERT_TRUE(process.waitForStarted(START_TIMEOUT_MS));
    }

    // The saved configuration, once it satisfies `ready` (or the time is up).
    Json wait_for_config(const std::function<bool(const Json&)>& ready) {
        QElapsedTimer clock;
        clock.start();
        Json config = Json::object();
        while (clock.elapsed() < START_TIMEOUT_MS && process.state() == QProcess::Running) {
            config = Json::parse(read_file(config_file()), nullptr, false);
            if (config.is_object() && ready(config)) return config;
            QThread::msleep(50);
        }
        return config.is_object() ? config : Json::object();
    }

    fs::path config_file() const { return base / "config" / "config.json"; }
    fs::path lock_file() const { return base / "config" / "morivane.lock"; }

    QTemporaryDir folder, elsewhere;
    fs::path base;
    QProcess process;
};

TEST_F(FirstStart, TheAnswersAreStoredAndTheProgramGoesOn) {
    const struct {
        const char* answer;
        const char* language;
        const char* call;
    } cases[] = {
        {"English|  ja1abc ", "en", "JA1ABC"},
        {"日本語|7k1xyz/p", "ja", "7K1XYZ/P"},
    };
    for (const auto& c : cases) {
        TearDown();
        fs::remove_all(base / "config");
        fs::create_directory(base / "config");  // still a portable installation, but fresh
        ASSERT_FALSE(fs::exists(config_file()));
        launch(QString::fromUtf8(c.answer));
        const Json saved =
            wait_for_config([](const Json& config) { return config.value("callsign", "") != ""; });
        EXPECT_EQ(saved.value("callsign", ""), c.call) << c.answer;
        EXPECT_EQ(saved.value("language", ""), c.language) << c.answer;
        EXPECT_EQ(process.state(), QProcess::Running) << c.answer;  // the note is open now

        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        ASSERT_TRUE(process.waitForFinished(EXIT_TIMEOUT_MS)) << c.answer;
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << c.answer;
        EXPECT_EQ(process.exitCode(), 0) << c.answer;
        EXPECT_FALSE(fs::exists(lock_file())) << c.answer;
        const Json after = Json::parse(read_file(config_file()));
        EXPECT_EQ(after["callsign"], c.call) << c.answer;
        EXPECT_EQ(after["warning_ack"], false) << c.answer;  // shown, not acknowledged
    }
}

TEST_F(FirstStart, ClosingWithoutACallSignEndsTheProgram) {
    launch(QStringLiteral("close"));
    ASSERT_TRUE(process.waitForFinished(EXIT_TIMEOUT_MS)) << process.readAllStandardError().data();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_FALSE(fs::exists(lock_file()));
    const Json saved = Json::parse(read_file(config_file()));
    EXPECT_EQ(saved["callsign"], "");
    EXPECT_TRUE(saved["windows"].contains("first_run"));
    EXPECT_TRUE(saved["windows"].contains("main"));

    // The next start asks again.
    launch(QStringLiteral("close"));
    ASSERT_TRUE(process.waitForFinished(EXIT_TIMEOUT_MS));
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_FALSE(fs::exists(lock_file()));
}

}  // namespace
