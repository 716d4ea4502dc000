#include "tools/rigsim/pty_simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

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
    _thread = std::jthread([this](std::stop_token stop) { _run(stop); });
}

PtySimulator::~PtySimulator() {
    _thread.request_stop();
    if (_thread.joinable()) _thread.join();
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
    return _commands;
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

void PtySimulator::_run(std::stop_token stop) {
    std::uint8_t chunk[512];
    while (!stop.stop_requested()) {
        pollfd pfd{_master, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, 20);
        Bytes out;
        if (ready > 0 && (pfd.revents & POLLIN)) {
            const ssize_t got = ::read(_master, chunk, sizeof(chunk));
            if (got > 0) {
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
                if (heard) out = _radio->receive(std::span(chunk, static_cast<std::size_t>(got)));
                for (auto& command : complete) {
                    if (_on_command) _on_command(command, *_radio);
                    _commands.push_back(std::move(command));
                }
            }
        } else if (ready > 0) {
            // A hang-up cannot happen while we hold the terminal side; never spin if it does.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        {
            std::lock_guard lock(_mutex);
            const Bytes unsolicited = _radio->tick();
            out.insert(out.end(), unsolicited.begin(), unsolicited.end());
        }
        if (!out.empty()) _send(out);
    }
}

}  // namespace rigsim
