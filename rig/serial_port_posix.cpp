// termios implementation of the serial port (everything but Windows).
#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "rig/serial_port.h"

namespace rig {
namespace {

using Clock = std::chrono::steady_clock;

// Joins a caller's label and the system's text for an errno value as "label: reason". The
// constructor saves errno before close() so that the message names the first failure.
std::string errno_text(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

// Turns a numeric rate into its termios constant, for example 9600 into B9600. Any rate not listed
// here gives nothing, such as 14400, and so do 460800 and 921600 when the system headers lack
// those constants. The constructor then throws before it opens the device.
std::optional<speed_t> speed_constant(int baud) {
    switch (baud) {
        case 300:
            return B300;
        case 600:
            return B600;
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
#ifdef B460800
        case 460800:
            return B460800;
#endif
#ifdef B921600
        case 921600:
            return B921600;
#endif
        default:
            return std::nullopt;
    }
}

// Milliseconds left until a deadline, for poll(); never negative.
int millis_until(Clock::time_point deadline) {
    // duration_cast truncates, so 0.9 ms left becomes 0 and poll() returns at once instead of
    // sleeping.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

class PosixSerialPort final : public SerialPort {
public:
    // Both settings are checked before open(), so bad settings throw with no descriptor made.
    // After open(), each failure path closes _fd itself, because the destructor does not run when
    // a constructor throws.
    PosixSerialPort(const std::string& device, const SerialSettings& settings)
        : _settings(settings) {
        const auto speed = speed_constant(settings.baud);
        if (!speed) throw SerialError("unsupported speed: " + std::to_string(settings.baud));
        if (settings.stop_bits != 1 && settings.stop_bits != 2)
            throw SerialError("unsupported stop bits: " + std::to_string(settings.stop_bits));

        // Non-blocking so that open() does not wait for carrier and every wait is our poll().
        _fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (_fd < 0) throw SerialError(errno_text("cannot open " + device, errno));

        termios tio{};
        if (::tcgetattr(_fd, &tio) != 0) {
            const int error = errno;
            ::close(_fd);
            throw SerialError(errno_text("not a serial port: " + device, error));
        }
        ::cfmakeraw(&tio);
        // Clears size, parity, two-stop-bit and hardware flow bits before setting 8 data bits.
        // CLOCAL makes the port ignore modem status lines; CREAD turns the receiver on.
        tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
        tio.c_cflag |= CS8 | CLOCAL | CREAD;
        if (settings.stop_bits == 2) tio.c_cflag |= CSTOPB;
        tio.c_iflag &= ~(IXON | IXOFF | IXANY);
        // With VMIN and VTIME both zero, read() returns at once with whatever is buffered, so
        // every wait is bounded only by poll().
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        ::cfsetispeed(&tio, *speed);
        ::cfsetospeed(&tio, *speed);
        if (::tcsetattr(_fd, TCSANOW, &tio) != 0) {
            const int error = errno;
            ::close(_fd);
            throw SerialError(errno_text("cannot configure " + device, error));
        }
        // POSIX raises both lines on open; a radio keyed by one of them would transmit until
        // they drop, so the wanted levels follow at once. Ports without the lines ignore it.
        if (settings.rts) (void)set_rts(*settings.rts);
        if (settings.dtr) (void)set_dtr(*settings.dtr);
    }

    ~PosixSerialPort() override {
        if (_fd >= 0) (void)::close(_fd);
    }

    PosixSerialPort(const PosixSerialPort&) = delete;
    PosixSerialPort& operator=(const PosixSerialPort&) = delete;

    using SerialPort::read_byte;
    std::optional<std::uint8_t> read_byte(std::chrono::milliseconds at_most) override {
        // The deadline is the shorter limit: a read_timeout of 50 ms and at_most of 20 ms wait at
        // most 20 ms. The no-argument read_byte() passes milliseconds::max(), which min() reduces
        // to read_timeout.
        const auto deadline = Clock::now() + std::min(_settings.read_timeout, at_most);
        for (;;) {
            pollfd pfd{_fd, POLLIN, 0};
            const int ready = ::poll(&pfd, 1, millis_until(deadline));
            if (ready < 0) {
                // The deadline is fixed, so a restart after a signal waits only for the time that
                // is left, not a full time-out.
                if (errno == EINTR) continue;
                throw SerialError(errno_text("read failed", errno));
            }
            if (ready == 0) return std::nullopt;
            std::uint8_t byte = 0;
            const ssize_t got = ::read(_fd, &byte, 1);
            if (got == 1) return byte;
            // Readiness followed by end of file is reported as a closed port, not as a time-out.
            if (got == 0) throw SerialError("port closed");
            // Readiness without data loops back to poll until the deadline passes, then reports no
            // byte.
            if (errno == EINTR || errno == EAGAIN) {
                if (Clock::now() >= deadline) return std::nullopt;
                continue;
            }
            throw SerialError(errno_text("read failed", errno));
        }
    }

    void write(std::span<const std::uint8_t> bytes) override {
        // One deadline covers the whole buffer, so write_timeout bounds the entire call and not
        // each partial write. An empty span returns at once.
        const auto deadline = Clock::now() + _settings.write_timeout;
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t put = ::write(_fd, bytes.data() + done, bytes.size() - done);
            if (put > 0) {
                done += static_cast<std::size_t>(put);
                continue;
            }
            if (put < 0 && errno != EAGAIN && errno != EINTR)
                throw SerialError(errno_text("write failed", errno));
            // When nothing was written, this waits for POLLOUT with the time that is left. A
            // poll() that times out loops back, and this check then throws.
            if (Clock::now() >= deadline) throw SerialError("write timeout");
            pollfd pfd{_fd, POLLOUT, 0};
            if (::poll(&pfd, 1, millis_until(deadline)) < 0 && errno != EINTR)
                throw SerialError(errno_text("write failed", errno));
        }
    }

    void discard_input() override {
        // TCIFLUSH drops only received, unread bytes; output still queued is kept.
        if (::tcflush(_fd, TCIFLUSH) != 0) throw SerialError(errno_text("flush failed", errno));
    }

    bool set_rts(bool on) override { return set_line(TIOCM_RTS, on); }
    bool set_dtr(bool on) override { return set_line(TIOCM_DTR, on); }
    std::intptr_t native_handle() const override { return _fd; }

private:
    // TIOCMBIS sets and TIOCMBIC clears only the given modem bit, leaving the other lines as they
    // are. A failing ioctl, as on a pseudo-terminal, gives false.
    bool set_line(int line, bool on) { return ::ioctl(_fd, on ? TIOCMBIS : TIOCMBIC, &line) == 0; }

    // Kept for the read and write time-outs that each call applies.
    SerialSettings _settings;
    int _fd = -1;
};

}  // namespace

std::unique_ptr<SerialPort> open_serial_port(const std::string& device,
                                             const SerialSettings& settings) {
    return std::make_unique<PosixSerialPort>(device, settings);
}

}  // namespace rig

#endif  // _WIN32
