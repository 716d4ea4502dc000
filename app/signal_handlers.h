// Signals that end the program. Whatever ends it, a transmitter that a controller keyed is
// released first (rig/ptt_release.h): the handlers write the published key-off to the port
// before the process goes. SIGKILL cannot be caught; the radio's own transmit time-out timer is
// the only guard against it.
#pragma once

#include <QtGlobal>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace app {

// SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT: release every keyed transmitter, then end with the
// same signal and its default action (core dump included), as if no handler had been there.
// Runs on an alternate stack on the calling thread, so a stack overflow there still releases.
// Installed for the rest of the process; a second call does nothing.
void install_fatal_signal_handlers();

#ifndef Q_OS_WIN
// While it lives: SIGTERM, SIGINT and SIGHUP release every keyed transmitter at once, in the
// handler, and then ask for an orderly close: `on_request` runs on the constructing thread
// from its Qt event loop (the handler itself only writes a byte). The previous handlers come
// back when it goes. One at a time per process.
class TerminationRequests {
public:
    explicit TerminationRequests(std::function<void()> on_request);
    ~TerminationRequests();
    TerminationRequests(const TerminationRequests&) = delete;
    TerminationRequests& operator=(const TerminationRequests&) = delete;

private:
    struct Saved;
    std::function<void()> _on_request;
    int _fds[2] = {-1, -1};
    QSocketNotifier* _notifier = nullptr;
    std::unique_ptr<Saved> _saved;  // the handlers to put back
};
#endif

}  // namespace app
