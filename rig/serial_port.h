// Blocking serial-port I/O for the radio controllers, usable from any thread.
//
// The controllers run on whichever worker thread their caller uses, so the port is a plain
// file handle (termios on POSIX, the comm API on Windows) rather than an object bound to the
// thread that made it. A port is opened by device path, configured once and closed by its
// destructor, which ignores close errors.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace rig {

// An I/O failure on an open port or a port that cannot be opened; what() is a short
// English reason with the system's error text.
class SerialError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How a port is opened: always 8 data bits, no parity and no flow control.
struct SerialSettings {
    int baud = 9600;                               // bits/s, a speed the system supports
    int stop_bits = 1;                             // 1 or 2
    std::chrono::milliseconds read_timeout{50};    // longest wait of one read_byte()
    std::chrono::milliseconds write_timeout{300};  // longest wait of one write()
    // Levels to drive while opening; absent leaves the system's default.
    std::optional<bool> rts = std::nullopt;
    std::optional<bool> dtr = std::nullopt;
    bool operator==(const SerialSettings&) const = default;
};

// One open serial port. Not shareable between threads without an outer lock.
class SerialPort {
public:
    virtual ~SerialPort() = default;
    // One byte, or nothing when none arrived within the read time-out or `at_most`, whichever
    // is shorter (a caller's deadline may be nearer than the port's time-out). Throws
    // SerialError.
    virtual std::optional<std::uint8_t> read_byte(std::chrono::milliseconds at_most) = 0;
    std::optional<std::uint8_t> read_byte() { return read_byte(std::chrono::milliseconds::max()); }
    // Sends every byte or throws SerialError (also when the write time-out passes).
    virtual void write(std::span<const std::uint8_t> bytes) = 0;
    // Drops input received but not yet read. Throws SerialError.
    virtual void discard_input() = 0;
    // Drive a modem-control line; false when the port refuses (a pseudo-terminal has none).
    virtual bool set_rts(bool on) = 0;
    virtual bool set_dtr(bool on) = 0;
    // The system's handle of the open port (a file descriptor; a HANDLE on Windows), with which
    // a dying process can still release a keyed radio; -1 when there is none (test fakes).
    virtual std::intptr_t native_handle() const { return -1; }
};

// Opens a device by path ("/dev/ttyUSB0", "COM3"). Throws SerialError.
std::unique_ptr<SerialPort> open_serial_port(const std::string& device,
                                             const SerialSettings& settings);

// How a controller opens its ports; tests substitute a fake of their own.
using PortOpener = std::function<std::unique_ptr<SerialPort>(const std::string& device,
                                                             const SerialSettings& settings)>;

}  // namespace rig
