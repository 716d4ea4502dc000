// The program installed as a Linux desktop program: `cmake --install` of the built tree into a
// private DESTDIR, made read-only, then started from there as the menu would start it; the menu
// entry and metadata through their validators; and the Debian package made from the same tree.
// This tree is built with the test switches, as the tests need them: what is installed and
// packaged from it must not have them, which the package's program shows under every switch
// with a simulated radio, the audio cable and a private X display.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QElapsedTimer>
#include <QImage>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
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

#include <nlohmann/json.hpp>

#include "shell/app_paths.h"
#include "app/single_instance.h"
#include "ui/translations.h"
#include "shell/version.h"
#include "tests/rig/sim_support.h"
#include "tests/support/qt_app.h"
#include "ui/about_window.h"
#include "ui/main_window.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

constexpr int START_TIMEOUT_MS = 15000;
const std::string APP_ID = MORIVANE_APP_ID;

QString q(const fs::path& path) {
    return QString::fromStdString(path.string());
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whether two files hold the same bytes, read a block at a time: programs with their debugging
// information run to hundreds of megabytes.
bool same_bytes(const fs::path& a, const fs::path& b) {
    std::error_code error;
    const auto size = fs::file_size(a, error);
    if (error || size != fs::file_size(b, error) || error) return false;
    std::ifstream in_a(a, std::ios::binary), in_b(b, std::ios::binary);
    std::vector<char> block_a(1 << 20), block_b(1 << 20);
    while (in_a && in_b) {
        in_a.read(block_a.data(), static_cast<std::streamsize>(block_a.size()));
        in_b.read(block_b.data(), static_cast<std::streamsize>(block_b.size()));
        if (in_a.gcount() != in_b.gcount() ||
            !std::equal(block_a.begin(), block_a.begin() + in_a.gcount(), block_b.begin()))
            return false;
    }
    return in_a.eof() && in_b.eof();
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

// The same under a umask that lets the group write, as many desktops set it: the folders that
// the install and the package make must not take that up.
Outcome run_group_writable(const QString& program, const QStringList& args,
                           const std::map<QString, QString>& env = {}, int timeout_ms = 120000) {
    return run(QStringLiteral("/bin/sh"),
               QStringList{QStringLiteral("-c"), QStringLiteral("umask 002 && exec \"$0\" \"$@\""),
                           program} +
                   args,
               env, timeout_ms);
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

// Every folder under root (root included) that is not rwxr-xr-x, with its permissions in octal.
std::map<std::string, std::string> odd_folders(const fs::path& root) {
    std::map<std::string, std::string> odd;
    const auto check = [&](const fs::path& folder) {
        const auto perms = fs::status(folder).permissions() & fs::perms::mask;
        if (perms != (fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec)) {
            std::ostringstream octal;
            octal << std::oct << static_cast<unsigned>(perms);
            odd[fs::relative(folder, root.parent_path()).string()] = octal.str();
        }
    };
    check(root);
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_directory() && !entry.is_symlink()) check(entry.path());
    return odd;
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
        fs::permissions(stage, fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
        install_result =
            run_group_writable(QStringLiteral(CMAKE_COMMAND),
                               {QStringLiteral("--install"), QStringLiteral(MORIVANE_BUILD_DIR),
                                QStringLiteral("--prefix"), QStringLiteral("/usr")},
                               {{QStringLiteral("DESTDIR"), q(stage)}});
        if (install_result.exit_code != 0) return;
        // Before the write permission is taken away below.
        install_folders_not_0755 = odd_folders(stage / "usr");
        set_writable(stage, false);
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

    // The installed program, started as the menu starts it: from the home folder. It has no
    // test switches, so none is given.
    std::unique_ptr<QProcess> launch() {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString& key : env.keys())
            if (key.startsWith(QStringLiteral("MORIVANE_"))) env.remove(key);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), q(data_home()));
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
            probe.connectToServer(app::endpoint(base));
            if (probe.waitForConnected(200)) {
                probe.abort();
                return true;
            }
            QThread::msleep(50);
        }
        return false;
    }

    static inline fs::path stage;
    static inline Outcome install_result;
    static inline std::map<std::string, std::string> install_folders_not_0755;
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

    // Installed under a umask that lets the group write, every folder is still rwxr-xr-x.
    EXPECT_TRUE(install_folders_not_0755.empty())
        << testing::PrintToString(install_folders_not_0755);
}

// This build has the test switches: the install says so, and lays out the program that was
// linked without them, not the one the tests drive.
TEST_F(Installed, InstallsTheProgramWithoutTheTestSwitchesAndSaysSo) {
    EXPECT_NE(install_result.out.find("MORIVANE_TEST_SWITCHES=ON"), std::string::npos)
        << install_result.out;
    const fs::path installed = usr() / "bin" / "morivane";
    EXPECT_TRUE(same_bytes(installed, fs::path(MORIVANE_BUILD_DIR) / "installed" / "morivane"))
        << "not the program linked without the switches";
    EXPECT_FALSE(same_bytes(installed, fs::path(MORIVANE_BIN_DIR) / "morivane"))
        << "the program the tests drive, with the switches";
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
    // An operator who has been through the first run and the operating note, so that no window
    // waits for an answer (the installed program has no switch to give one).
    const fs::path config = user_base() / "config" / "config.json";
    fs::create_directories(config.parent_path());
    std::ofstream(config) << nlohmann::ordered_json{
        {"language", "en"},
        {"callsign", "JA1ABC"},
        {"warning_ack", true},
        {"backup",
         {{"on_exit", false}}}}.dump(2);
    auto first = launch();
    ASSERT_TRUE(wait_listening(user_base(), *first)) << first->readAllStandardError().toStdString();

    // The per-user folder has the usual layout, and the lock is taken there.
    for (const char* folder : {"config", "log", "bak"})
        EXPECT_TRUE(fs::is_directory(user_base() / folder)) << folder;
    EXPECT_TRUE(fs::exists(user_base() / "config" / "morivane.lock"));

    // A second start, as a second click in the menu, brings the first to the front and ends
    // with 0; one the first did not answer would have shown a message box and waited.
    const Outcome second = [&] {
        auto process = launch();
        Outcome outcome;
        outcome.finished = process->waitForFinished(START_TIMEOUT_MS);
        outcome.exit_code = process->exitCode();
        outcome.out = process->readAllStandardError().toStdString();
        if (!outcome.finished) process->kill();
        return outcome;
    }();
    ASSERT_TRUE(second.finished);
    EXPECT_EQ(second.exit_code, 0) << second.out;
    EXPECT_EQ(first->state(), QProcess::Running);

    ::kill(static_cast<pid_t>(first->processId()), SIGTERM);
    ASSERT_TRUE(first->waitForFinished(START_TIMEOUT_MS));
    EXPECT_EQ(first->exitCode(), 0) << first->readAllStandardError().toStdString();
    EXPECT_FALSE(fs::exists(user_base() / "config" / "morivane.lock"));
    // Its close saved the settings where it read them, the window's placement with them.
    const auto saved = nlohmann::json::parse(read_file(config), nullptr, false);
    ASSERT_TRUE(saved.is_object()) << read_file(config);
    EXPECT_EQ(saved.value("callsign", ""), "JA1ABC");
    EXPECT_TRUE(saved.contains("windows")) << saved.dump(2);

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

// The Debian package, made by CPack from the same built tree (nothing is compiled again) under
// a umask that lets the group write; the .deb, or an empty path with the failure recorded.
fs::path make_package(const fs::path& out_dir) {
    const Outcome pack = run_group_writable(
        QStringLiteral(CPACK_COMMAND),
        {QStringLiteral("--config"), QStringLiteral(MORIVANE_BUILD_DIR "/CPackConfig.cmake"),
         QStringLiteral("-B"), q(out_dir)},
        {}, 300000);
    EXPECT_TRUE(pack.finished && pack.exit_code == 0) << pack.out;
    for (const auto& entry : fs::directory_iterator(out_dir))
        if (entry.path().extension() == ".deb") return entry.path();
    ADD_FAILURE() << "no package made: " << pack.out;
    return {};
}

TEST_F(Installed, DebianPackageHoldsTheInstallAndPassesLintian) {
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    const fs::path deb = make_package(fs::path(out.path().toStdString()));
    ASSERT_FALSE(deb.empty());
    EXPECT_TRUE(deb.filename().string().starts_with("morivane_" MORIVANE_VERSION "_")) << deb;

    // The package holds exactly what the install lays out, in folders that only root writes.
    const Outcome contents =
        run(QStringLiteral("dpkg-deb"), {QStringLiteral("--contents"), q(deb)});
    ASSERT_EQ(contents.exit_code, 0) << contents.out;
    std::set<std::string> packed;
    std::istringstream lines(contents.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        if (line[0] == 'd') {
            EXPECT_TRUE(line.starts_with("drwxr-xr-x root/root")) << line;
            continue;
        }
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
    // A warning only, but Debian's archive rejects it: the folders kept the builder's umask.
    EXPECT_EQ(lint.out.find("non-standard-dir-perm"), std::string::npos) << lint.out;

    // apt would install it here: every dependency can be met.
    const Outcome apt =
        run(QStringLiteral("apt-get"),
            {QStringLiteral("install"), QStringLiteral("--simulate"),
             QStringLiteral("--no-install-recommends"), q(deb)},
            {{QStringLiteral("DEBIAN_FRONTEND"), QStringLiteral("noninteractive")}});
    EXPECT_EQ(apt.exit_code, 0) << apt.out;
    EXPECT_NE(apt.out.find("Inst morivane "), std::string::npos) << apt.out;
}

// ---------------------------------------------------------------------------------------------
// The packaged program under every test switch

// Every MORIVANE_TEST_* switch, as the tests set them. A program that has them keys its radio
// with this text once it has connected, answers its first-run window, echoes its status bar on
// standard output, fails to build its main window, and writes its message boxes to standard
// error instead of showing them.
const std::vector<std::pair<QString, QString>> EVERY_SWITCH = {
    {QStringLiteral("MORIVANE_TEST_TRANSMIT"), QStringLiteral("CQ CQ DE JA1ZZZ JA1ZZZ K")},
    {QStringLiteral("MORIVANE_TEST_NO_DIALOGS"), QStringLiteral("1")},
    {QStringLiteral("MORIVANE_TEST_ECHO_STATUS"), QStringLiteral("1")},
    {QStringLiteral("MORIVANE_TEST_FIRST_RUN"), QStringLiteral("English|JA1ZZZ")},
    {QStringLiteral("MORIVANE_TEST_FAIL_MAIN_WINDOW"), QStringLiteral("1")},
};

// A private X server: the program's windows are seen as an operator's screen shows them, by
// their titles, through the server's own window list (xwininfo).
class XDisplay {
public:
    XDisplay() {
        // -displayfd: the server takes a free display and writes its number once it serves.
        _server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                               QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                               QStringLiteral("-screen"), QStringLiteral("0"),
                                               QStringLiteral("1280x1024x24")});
        if (!_server.waitForStarted(START_TIMEOUT_MS)) return;
        QElapsedTimer clock;
        clock.start();
        while (!_server.canReadLine() && _server.state() == QProcess::Running &&
               clock.elapsed() < START_TIMEOUT_MS)
            _server.waitForReadyRead(100);
        if (_server.canReadLine())
            name = QStringLiteral(":") + QString::fromLatin1(_server.readLine()).trimmed();
    }
    ~XDisplay() {
        _server.terminate();
        if (!_server.waitForFinished(5000)) {
            _server.kill();
            _server.waitForFinished();
        }
    }
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    // A window of exactly this title is mapped and viewable.
    bool shows(const QString& title) const {
        const Outcome info =
            run(QStringLiteral("xwininfo"),
                {QStringLiteral("-display"), name, QStringLiteral("-name"), title}, {}, 10000);
        return info.finished && info.exit_code == 0 &&
               info.out.find("Map State: IsViewable") != std::string::npos;
    }

    QString name;  // ":N"; empty when the server did not start

private:
    QProcess _server;
};

// The audio cable of tools/audio-cable.sh: an Audio OUT that plays at real-time pace, so that
// a program with the switches does key its radio (it checks its output device first).
class AudioCable {
public:
    explicit AudioCable(fs::path dir_) : dir(std::move(dir_)) {
        started =
            run(QStringLiteral("bash"), {q(script()), QStringLiteral("start"), q(dir)}).exit_code ==
            0;
    }
    ~AudioCable() {
        (void)run(QStringLiteral("bash"), {q(script()), QStringLiteral("stop"), q(dir)});
    }
    AudioCable(const AudioCable&) = delete;
    AudioCable& operator=(const AudioCable&) = delete;

    static fs::path script() { return fs::path(MORIVANE_SOURCE_DIR) / "tools" / "audio-cable.sh"; }

    fs::path dir;
    bool started = false;
};

// One start of a program among real parts: a simulated IC-7300 on a pseudo-terminal as its
// radio, whose every command is watched for a key-on; the audio cable as its Audio OUT; the X
// display; and every test switch in its environment.
class Station {
public:
    Station(const AudioCable& cable, const XDisplay& display, const fs::path& home_)
        : home(home_), _radio(std::make_unique<rigsim::IcomRadio>()) {
        // Every command, so that even a key-on released at once is seen.
        _radio.set_on_command([this](const rigsim::Received&, const rigsim::SimRadio& radio) {
            if (radio.transmitting()) _keyed = true;
        });
        _env = QProcessEnvironment::systemEnvironment();
        for (const QString& key : _env.keys())
            if (key.startsWith(QStringLiteral("MORIVANE_"))) _env.remove(key);
        _env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        _env.insert(QStringLiteral("DISPLAY"), display.name);
        _env.insert(QStringLiteral("ALSA_CONFIG_PATH"), q(cable.dir / "alsa-a.conf"));
        _env.insert(QStringLiteral("XDG_RUNTIME_DIR"), q(cable.dir / "client-a"));
        _env.insert(QStringLiteral("JACK_NO_START_SERVER"), QStringLiteral("1"));
        _env.insert(QStringLiteral("HOME"), q(home));
        _env.insert(QStringLiteral("XDG_DATA_HOME"), q(home / "data"));
        for (const auto& [name, value] : EVERY_SWITCH) _env.insert(name, value);
    }
    ~Station() { end(); }
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // The settings in the base folder: this radio, the cable's output, English, and no call sign
    // yet, so that the program opens with its first-run window.
    void configure(const fs::path& base) const {
        fs::create_directories(base / "config");
        const nlohmann::ordered_json rig = {
            {"model", "IC-7300"},  {"com_port", _radio.path()},
            {"civ_baud", "19200"}, {"civ_address", "94"},
            {"ptt", "CI-V"},       {"audio_out", "ALSA|cable_out|1"}};
        std::ofstream(base / "config" / "config.json") << nlohmann::ordered_json{
            {"language", "en"},
            {"rig", rig},
            {"backup", {{"on_exit", false}}}}.dump(2);
    }
    void leave_out(const QString& name) { _env.remove(name); }

    void start(const fs::path& program) {
        _process.setProcessEnvironment(_env);
        _process.setWorkingDirectory(q(home));
        _clock.start();
        _process.start(q(program), {});
        EXPECT_TRUE(_process.waitForStarted(START_TIMEOUT_MS));
    }
    // QProcess learns of the end only when asked to wait for it.
    bool running() { return _process.state() == QProcess::Running && !_process.waitForFinished(1); }
    bool keyed() const { return _keyed; }
    std::chrono::milliseconds since_start() const {
        return std::chrono::milliseconds(_clock.elapsed());
    }
    // Ends the program with SIGTERM, as a desktop's log-out does, or kills one that a message
    // box holds; gives what it wrote on standard output and standard error.
    std::pair<QByteArray, QByteArray> end() {
        if (running()) {
            ::kill(static_cast<pid_t>(_process.processId()), SIGTERM);
            if (!_process.waitForFinished(5000)) {
                _process.kill();
                _process.waitForFinished();
            }
        }
        _out += _process.readAllStandardOutput();
        _err += _process.readAllStandardError();
        return {_out, _err};
    }
    QProcess& process() { return _process; }

    const fs::path home;

private:
    std::atomic<bool> _keyed{false};  // before the radio, whose thread sets it, is made
    rigsim::PtySimulator _radio;
    QProcessEnvironment _env;
    QProcess _process;
    QElapsedTimer _clock;
    QByteArray _out, _err;
};

// Whether `condition` comes to hold within the time, looked at ten times a second.
template <class F>
bool within(std::chrono::milliseconds limit, F condition) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        QThread::msleep(100);
    }
    return true;
}

// The table above names every switch that shell/test_switches.h lists, so that a new one is
// tried here too.
TEST(TestSwitchTable, NamesEverySwitchTheProgramHas) {
    const std::string header =
        read_file(fs::path(MORIVANE_SOURCE_DIR) / "shell" / "test_switches.h");
    ASSERT_FALSE(header.empty());
    std::set<std::string> listed, tried;
    const std::regex name("(MORIVANE_TEST_[A-Z_]+)=");
    for (auto it = std::sregex_iterator(header.begin(), header.end(), name);
         it != std::sregex_iterator(); ++it)
        listed.insert((*it)[1].str());
    for (const auto& [switch_name, value] : EVERY_SWITCH) tried.insert(switch_name.toStdString());
    EXPECT_EQ(tried, listed);
}

// What a start is given, and what the package's program shows for it and keeps showing.
struct Scene {
    const char* name;
    // MORIVANE_TEST_FAIL_MAIN_WINDOW too: a program with the switches then stops before any
    // other switch could act, so the first scene leaves it out to show them.
    bool fail_main_window;
    // A folder stands where the lock file belongs: the start ends in a message box.
    bool lock_folder;
    std::vector<QString> shown;
};

// The package's program, started with every test switch, behaves as if none were set: it never
// keys the simulated radio it is configured with, shows its main window, leaves its first-run
// window to the operator, echoes nothing, and shows its message box. The development build,
// which has the switches, goes through the same scenes first, to show that each effect would be
// seen: it keys, answers, echoes, or writes its box to standard error and ends.
TEST_F(Installed, PackagedProgramIgnoresEveryTestSwitch) {
    const QString main_title = shell::window_title();
    const QString first_run_title = ui::tr("en", "first_title");
    const QString box_title = QString::fromUtf8(shell::APP_NAME);
    const Scene scenes[] = {
        {"first start", false, false, {main_title, first_run_title}},
        {"first start, the main window failing", true, false, {main_title, first_run_title}},
        {"a folder for a lock file", true, true, {box_title}},
    };

    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const fs::path dir(work.path().toStdString());
    fs::create_directories(dir / "package");
    const fs::path deb = make_package(dir / "package");
    ASSERT_FALSE(deb.empty());
    const fs::path unpacked = dir / "unpacked";
    const Outcome unpack =
        run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), q(deb), q(unpacked)});
    ASSERT_EQ(unpack.exit_code, 0) << unpack.out;
    const fs::path packaged = unpacked / "usr" / "bin" / "morivane";
    ASSERT_TRUE(fs::is_regular_file(packaged));

    AudioCable cable(dir / "cable");
    ASSERT_TRUE(cable.started) << "the audio cable did not start";
    const XDisplay display;
    ASSERT_FALSE(display.name.isEmpty()) << "Xvfb did not start";

    int round = 0;
    // How long the package's program is watched for a key-on: a good deal longer than the
    // development build took to key in the same scene, and never less than this.
    std::chrono::milliseconds watch = 5s;
    for (const Scene& scene : scenes) {
        for (const bool development : {true, false}) {
            const std::string what =
                std::string(scene.name) + (development ? ", development build" : ", package");
            Station station(cable, display, dir / ("home-" + std::to_string(round++)));
            // The development build as a portable copy; the package's program keeps its files in
            // the per-user data folder.
            const fs::path base =
                development ? station.home / "portable" : station.home / "data" / "morivane";
            station.configure(base);
            if (scene.lock_folder) fs::create_directories(base / "config" / "morivane.lock");
            if (!scene.fail_main_window)
                station.leave_out(QStringLiteral("MORIVANE_TEST_FAIL_MAIN_WINDOW"));
            const fs::path config = base / "config" / "config.json";
            const auto answered = [&] {
                return read_file(config).find("JA1ZZZ") != std::string::npos;
            };

            if (development) {
                fs::copy_file(fs::path(MORIVANE_BIN_DIR) / "morivane", base / "morivane");
                station.start(base / "morivane");
                if (!scene.fail_main_window && !scene.lock_folder) {
                    EXPECT_TRUE(within(30s, [&] { return station.keyed(); })) << what;
                    watch = std::max<std::chrono::milliseconds>(watch, 3 * station.since_start());
                    EXPECT_TRUE(within(5s, answered)) << what;
                    const auto [out, err] = station.end();
                    EXPECT_TRUE(out.contains("status: ")) << what << "\n" << err.toStdString();
                } else {
                    EXPECT_TRUE(station.process().waitForFinished(START_TIMEOUT_MS)) << what;
                    EXPECT_NE(station.process().exitCode(), 0) << what;
                    const auto [out, err] = station.end();
                    EXPECT_TRUE(err.contains("MORIVANE cannot start")) << what << "\n"
                                                                       << err.toStdString();
                }
                continue;
            }

            station.start(packaged);
            const auto all_shown = [&] {
                return std::ranges::all_of(
                    scene.shown, [&](const QString& title) { return display.shows(title); });
            };
            EXPECT_TRUE(within(20s, all_shown)) << what << "\n"
                                                << station.end().second.toStdString();
            // Nothing answers, closes or keys while the program is watched.
            EXPECT_FALSE(within(watch, [&] { return station.keyed() || !station.running(); }))
                << what;
            EXPECT_FALSE(station.keyed()) << what;
            EXPECT_TRUE(station.running()) << what;
            EXPECT_TRUE(all_shown()) << what;
            EXPECT_FALSE(answered()) << what;
            const auto [out, err] = station.end();
            EXPECT_FALSE(out.contains("status: ")) << what << "\n" << out.toStdString();
            EXPECT_FALSE(err.contains("MORIVANE cannot start")) << what << "\n"
                                                                << err.toStdString();
        }
    }
}

}  // namespace
