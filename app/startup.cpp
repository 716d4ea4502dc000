#include "app/startup.h"

#include <QApplication>
#include <QLocalServer>
#include <QLockFile>
#include <QMessageBox>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "modem/fft.h"
#include "shell/app_paths.h"
#include "shell/single_instance.h"
#include "ui/main_window.h"
#include "updater/update.h"

#ifdef Q_OS_WIN
#define NOMINMAX
#include <windows.h>
#else
#include <sys/socket.h>
#include <unistd.h>
#include <csignal>
#endif

// The icon and other resources are packed into the app library; naming the generated
// initialiser keeps the linker from dropping them from the executable.
static void init_packed_resources() {
    Q_INIT_RESOURCE(resources);
}

namespace app {
namespace {

QString to_qstring(const std::filesystem::path& path) {
    return QString::fromStdU16String(path.u16string());
}

void show_already_running() {
    if (qEnvironmentVariable("MORIVANE_TEST_NO_DIALOGS") == QStringLiteral("1")) {
        std::fprintf(stderr, "%s\n", ALREADY_RUNNING_MESSAGE.toUtf8().constData());
        return;
    }
    QMessageBox::warning(nullptr, QString::fromUtf8(APP_NAME), ALREADY_RUNNING_MESSAGE);
}

#ifndef Q_OS_WIN
// Turns SIGTERM and SIGINT into an orderly close of the windows, so that a stop from the
// session or a terminal saves what a closing window saves and releases the lock. The handler
// only writes a byte; the close happens on the GUI thread when the event loop reads it.
class TerminationRequests {
public:
    TerminationRequests() {
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, _fds) != 0) {
            _fds[0] = _fds[1] = -1;
            return;
        }
        _write_fd = _fds[1];
        _notifier = new QSocketNotifier(_fds[0], QSocketNotifier::Read);
        QObject::connect(_notifier, &QSocketNotifier::activated, [this] {
            char byte = 0;
            if (::read(_fds[0], &byte, 1) > 0) QApplication::closeAllWindows();
        });
        struct sigaction action {};
        action.sa_handler = &TerminationRequests::on_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, &_old_term);
        ::sigaction(SIGINT, &action, &_old_int);
    }
    ~TerminationRequests() {
        if (_fds[0] < 0) return;
        ::sigaction(SIGTERM, &_old_term, nullptr);
        ::sigaction(SIGINT, &_old_int, nullptr);
        _write_fd = -1;
        delete _notifier;
        ::close(_fds[0]);
        ::close(_fds[1]);
    }
    TerminationRequests(const TerminationRequests&) = delete;
    TerminationRequests& operator=(const TerminationRequests&) = delete;

private:
    static void on_signal(int) {
        const char byte = 1;
        if (_write_fd >= 0) (void)!::write(_write_fd, &byte, 1);
    }
    static inline volatile std::sig_atomic_t _write_fd = -1;
    int _fds[2] = {-1, -1};
    QSocketNotifier* _notifier = nullptr;
    struct sigaction _old_term {};
    struct sigaction _old_int {};
};
#endif

}  // namespace

std::filesystem::path app_base_dir() {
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

int run(const std::filesystem::path& base_dir, int& argc, char** argv) {
    init_packed_resources();
    QApplication application(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));

    const shell::AppPaths paths(base_dir);
    paths.ensure();

    QLockFile lock(to_qstring(paths.config_dir / "morivane.lock"));
    // Age never makes the lock stale; a lock left by a process that is gone is still taken over.
    lock.setStaleLockTime(0);
    if (!lock.tryLock(0)) {
        if (lock.error() != QLockFile::LockFailedError) {
            // Not another instance: the folder is unusable, and "already running" would mislead.
            throw std::runtime_error("cannot create the lock file " +
                                     to_qstring(paths.config_dir / "morivane.lock").toStdString());
        }
        if (shell::request_activation(base_dir)) return 0;
        show_already_running();
        return 1;
    }
    // Every way out from here on, exceptions included, frees the folder for the next start.
    const auto unlock = qScopeGuard([&lock] { lock.unlock(); });
    // The receiver's transforms run faster on measured plans; measuring takes seconds, so the
    // measurements are kept for the next start. Only the lock holder writes them.
    modem::use_fft_wisdom(paths.config_dir / "fftw-wisdom");

#ifndef Q_OS_WIN
    TerminationRequests termination;
#endif
    ui::MainWindow window(base_dir);
    auto* activation = new shell::ActivationServer(base_dir, &window);  // owned by the window
    window.show();
    // An update helper that restarted the program waits for this report of a visible window.
    updater::report_startup(base_dir);
    const int result = application.exec();
    activation->server->close();
    return result;
}

}  // namespace app
