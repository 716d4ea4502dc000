// Windows comm-API implementation of the serial port (built only on Windows).
#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>

#include "rig/serial_port.h"

namespace rig {
namespace {

// GetLastError is read first, before any other call can replace it. Trailing CR/LF from the system
// text is stripped, and "error <code>" is used when the system has no text for the code.
std::string last_error_text(const std::string& what) {
    const DWORD code = ::GetLastError();
    char buffer[256] = {};
    const DWORD length =
        ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                         0, buffer, sizeof(buffer), nullptr);
    std::string text(buffer, length);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    return what + ": " + (text.empty() ? "error " + std::to_string(code) : text);
}

// Negative durations become 0 ms.
DWORD to_millis(std::chrono::milliseconds ms) {
    return static_cast<DWORD>(ms.count() > 0 ? ms.count() : 0);
}

class WindowsSerialPort final : public SerialPort {
public:
    // Only stop bits are checked before opening; the baud rate goes into the DCB as given.
    WindowsSerialPort(const std::string& device, const SerialSettings& settings) {
        if (settings.stop_bits != 1 && settings.stop_bits != 2)
            throw SerialError("unsupported stop bits: " + std::to_string(settings.stop_bits));
        // COM10 and above can only be opened through the device namespace.
        const std::string path = device.rfind("\\\\.\\", 0) == 0 ? device : "\\\\.\\" + device;
        // Share mode 0 opens the port exclusively. Without the overlapped flag, ReadFile and
        // WriteFile block until the comm time-outs end them.
        _handle = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
        if (_handle == INVALID_HANDLE_VALUE)
            throw SerialError(last_error_text("cannot open " + device));

        DCB dcb{};
        dcb.DCBlength = sizeof(dcb);
        // fail() closes the handle before throwing, since the destructor does not run for a
        // constructor that throws.
        if (!::GetCommState(_handle, &dcb)) fail("not a serial port: " + device);
        dcb.BaudRate = static_cast<DWORD>(settings.baud);
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = settings.stop_bits == 2 ? TWOSTOPBITS : ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fParity = FALSE;
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fNull = FALSE;
        dcb.fAbortOnError = FALSE;
        // The lines take their wanted level as part of the configuration, so a radio keyed
        // by RTS or DTR never sees them raised.
        dcb.fRtsControl = settings.rts.value_or(true) ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
        // value_or(true) raises a line whose level is not given, the same level POSIX leaves after
        // open.
        dcb.fDtrControl = settings.dtr.value_or(true) ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
        if (!::SetCommState(_handle, &dcb)) fail("cannot configure " + device);

        // One byte per read: return as soon as one arrives, or after the read time-out.
        COMMTIMEOUTS timeouts{};
        // With interval and multiplier both MAXDWORD and a nonzero constant, ReadFile returns as
        // soon as one byte is there, or after the constant with none. The constant is kept at 1 ms
        // or more.
        timeouts.ReadIntervalTimeout = MAXDWORD;
        timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
        timeouts.ReadTotalTimeoutConstant = std::max<DWORD>(1, to_millis(settings.read_timeout));
        _read_timeout = settings.read_timeout;
        // Caches the wait now in force, so read_byte calls SetCommTimeouts only when the wanted
        // wait changes.
        _current_read_wait = timeouts.ReadTotalTimeoutConstant;
        timeouts.WriteTotalTimeoutMultiplier = 0;
        timeouts.WriteTotalTimeoutConstant = to_millis(settings.write_timeout);
        if (!::SetCommTimeouts(_handle, &timeouts)) fail("cannot configure " + device);
    }

    ~WindowsSerialPort() override {
        if (_handle != INVALID_HANDLE_VALUE) (void)::CloseHandle(_handle);
    }

    WindowsSerialPort(const WindowsSerialPort&) = delete;
    WindowsSerialPort& operator=(const WindowsSerialPort&) = delete;

    using SerialPort::read_byte;
    std::optional<std::uint8_t> read_byte(std::chrono::milliseconds at_most) override {
        // For example, a read time-out of 50 ms with at_most of 20 ms gives 20. An at_most of zero
        // or less gives 1 ms.
        const DWORD wait = std::max<DWORD>(1, to_millis(std::min(_read_timeout, at_most)));
        // If the update fails, the read uses the old constant and the cache is left unchanged, so
        // the next call tries again.
        if (wait != _current_read_wait) {
            COMMTIMEOUTS timeouts{};
            if (::GetCommTimeouts(_handle, &timeouts)) {
                timeouts.ReadTotalTimeoutConstant = wait;
                if (::SetCommTimeouts(_handle, &timeouts)) _current_read_wait = wait;
            }
        }
        std::uint8_t byte = 0;
        DWORD got = 0;
        if (!::ReadFile(_handle, &byte, 1, &got, nullptr))
            throw SerialError(last_error_text("read failed"));
        // A successful call with zero bytes means the time-out ended with nothing received.
        if (got == 1) return byte;
        return std::nullopt;
    }

    // The write time-out is a total constant with a zero multiplier, so the whole buffer must go
    // within write_timeout. A short count is reported as a time-out.
    void write(std::span<const std::uint8_t> bytes) override {
        DWORD put = 0;
        if (!::WriteFile(_handle, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr))
            throw SerialError(last_error_text("write failed"));
        if (put != bytes.size()) throw SerialError("write timeout");
    }

    void discard_input() override {
        // PURGE_RXCLEAR empties the input buffer, and PURGE_RXABORT also ends any pending read.
        if (!::PurgeComm(_handle, PURGE_RXCLEAR | PURGE_RXABORT))
            throw SerialError(last_error_text("flush failed"));
    }

    bool set_rts(bool on) override { return ::EscapeCommFunction(_handle, on ? SETRTS : CLRRTS); }
    bool set_dtr(bool on) override { return ::EscapeCommFunction(_handle, on ? SETDTR : CLRDTR); }
    std::intptr_t native_handle() const override {
        return reinterpret_cast<std::intptr_t>(_handle);
    }

private:
    // The error text is taken before CloseHandle can change the last error. The handle is then
    // reset, so the destructor will not close it again.
    [[noreturn]] void fail(const std::string& what) {
        const std::string text = last_error_text(what);
        ::CloseHandle(_handle);
        _handle = INVALID_HANDLE_VALUE;
        throw SerialError(text);
    }

    HANDLE _handle = INVALID_HANDLE_VALUE;
    // Kept as a duration so read_byte can take its min with the caller's at_most.
    std::chrono::milliseconds _read_timeout{50};
    DWORD _current_read_wait = 0;
};

}  // namespace

std::unique_ptr<SerialPort> open_serial_port(const std::string& device,
                                             const SerialSettings& settings) {
    return std::make_unique<WindowsSerialPort>(device, settings);
}

}  // namespace rig

#endif  // _WIN32
