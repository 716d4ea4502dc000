// The program's command line: "--apply-update" and exactly three more words run the update
// helper; every other command line is a normal start, which reports itself to a waiting helper
// once its window shows. Runs the real program, copied into temporary installations.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/updater/package_fixture.h"
#include "updater/update.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char TOKEN[] = "00112233445566778899aabbccddeeff";

QString q(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// The program copied into its own folder, which its config/ folder makes a portable
// installation: the base folder.
fs::path install_program(const fs::path& folder, bool portable = true) {
    fs::create_directories(portable ? folder / "config" : folder);
    const fs::path program = folder / "morivane";
    fs::copy_file(MORIVANE_PROGRAM, program);
    return program;
}

void start(QProcess& process, const fs::path& program, const QStringList& arguments) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // A start that does not run portable keeps its files beside the program, in data/.
    environment.insert(QStringLiteral("XDG_DATA_HOME"), q(program.parent_path() / "data"));
    environment.insert(QStringLiteral("MORIVANE_RESTART_TOKEN"), QString::fromLatin1(TOKEN));
    process.setProcessEnvironment(environment);
    process.start(q(program), arguments);
    ASSERT_TRUE(process.waitForStarted(20000));
}

TEST(Dispatch, OtherCommandLinesStartTheProgram) {
    const QStringList command_lines[] = {
        {},
        {QStringLiteral("--apply-update"), QStringLiteral("a"), QStringLiteral("b")},
        {QStringLiteral("--apply-update"), QStringLiteral("a"), QStringLiteral("b"),
         QStringLiteral("c"), QStringLiteral("d")},
        {QStringLiteral("a"), QStringLiteral("--apply-update"), QStringLiteral("b"),
         QStringLiteral("c")},
    };
    for (const QStringList& arguments : command_lines) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        QTemporaryDir dir;
        const fs::path base(dir.path().toStdString());
        const fs::path program = install_program(base);
        QProcess process;
        start(process, program, arguments);
        const fs::path receipt = base / "bak" / "updates" / "restart-ready.json";
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!fs::exists(receipt) && process.state() == QProcess::Running &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(fs::exists(receipt)) << process.readAllStandardError().toStdString();
        const auto data = updater::Manifest::parse(fixture::read_file(receipt));
        EXPECT_EQ(data["token"], TOKEN);
        EXPECT_EQ(data["pid"], process.processId());
        process.terminate();  // closes the windows as the operator would
        EXPECT_TRUE(process.waitForFinished(30000));
    }
}

TEST(Dispatch, FourWordsRunTheHelper) {
    QTemporaryDir dir;
    const fs::path base(dir.path().toStdString());
    const fs::path root = base / "MORIVANE";
    fixture::write_file(root / updater::EXE, "MZ old program");
    fixture::write_file(root / updater::LICENSE, "old licence\n");
    updater::create_manifest(root, "0.15");
    const auto package = fixture::release("0.16");
    package.write(base / "release.zip");
    const fs::path stage = updater::prepare_update(base / "release.zip", root, "0.15");
    const fs::path program = install_program(base / "helper", false);

    QProcess process;
    // The launching program has ended: no process has id 0.
    start(process, program,
          {QStringLiteral("--apply-update"), q(stage), q(root), QStringLiteral("0")});
    ASSERT_TRUE(process.waitForFinished(60000));

    // Applied, then the restart of a Windows executable fails here: code 2.
    EXPECT_EQ(process.exitCode(), 2);
    EXPECT_EQ(fixture::read_file(root / updater::EXE), package.members[0].data);
    EXPECT_EQ(updater::Manifest::parse(fixture::read_file(stage / "result.json"))["status"],
              "succeeded");
    const std::string message = fixture::read_file(stage / "restart-error.txt");
    EXPECT_TRUE(message.starts_with("更新は完了しましたが再起動を確認できません。\n")) << message;
    EXPECT_NE(process.readAllStandardError().toStdString().find("MORIVANE 更新: " + message),
              std::string::npos);
    // The helper runs no normal start: the program's own folders were not made beside it.
    EXPECT_FALSE(fs::exists(base / "helper" / "config"));
    EXPECT_FALSE(fs::exists(base / "helper" / "data"));
}

}  // namespace
