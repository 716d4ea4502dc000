#include "app/signal_handlers.h"

#include <QSocketNotifier>
#include <atomic>
#include <csignal>
#include <iterator>

#include "rig/ptt_release.h"

#ifndef Q_OS_WIN
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace app {
namespace {

constexpr int FATAL_SIGNALS[] = {SIGSEGV,
#ifdef SIGBUS
                                 SIGBUS,
#endif
                                 SIGFPE, SIGILL, SIGABRT};

std::atomic<bool> g_fatal_installed{false};

#ifndef Q_OS_WIN

void on_fatal_signal(int signal_number) {
    rig::release_keyed_transmitters();
    // SA_RESETHAND has put the default action back, and the signal stays blocked while this
    // runs: raised again, it ends the process with its usual status as soon as this returns,
    // whether it came from a fault (which would also recur) or from kill().
    (void)::raise(signal_number);
}

// Big enough for the handler and the kernel's signal frame, whatever vector registers it saves.
alignas(16) char g_alternate_stack[64 * 1024];

void use_alternate_stack() {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
    stack_t stack{};
    stack.ss_sp = g_alternate_stack;
    stack.ss_size = sizeof g_alternate_stack;
    (void)::sigaltstack(&stack, nullptr);
}

#else

void on_fatal_signal(int signal_number) {
    rig::release_keyed_transmitters();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

#endif

}  // namespace

void install_fatal_signal_handlers() {
    if (g_fatal_installed.exchange(true)) return;
#ifndef Q_OS_WIN
    use_alternate_stack();
    struct sigaction action {};
    action.sa_handler = &on_fatal_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_ONSTACK;
    for (const int signal_number : FATAL_SIGNALS) ::sigaction(signal_number, &action, nullptr);
#else
    for (const int signal_number : FATAL_SIGNALS) std::signal(signal_number, &on_fatal_signal);
#endif
}

#ifndef Q_OS_WIN

namespace {

constexpr int TERMINATION_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

// The write end of the current TerminationRequests' socket pair, or -1.
volatile std::sig_atomic_t g_request_fd = -1;

void on_termination_signal(int) {
    // At once: the orderly close that follows may take a while, or never come.
    rig::release_keyed_transmitters();
    const char byte = 1;
    const int fd = g_request_fd;
    if (fd >= 0) (void)!::write(fd, &byte, 1);
}

}  // namespace

struct TerminationRequests::Saved {
    struct sigaction actions[std::size(TERMINATION_SIGNALS)] = {};
};

TerminationRequests::TerminationRequests(std::function<void()> on_request)
    : _on_request(std::move(on_request)), _saved(std::make_unique<Saved>()) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, _fds) != 0) {
        _fds[0] = _fds[1] = -1;
    } else {
        _notifier = new QSocketNotifier(_fds[0], QSocketNotifier::Read);
        QObject::connect(_notifier, &QSocketNotifier::activated, [this] {
            char byte = 0;
            if (::read(_fds[0], &byte, 1) > 0 && _on_request) _on_request();
        });
        g_request_fd = _fds[1];
    }
    // Installed even without the socket pair: releasing the radio matters most.
    struct sigaction action {};
    action.sa_handler = &on_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(TERMINATION_SIGNALS); ++i)
        ::sigaction(TERMINATION_SIGNALS[i], &action, &_saved->actions[i]);
}

TerminationRequests::~TerminationRequests() {
    for (std::size_t i = 0; i < std::size(TERMINATION_SIGNALS); ++i)
        ::sigaction(TERMINATION_SIGNALS[i], &_saved->actions[i], nullptr);
    g_request_fd = -1;
    delete _notifier;
    if (_fds[0] >= 0) {
        ::close(_fds[0]);
        ::close(_fds[1]);
    }
}

#endif

}  // namespace app
