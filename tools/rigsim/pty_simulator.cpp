#include "tools/rigsim/pty_simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace rigsim {
namespace {

int speed_to_int(speed_t speed) {
    switch (speed) {
        case B300:
            return 300;
        case B600:
            return 600;
        case B1200:
            return 1200;
        case B2400:
            return 2400;
        case B4800:
            return 4800;
        case B9600:
            return 9600;
        case B19200:
            return 19200;
        case B38400:
            return 38400;
        case B57600:
            return 57600;
        case B115200:
            return 115200;
        case B230400:
            return 230400;
        default:
            return 0;
    }
}

[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

PtySimulator::PtySimulator(std::unique_ptr<SimRadio> radio, std::optional<int> answer_baud)
    : _radio(std::move(radio)), _answer_baud(answer_baud) {
    _master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (_master < 0) fail("posix_openpt");
    char name[128] = {};
    if (::grantpt(_master) != 0 || ::unlockpt(_master) != 0 ||
        ::ptsname_r(_master, name, sizeof(name)) != 0) {
        ::close(_master);
        fail("pseudo-terminal");
    }
    _path = name;
    _slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (_slave < 0) {
        ::close(_master);
        fail("open pseudo-terminal");
    }
    // Raw from the start: a client that writes before configuring must not be echoed by
    // the terminal itself or have its bytes rewritten.
    termios tio{};
    if (::tcgetattr(_slave, &tio) == 0) {
        ::cfmakeraw(&tio);
        (void)::tcsetattr(_slave, TCSANOW, &tio);
    }
    const int flags = ::fcntl(_master, F_GETFL);
    (void)::fcntl(_master, F_SETFL, flags | O_NONBLOCK);
    // Watched before anyone knows the path, so every client's open and close is seen; our own
    // handle above is not counted. Without inotify the simulator answers whether or not a
    // client has the port open, as it did before.
    _watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (_watch >= 0 && ::inotify_add_watch(_watch, name, IN_OPEN | IN_CLOSE) < 0) {
        ::close(_watch);
        _watch = -1;
    }
    _thread = std::jthread([this](std::stop_token stop) { _run(stop); });
}

PtySimulator::~PtySimulator() {
    _thread.request_stop();
    if (_thread.joinable()) _thread.join();
    if (_watch >= 0) ::close(_watch);
    ::close(_slave);
    ::close(_master);
}

int PtySimulator::client_baud() const {
    termios tio{};
    // The master side reports the terminal settings the client made on its side.
    if (::tcgetattr(_master, &tio) != 0) return 0;
    return speed_to_int(::cfgetospeed(&tio));
}

int PtySimulator::client_stop_bits() const {
    termios tio{};
    if (::tcgetattr(_master, &tio) != 0) return 0;
    return (tio.c_cflag & CSTOPB) ? 2 : 1;
}

std::optional<std::pair<bool, bool>> PtySimulator::modem_lines() const {
    int lines = 0;
    if (::ioctl(_slave, TIOCMGET, &lines) != 0) return std::nullopt;
    return std::make_pair((lines & TIOCM_RTS) != 0, (lines & TIOCM_DTR) != 0);
}

Bytes PtySimulator::received_bytes() const {
    std::lock_guard lock(_mutex);
    return _all;
}

std::vector<Received> PtySimulator::received() const {
    std::lock_guard lock(_mutex);
    return std::vector<Received>(_commands.begin(), _commands.end());
}

void PtySimulator::clear_received() {
    std::lock_guard lock(_mutex);
    _all.clear();
    _commands.clear();
    _partial.clear();
}

void PtySimulator::with_radio(const std::function<void(SimRadio&)>& f) {
    std::lock_guard lock(_mutex);
    f(*_radio);
}

void PtySimulator::set_on_command(CommandHook hook) {
    std::lock_guard lock(_mutex);
    _on_command = std::move(hook);
}

bool PtySimulator::transmitting() const {
    std::lock_guard lock(_mutex);
    return _radio->transmitting();
}

void PtySimulator::_send(const Bytes& bytes) {
    std::size_t done = 0;
    int stalls = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(_master, bytes.data() + done, bytes.size() - done);
        if (put > 0) {
            done += static_cast<std::size_t>(put);
            continue;
        }
        if (put < 0 && errno != EAGAIN && errno != EINTR) return;
        // The terminal is full because no client reads: drop what nobody took, as bytes on
        // a wire with no listener are lost, and give up on this output if that does not help.
        if (++stalls == 1) (void)::tcflush(_slave, TCIFLUSH);
        if (stalls > 50) return;
        pollfd pfd{_master, POLLOUT, 0};
        (void)::poll(&pfd, 1, 2);
    }
}

bool PtySimulator::_serve_input(Bytes& out) {
    std::uint8_t chunk[512];
    const ssize_t got = ::read(_master, chunk, sizeof(chunk));
    if (got <= 0) return false;
    const int baud = client_baud();
    const bool heard = !_answer_baud || *_answer_baud == baud;
    std::vector<Received> complete;
    std::lock_guard lock(_mutex);
    for (ssize_t i = 0; i < got; ++i) {
        _all.push_back(chunk[i]);
        _partial.push_back(chunk[i]);
        if (chunk[i] == _radio->terminator()) {
            complete.push_back({std::move(_partial), baud});
            _partial.clear();
        }
    }
    // Newest kept; trimmed in halves so that trimming costs little per byte.
    if (_all.size() > 2 * KEPT_BYTES)
        _all.erase(_all.begin(), _all.end() - static_cast<std::ptrdiff_t>(KEPT_BYTES));
    if (_partial.size() > 2 * LONGEST_COMMAND)
        _partial.erase(_partial.begin(),
                       _partial.end() - static_cast<std::ptrdiff_t>(LONGEST_COMMAND));
    if (heard) {
        const Bytes answer = _radio->receive(std::span(chunk, static_cast<std::size_t>(got)));
        out.insert(out.end(), answer.begin(), answer.end());
    }
    for (auto& command : complete) {
        if (_on_command) _on_command(command, *_radio);
        _commands.push_back(std::move(command));
        if (_commands.size() > KEPT_COMMANDS) _commands.pop_front();
    }
    return true;
}

bool PtySimulator::_track_clients() {
    alignas(inotify_event) char events[4096];
    bool last_closed = false;
    for (;;) {
        const ssize_t got = ::read(_watch, events, sizeof(events));
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if (event->mask & IN_OPEN) ++_clients;
            if ((event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) && _clients > 0 &&
                --_clients == 0)
                last_closed = true;
            // Events were lost: nothing can be told, so answer as if a client were there.
            if (event->mask & IN_Q_OVERFLOW) _clients = std::max(_clients, 1);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return last_closed;
}

void PtySimulator::_run(std::stop_token stop) {
    while (!stop.stop_requested()) {
        pollfd fds[2] = {{_master, POLLIN, 0}, {_watch, POLLIN, 0}};
        const int ready = ::poll(fds, _watch >= 0 ? 2 : 1, 20);
        Bytes out;
        if (ready > 0 && _watch >= 0 && (fds[1].revents & POLLIN) && _track_clients()) {
            // The last client closed: answers it did not read are dropped. What it sent is
            // still carried out, but answered to nobody; unless a new client has opened the
            // port already, whose commands may be waiting behind it and need their answers.
            (void)::tcflush(_slave, TCIFLUSH);
            if (_clients == 0)
                for (Bytes unheard; _serve_input(unheard);) unheard.clear();
        }
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            (void)_serve_input(out);
        } else if (ready > 0 && (fds[0].revents & (POLLHUP | POLLERR))) {
            // A hang-up cannot happen while we hold the terminal side; never spin if it does.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        {
            std::lock_guard lock(_mutex);
            const Bytes unsolicited = _radio->tick();
            out.insert(out.end(), unsolicited.begin(), unsolicited.end());
        }
        // Bytes on a wire with no listener are lost.
        const bool listened = _watch < 0 || _clients > 0;
        if (!out.empty() && listened) _send(out);
    }
}

}  // namespace rigsim
