#include "app/startup.h"

#include <QApplication>
#include <QLocalServer>
#include <QLockFile>
#include <QMessageBox>
#include <QScopeGuard>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "app/signal_handlers.h"
#include "app/single_instance.h"
#include "modem/fft.h"
#include "rig/ptt_release.h"
#include "shell/app_paths.h"
#include "shell/config_store.h"
#include "shell/stale_lock.h"
#include "shell/test_switches.h"
#include "ui/main_window.h"
#include "ui/translations.h"
#include "updater/update.h"

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

// The icon and other resources are packed into the app library; naming the generated
// initialiser keeps the linker from dropping them from the executable.
static void init_packed_resources() {
    Q_INIT_RESOURCE(resources);
}

namespace app {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char LOCK_NAME[] = "morivane.lock";
// How long the end of the run waits for worker threads that were asked to stop.
constexpr std::chrono::seconds WORKER_STOP_LIMIT{2};
// Between two looks at a lock holder that is starting.
constexpr std::chrono::milliseconds HOLDER_POLL{200};

#ifdef Q_OS_WIN
const char HELP_TEXT[] =
    "usage: morivane [--help | --version]\n"
    "\n"
    "Starts MORIVANE for the installation in the folder that holds this program: its settings\n"
    "(config/), QSO log (log/) and backups (bak/) lie there. One MORIVANE runs per folder; a\n"
    "second start in the same folder brings the running window to the front.\n"
    "\n"
    "このプログラムのあるフォルダーのMORIVANEを起動します。設定 (config/)、交信ログ (log/)、\n"
    "バックアップ (bak/) はそのフォルダーに置かれます。同じフォルダーから二つ目を起動すると、\n"
    "起動済みの画面が前面に表示されます。\n"
    "\n"
#else
const char HELP_TEXT[] =
    "usage: morivane [--help | --version]\n"
    "\n"
    "Starts MORIVANE. When the folder that holds this program is writable and has a config/\n"
    "folder (a portable installation), its settings (config/), QSO log (log/) and backups\n"
    "(bak/) lie there; otherwise (an installed program) they lie in $XDG_DATA_HOME/morivane,\n"
    "by default ~/.local/share/morivane. One MORIVANE runs per such folder; a second start for\n"
    "the same folder brings the running window to the front.\n"
    "\n"
    "MORIVANEを起動します。このプログラムのあるフォルダーに書き込めて config/ フォルダーがある\n"
    "とき (ポータブル版) は、設定 (config/)、交信ログ (log/)、バックアップ (bak/) はそこに\n"
    "置かれます。それ以外 (インストール版) は $XDG_DATA_HOME/morivane (通常は\n"
    "~/.local/share/morivane) に置かれます。同じフォルダーを使うMORIVANEを二つ目に起動すると、\n"
    "起動済みの画面が前面に表示されます。\n"
    "\n"
#endif
    "  --help     show this text\n"
    "  --version  show the version\n";

QString to_qstring(const fs::path& path) {
    return QString::fromStdU16String(path.u16string());
}

bool dialogs_off() {
    return shell::test_switch_on("MORIVANE_TEST_NO_DIALOGS");
}

// A warning box without a parent (nothing else is on screen yet), or the text on standard error
// for the program's own tests.
void show_message(const QString& text) {
    if (dialogs_off()) {
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
        std::fflush(stderr);
        return;
    }
    QMessageBox::warning(nullptr, QString::fromUtf8(APP_NAME), text);
}

// Why the lock file cannot be made, in the system's words: QLockFile only says what kind of
// failure it was, so a file of our own is made beside it the same way.
QString why_lock_cannot_be_made(const fs::path& config_dir, QLockFile::LockError error) {
    QTemporaryFile probe(to_qstring(config_dir / "lock-check-XXXXXX"));
    if (!probe.open()) return probe.errorString();
    return error == QLockFile::PermissionError ? QStringLiteral("Permission denied")
                                               : QStringLiteral("Unknown error");
}

// Takes the folder's lock, or hands the start to the instance that holds it. Gives the exit
// code when this start ends here, nothing when the lock is taken.
std::optional<int> take_lock(QLockFile& lock, const shell::AppPaths& paths,
                             const fs::path& base_dir) {
    const std::string lang = configured_language(paths.config_file);
    const fs::path lock_file = paths.config_dir / LOCK_NAME;
    const auto give_up_at = Clock::now() + HOLDER_START_WAIT;
    shell::LockHolder holder = shell::LockHolder::unknown;
    for (;;) {
        if (lock.tryLock(0)) return std::nullopt;
        if (lock.error() != QLockFile::LockFailedError) {
            // Not another instance: the folder is unusable, and "already running" would mislead.
            show_message(lock_failed_message(
                lock_file, why_lock_cannot_be_made(paths.config_dir, lock.error())));
            return 1;
        }
        if (app::request_activation(base_dir)) return 0;
        holder = shell::remove_if_stale(lock_file);
        if (holder == shell::LockHolder::folder) {
            show_message(lock_is_folder_message(lock_file));
            return 1;
        }
        if (Clock::now() >= give_up_at) break;
        // A removed or vanished file is tried again at once. A live holder that does not
        // answer is most often an instance started a moment earlier (a double click) whose
        // window is still being built: it listens as soon as it is.
        if (holder != shell::LockHolder::removed && holder != shell::LockHolder::gone)
            QThread::msleep(static_cast<unsigned long>(HOLDER_POLL.count()));
    }
    show_message(holder == shell::LockHolder::live ? already_running_message(lang)
                                                   : lock_maybe_stale_message(lock_file, lang));
    return 1;
}

}  // namespace

QString folders_failed_message(const fs::path& folder, const std::string& reason) {
    return QStringLiteral(
               "MORIVANEを起動できません。フォルダーを作成できませんでした。\n"
               "MORIVANE cannot start: its folders could not be created.\n") +
           to_qstring(folder) + QStringLiteral(": ") + QString::fromStdString(reason);
}

QString lock_failed_message(const fs::path& lock_file, const QString& reason) {
    return QStringLiteral(
               "MORIVANEを起動できません。ロックファイルを作成できませんでした。\n"
               "MORIVANE cannot start: its lock file could not be created.\n") +
           to_qstring(lock_file) + QStringLiteral(": ") + reason;
}

QString lock_is_folder_message(const fs::path& lock_file) {
    return QStringLiteral(
               "MORIVANEを起動できません。ロックファイルの場所にフォルダーがあります。"
               "このフォルダーを削除してから起動してください。\n"
               "MORIVANE cannot start: a folder stands where its lock file belongs. Remove "
               "the folder and start MORIVANE again.\n") +
           to_qstring(lock_file);
}

QString already_running_message(const std::string& lang) {
    return ui::tr_box(lang, "already_running_box");
}

QString lock_maybe_stale_message(const fs::path& lock_file, const std::string& lang) {
    return ui::tr_box(lang, "lock_stale_box") + QLatin1Char('\n') + to_qstring(lock_file);
}

std::string configured_language(const fs::path& config_file) {
    try {
        std::ifstream in(config_file, std::ios::binary);
        if (!in) return "ja";
        const shell::ConfigTree config = shell::ConfigTree::parse(in, nullptr, false);
        return shell::config_string(config, {"language"}, "ja") == "en" ? "en" : "ja";
    } catch (...) {
        return "ja";  // the box must come up whatever the file holds
    }
}

QString window_failed_message(const std::string& reason) {
    return QStringLiteral(
               "MORIVANEを起動できません。画面を作成できませんでした。\n"
               "MORIVANE cannot start: its window could not be created.\n") +
           QString::fromStdString(reason);
}

QString config_problem_message(const fs::path& config_file,
                               const shell::ConfigLoadProblem& problem) {
    const QString reason = QString::fromStdString(problem.reason);
    if (problem.kept) {
        return QStringLiteral(
                   "設定ファイルを読み込めなかったため、初期設定で起動しました。"
                   "読み込めなかったファイルは次の名前で残してあります。\n"
                   "The settings file could not be read, so MORIVANE started with the default "
                   "settings. The file that failed is kept as:\n") +
               to_qstring(*problem.kept) + QStringLiteral("\n") + to_qstring(config_file) +
               QStringLiteral(": ") + reason;
    }
    return QStringLiteral(
               "設定ファイルを読み込めなかったため、初期設定で起動しました。"
               "このファイルは残せなかったため、設定を保存すると置き換わります。\n"
               "The settings file could not be read, so MORIVANE started with the default "
               "settings. The file could not be kept, so saving the settings replaces it.\n") +
           to_qstring(config_file) + QStringLiteral(": ") + reason + QStringLiteral("\n") +
           QString::fromStdString(problem.keep_error);
}

std::filesystem::path program_dir() {
#ifdef Q_OS_WIN
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) throw std::runtime_error("cannot locate the program's executable");
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    return std::filesystem::canonical(std::filesystem::path(buffer)).parent_path();
#else
    // The kernel's link to the running image: independent of argv[0] and the working folder.
    return std::filesystem::canonical("/proc/self/exe").parent_path();
#endif
}

shell::InstallationFolders app_folders() {
    return shell::installation_folders(program_dir());
}

std::optional<int> answer_information_request(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::printf("%s %s\n\n%s", APP_NAME, VERSION, HELP_TEXT);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s %s\n", APP_NAME, VERSION);
            return 0;
        }
    }
    return std::nullopt;
}

int run(const shell::InstallationFolders& folders, int& argc, char** argv) {
    const fs::path& base_dir = folders.base;
    // First of all: from here on, a keyed radio is released whatever kills the process.
    install_fatal_signal_handlers();
#ifndef Q_OS_WIN
    // A sound device or port whose far end has gone makes writes fail with EPIPE instead of
    // killing the process, which would skip every release of the radio.
    ::signal(SIGPIPE, SIG_IGN);
#endif
    init_packed_resources();
    QApplication application(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    // Lets the desktop match the windows to the installed menu entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(MORIVANE_APP_ID));

    const shell::AppPaths paths(base_dir, folders.licenses);
    try {
        paths.ensure();
    } catch (const fs::filesystem_error& error) {
        show_message(folders_failed_message(error.path1().empty() ? paths.base : error.path1(),
                                            error.code().message()));
        return 1;
    }

    QLockFile lock(to_qstring(paths.config_dir / LOCK_NAME));
    // Age never makes the lock stale; a lock left by a process that is gone is still taken over.
    lock.setStaleLockTime(0);
    if (const auto exit_code = take_lock(lock, paths, base_dir)) return *exit_code;
    // Every way out from here on, exceptions included, frees the folder for the next start.
    const auto unlock = qScopeGuard([&lock] { lock.unlock(); });
    // The receiver's transforms run faster on measured plans; measuring takes seconds, so the
    // measurements are kept for the next start. Only the lock holder writes them.
    modem::use_fft_wisdom(paths.config_dir / "fftw-wisdom");

#ifndef Q_OS_WIN
    TerminationRequests termination([] { QApplication::closeAllWindows(); });
#endif
    std::unique_ptr<ui::MainWindow> window;
    try {
        window = std::make_unique<ui::MainWindow>(base_dir, folders.licenses);
    } catch (const std::exception& error) {
        show_message(window_failed_message(error.what()));
        throw;
    }
    auto* activation = new app::ActivationServer(base_dir, window.get());  // owned by it
    activation->status_text = [w = window.get()] { return ui::tr(w->lang, "already_running"); };
    window->show();
    // An update helper that restarted the program waits for this report of a visible window.
    updater::report_startup(base_dir);
    if (const auto& problem = window->store.load_problem) {
        const QString text = config_problem_message(window->store.paths.config_file, *problem);
        if (dialogs_off()) {
            std::fprintf(stderr, "%s\n", text.toUtf8().constData());
            std::fflush(stderr);
        } else {
            // From the event loop, so that nothing of the start waits for the operator.
            QTimer::singleShot(0, window.get(), [w = window.get(), text] {
                QMessageBox::warning(w, QString::fromUtf8(APP_NAME), text);
            });
        }
    }
    const int result = application.exec();
    activation->server->close();
    // A worker still running now ignores its stop (a sound driver that never returns from a
    // read or write): waiting for it would keep the folder locked for ever. The configuration
    // is saved already; the process ends without destroying what the worker still uses.
    if (!window->stop_workers_within(WORKER_STOP_LIMIT)) {
        std::string names;
        for (const std::string& name : window->running_workers())
            names += (names.empty() ? "" : ", ") + name;
        std::fprintf(stderr, "%s: exiting without the threads that did not stop: %s\n", APP_NAME,
                     names.c_str());
        std::fflush(stderr);
        rig::release_keyed_transmitters();
        lock.unlock();
        std::_Exit(result);
    }
    return result;
}

}  // namespace app
