// The program installed as a Linux desktop program: `cmake --install` of the built tree into a
// private DESTDIR, made read-only, then started from there as the menu would start it; the menu
// entry and metadata through their validators; and the Debian package made from the same tree.
#include <gtest/gtest.h>
#include <signal.h>

#include <QElapsedTimer>
#include <QImage>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "shell/app_paths.h"
#include "shell/single_instance.h"
#include "tests/support/qt_app.h"
#include "ui/about_window.h"
#include "ui/main_window.h"

namespace fs = std::filesystem;

namespace {

constexpr int START_TIMEOUT_MS = 15000;
const std::string APP_ID = MORIVANE_APP_ID;
// The first run below chooses English, so the running window says it in English.
const QByteArray STATUS_LINE =
    QStringLiteral(
        "status: MORIVANE is already running; its window has been brought to the front.\n")
        .toUtf8();

QString q(const fs::path& path) {
    return QString::fromStdString(path.string());
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Outcome {
    bool finished = false;
    int exit_code = -1;
    std::string out;  // standard output and error together
};

// Runs a command to its end with the given variables added to the environment.
Outcome run(const QString& program, const QStringList& args,
            const std::map<QString, QString>& env = {}, int timeout_ms = 120000,
            const fs::path& working_dir = {}) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [key, value] : env) environment.insert(key, value);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!working_dir.empty()) process.setWorkingDirectory(q(working_dir));
    process.start(program, args);
    Outcome outcome;
    outcome.finished = process.waitForStarted(10000) && process.waitForFinished(timeout_ms);
    outcome.exit_code = process.exitCode();
    outcome.out = process.readAll().toStdString();
    return outcome;
}

// Every file and link under root, as paths relative to it, sorted.
std::set<std::string> files_under(const fs::path& root) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory() || entry.is_symlink())
            files.insert(fs::relative(entry.path(), root).string());
    return files;
}

// Every file under root with its size and change time: what a start must leave as it was.
std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> snapshot(
    const fs::path& root) {
    std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const auto size = entry.is_regular_file() ? entry.file_size() : 0;
        files[fs::relative(entry.path(), root).string()] = {size, entry.last_write_time()};
    }
    return files;
}

// Takes the write permission from everyone, or gives it back to the owner (to clean up).
void set_writable(const fs::path& root, bool writable) {
    const auto bits =
        writable ? fs::perms::owner_write
                 : fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    const auto option = writable ? fs::perm_options::add : fs::perm_options::remove;
    fs::permissions(root, bits, option);
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_symlink()) fs::permissions(entry.path(), bits, option);
}

// One install for the whole test program, with the prefix a package uses, in a read-only
// DESTDIR; and a fresh per-user data home for each test.
class Installed : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::random_device seed;
        stage = fs::temp_directory_path() / ("morivane-install-" + std::to_string(seed()));
        fs::create_directories(stage);
        install_result = run(QStringLiteral(CMAKE_COMMAND),
                             {QStringLiteral("--install"), QStringLiteral(MORIVANE_BUILD_DIR),
                              QStringLiteral("--prefix"), QStringLiteral("/usr")},
                             {{QStringLiteral("DESTDIR"), q(stage)}});
        if (install_result.exit_code == 0) set_writable(stage, false);
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        if (fs::exists(stage)) set_writable(stage, true);
        fs::remove_all(stage, ignored);
    }
    void SetUp() override {
        ASSERT_TRUE(install_result.finished && install_result.exit_code == 0) << install_result.out;
        ASSERT_TRUE(home.isValid());
    }

    static fs::path usr() { return stage / "usr"; }
    fs::path data_home() const { return fs::path(home.path().toStdString()) / "data"; }
    fs::path user_base() const { return data_home() / "morivane"; }

    // The installed program, started as the menu starts it: from the home folder, with the
    // test switches that let the test answer the first run and watch the status bar.
    std::unique_ptr<QProcess> launch(const QString& first_run_answer = {}) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString& key : env.keys())
            if (key.startsWith(QStringLiteral("MORIVANE_"))) env.remove(key);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), q(data_home()));
        env.insert(QStringLiteral("MORIVANE_TEST_NO_DIALOGS"), QStringLiteral("1"));
        env.insert(QStringLiteral("MORIVANE_TEST_ECHO_STATUS"), QStringLiteral("1"));
        if (!first_run_answer.isEmpty())
            env.insert(QStringLiteral("MORIVANE_TEST_FIRST_RUN"), first_run_answer);
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(home.path());
        process->start(q(usr() / "bin" / "morivane"), {});
        EXPECT_TRUE(process->waitForStarted(START_TIMEOUT_MS));
        return process;
    }

    static bool wait_listening(const fs::path& base, QProcess& process) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < START_TIMEOUT_MS && process.state() == QProcess::Running) {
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

    static bool wait_for(QProcess& process, QByteArray& seen, const QByteArray& needle) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < START_TIMEOUT_MS) {
            seen += process.readAllStandardOutput();
            if (seen.contains(needle)) return true;
            if (process.state() != QProcess::Running) return false;
            process.waitForReadyRead(100);
        }
        return false;
    }

    static inline fs::path stage;
    static inline Outcome install_result;
    QTemporaryDir home;
};

// What the install lays out, relative to its root: the two programs, the licence folder as the
// build made it, the menu entry with its icon, the metadata and the Debian documents. Nothing
// else: no test program, no config/, log/ or bak/.
std::set<std::string> expected_install() {
    std::set<std::string> files = {
        "usr/bin/morivane",
        "usr/bin/morivane-tbsk",
        "usr/share/applications/" + APP_ID + ".desktop",
        "usr/share/icons/hicolor/128x128/apps/" + APP_ID + ".png",
        "usr/share/metainfo/" + APP_ID + ".metainfo.xml",
        "usr/share/doc/morivane/copyright",
        "usr/share/doc/morivane/changelog.gz",
    };
    for (const std::string& licence : files_under(fs::path(MORIVANE_BIN_DIR) / "licenses"))
        files.insert("usr/share/morivane/licenses/" + licence);
    return files;
}

TEST_F(Installed, LaysOutTheUsualPlaces) {
    EXPECT_EQ(files_under(stage), expected_install());

    for (const char* program : {"morivane", "morivane-tbsk"}) {
        const auto perms = fs::status(usr() / "bin" / program).permissions();
        EXPECT_NE(perms & fs::perms::others_exec, fs::perms::none) << program;
    }
    const fs::path licences = fs::path(MORIVANE_BIN_DIR) / "licenses";
    ASSERT_FALSE(files_under(licences).empty());
    for (const std::string& licence : files_under(licences))
        EXPECT_EQ(read_file(usr() / "share" / "morivane" / "licenses" / licence),
                  read_file(licences / licence))
            << licence;
    const QImage icon(q(usr() / "share/icons/hicolor/128x128/apps" / (APP_ID + ".png")));
    EXPECT_EQ(icon.size(), QSize(128, 128));
}

TEST_F(Installed, MenuEntryAndMetadataPassTheirValidatorsAndAgree) {
    const fs::path desktop = usr() / "share/applications" / (APP_ID + ".desktop");
    const fs::path metainfo = usr() / "share/metainfo" / (APP_ID + ".metainfo.xml");
    const Outcome entry = run(QStringLiteral("desktop-file-validate"), {q(desktop)});
    ASSERT_TRUE(entry.finished) << "desktop-file-validate (desktop-file-utils) did not run";
    EXPECT_EQ(entry.exit_code, 0) << entry.out;
    EXPECT_EQ(entry.out, "");  // hints and warnings too
    const Outcome meta =
        run(QStringLiteral("appstreamcli"), {QStringLiteral("validate"), QStringLiteral("--no-net"),
                                             QStringLiteral("--explain"), q(metainfo)});
    ASSERT_TRUE(meta.finished) << "appstreamcli (appstream) did not run";
    EXPECT_EQ(meta.exit_code, 0) << meta.out;

    // The entry starts the installed program, shows the installed icon, and the metadata names
    // the entry and this version.
    const std::string entry_text = read_file(desktop);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(entry_text, match, std::regex("\nExec=([^\n]*)\n")));
    EXPECT_TRUE(fs::exists(usr() / "bin" / match[1].str())) << match[1];
    ASSERT_TRUE(std::regex_search(entry_text, match, std::regex("\nIcon=([^\n]*)\n")));
    EXPECT_TRUE(fs::exists(usr() / "share/icons/hicolor/128x128/apps" / (match[1].str() + ".png")));
    const std::string meta_text = read_file(metainfo);
    ASSERT_TRUE(std::regex_search(meta_text, match,
                                  std::regex("<launchable type=\"desktop-id\">([^<]*)<")));
    EXPECT_EQ(match[1].str(), desktop.filename().string());
    ASSERT_TRUE(std::regex_search(meta_text, match, std::regex("<release version=\"([^\"]*)\"")));
    EXPECT_EQ(match[1].str(), MORIVANE_VERSION);

    const Outcome version = run(q(usr() / "bin" / "morivane"), {QStringLiteral("--version")});
    EXPECT_EQ(version.out, "MORIVANE " MORIVANE_VERSION "\n");
}

TEST_F(Installed, StartsWithTheOperatorsFilesInTheDataFolderAndHandsOver) {
    const auto before = snapshot(stage);
    auto first = launch(QStringLiteral("English|ja1abc"));
    ASSERT_TRUE(wait_listening(user_base(), *first)) << first->readAllStandardError().toStdString();

    // The first run was answered and saved in the per-user folder, which has the usual layout.
    QElapsedTimer clock;
    clock.start();
    const fs::path config = user_base() / "config" / "config.json";
    while (read_file(config).find("JA1ABC") == std::string::npos &&
           clock.elapsed() < START_TIMEOUT_MS)
        QThread::msleep(50);
    const std::string saved = read_file(config);
    EXPECT_NE(saved.find("\"callsign\": \"JA1ABC\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"language\": \"en\""), std::string::npos) << saved;
    for (const char* folder : {"config", "log", "bak"})
        EXPECT_TRUE(fs::is_directory(user_base() / folder)) << folder;
    EXPECT_TRUE(fs::exists(user_base() / "config" / "morivane.lock"));

    // A second start, as a second click in the menu, brings the first to the front and ends.
    QByteArray seen;
    const Outcome second = [&] {
        auto process = launch();
        Outcome outcome;
        outcome.finished = process->waitForFinished(START_TIMEOUT_MS);
        outcome.exit_code = process->exitCode();
        outcome.out = process->readAllStandardError().toStdString();
        return outcome;
    }();
    ASSERT_TRUE(second.finished);
    EXPECT_EQ(second.exit_code, 0) << second.out;
    EXPECT_TRUE(wait_for(*first, seen, STATUS_LINE)) << seen.toStdString();

    ::kill(static_cast<pid_t>(first->processId()), SIGTERM);
    ASSERT_TRUE(first->waitForFinished(START_TIMEOUT_MS));
    EXPECT_EQ(first->exitCode(), 0) << first->readAllStandardError().toStdString();
    EXPECT_FALSE(fs::exists(user_base() / "config" / "morivane.lock"));

    // Nothing of the install was touched or added to, whoever may write there.
    EXPECT_EQ(snapshot(stage), before);
    // The operator's folder holds the operator's files, not the install's.
    EXPECT_FALSE(fs::exists(user_base() / "licenses"));
}

TEST_F(Installed, AboutWindowOpensTheInstalledLicence) {
    setenv("XDG_DATA_HOME", data_home().c_str(), 1);
    const shell::InstallationFolders folders = shell::installation_folders(usr() / "bin");
    EXPECT_EQ(folders.base, user_base());
    ui::MainWindow window(folders.base, folders.licenses);
    window.show_about();
    ASSERT_NE(window.about_window, nullptr);
    const fs::path licence = window.about_window->license_file();
    EXPECT_EQ(licence, usr() / "share" / "morivane" / "licenses" / "TBSKmodem_LICENSE.txt");
    EXPECT_TRUE(fs::is_regular_file(licence));
    window.about_window->close();
}

// The Debian package, made by CPack from the same built tree (nothing is compiled again).
TEST_F(Installed, DebianPackageHoldsTheInstallAndPassesLintian) {
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    const fs::path out_dir(out.path().toStdString());
    const Outcome pack =
        run(QStringLiteral(CPACK_COMMAND),
            {QStringLiteral("--config"), QStringLiteral(MORIVANE_BUILD_DIR "/CPackConfig.cmake"),
             QStringLiteral("-B"), q(out_dir)},
            {}, 300000);
    ASSERT_TRUE(pack.finished && pack.exit_code == 0) << pack.out;
    fs::path deb;
    for (const auto& entry : fs::directory_iterator(out_dir))
        if (entry.path().extension() == ".deb") deb = entry.path();
    ASSERT_FALSE(deb.empty()) << pack.out;
    EXPECT_TRUE(deb.filename().string().starts_with("morivane_" MORIVANE_VERSION "_")) << deb;

    // The package holds exactly what the install lays out.
    const Outcome contents =
        run(QStringLiteral("dpkg-deb"), {QStringLiteral("--contents"), q(deb)});
    ASSERT_EQ(contents.exit_code, 0) << contents.out;
    std::set<std::string> packed;
    std::istringstream lines(contents.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == 'd') continue;
        const auto at = line.find(" ./");
        ASSERT_NE(at, std::string::npos) << line;
        packed.insert(line.substr(at + 3));
    }
    EXPECT_EQ(packed, expected_install());

    const auto field = [&](const char* name) {
        Outcome f = run(QStringLiteral("dpkg-deb"),
                        {QStringLiteral("--field"), q(deb), QString::fromLatin1(name)});
        while (!f.out.empty() && f.out.back() == '\n') f.out.pop_back();
        return f.out;
    };
    EXPECT_EQ(field("Package"), "morivane");
    EXPECT_EQ(field("Version"), MORIVANE_VERSION);
    const std::string depends = field("Depends");
    for (const char* needed :
         {"libc6", "libqt6widgets6", "libportaudio2", "libfftw3", "qt6-qpa-plugins"})
        EXPECT_NE(depends.find(needed), std::string::npos) << needed << " missing in " << depends;

    const Outcome lint =
        run(QStringLiteral("lintian"),
            {QStringLiteral("--fail-on"), QStringLiteral("error"), q(deb)}, {}, 300000);
    ASSERT_TRUE(lint.finished) << "lintian did not run";
    EXPECT_EQ(lint.exit_code, 0) << lint.out;
    EXPECT_EQ(lint.out.find("\nE: "), std::string::npos) << lint.out;
    EXPECT_FALSE(lint.out.starts_with("E: ")) << lint.out;

    // apt would install it here: every dependency can be met.
    const Outcome apt =
        run(QStringLiteral("apt-get"),
            {QStringLiteral("install"), QStringLiteral("--simulate"),
             QStringLiteral("--no-install-recommends"), q(deb)},
            {{QStringLiteral("DEBIAN_FRONTEND"), QStringLiteral("noninteractive")}});
    EXPECT_EQ(apt.exit_code, 0) << apt.out;
    EXPECT_NE(apt.out.find("Inst morivane "), std::string::npos) << apt.out;
}

}  // namespace
