// The serial layer on real pseudo-terminals, and the port list offered to the operator.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "rig/civ.h"
#include "rig/port_list.h"
#include "rig/serial_port.h"
#include "sim_support.h"

using namespace rigtest;
using namespace std::chrono_literals;

namespace {

// The far end of a pseudo-terminal: what a radio would see.
class PtyPair : public ::testing::Test {
protected:
    // Opens the master side of a fresh pseudo-terminal. grantpt and unlockpt must succeed before
    // the slave path from ptsname can be opened, and each test opens that path as if it were a
    // radio's serial device.
    void SetUp() override {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        path = ::ptsname(master);
    }
    // Closes whatever descriptor master holds at the end; a test that closes master itself must
    // first put another descriptor there.
    void TearDown() override { ::close(master); }

    // Collects up to count bytes from the master, waiting at most one second for each read. A
    // stalled port ends the loop instead of blocking, so the result may be shorter than count and
    // the caller's comparison shows the shortfall.
    Bytes read_master(std::size_t count) {
        Bytes out;
        while (out.size() < count) {
            pollfd pfd{master, POLLIN, 0};
            if (::poll(&pfd, 1, 1000) <= 0) break;
            std::uint8_t buffer[512];
            const ssize_t got =
                ::read(master, buffer, std::min(sizeof(buffer), count - out.size()));
            if (got <= 0) break;
            out.insert(out.end(), buffer, buffer + got);
        }
        return out;
    }

    int master = -1;
    std::string path;
};

// All 256 values from 0 to 255 in order. Control characters such as newline or XON/XOFF arrive
// unchanged only when the line is raw and software flow control is off.
Bytes every_byte_value() {
    Bytes all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<std::uint8_t>(b));
    return all;
}

TEST_F(PtyPair, CarriesAllByteValuesBothWays) {
    const auto port = rig::open_serial_port(path, {.baud = 19200});
    const Bytes all = every_byte_value();
    port->write(all);
    EXPECT_EQ(read_master(all.size()), all);

    ASSERT_EQ(::write(master, all.data(), all.size()), 256);
    Bytes got;
    while (const auto byte = port->read_byte()) got.push_back(*byte);
    EXPECT_EQ(got, all);
}

TEST_F(PtyPair, LineSettingsReachTheOtherEnd) {
    struct Case {
        int baud, stop_bits;
        speed_t speed;
    };
    // The two cases differ in every checked setting: 4800 with one stop bit and 115200 with two.
    for (const auto& c : {Case{4800, 1, B4800}, Case{115200, 2, B115200}}) {
        const auto port = rig::open_serial_port(path, {.baud = c.baud, .stop_bits = c.stop_bits});
        termios tio{};
        // The settings the port made on the slave side are read back through the master.
        ASSERT_EQ(::tcgetattr(master, &tio), 0);
        EXPECT_EQ(::cfgetospeed(&tio), c.speed);
        EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.stop_bits == 2);
        // Masking CSIZE, PARENB and CRTSCTS must leave exactly CS8: 8 data bits, no parity and no
        // hardware flow control.
        EXPECT_EQ(tio.c_cflag & (CSIZE | PARENB | CRTSCTS), static_cast<tcflag_t>(CS8));
        EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), 0u);
    }
}

TEST_F(PtyPair, ReadTimesOutAndDiscardDropsPendingInput) {
    const auto port = rig::open_serial_port(path, {.baud = 9600, .read_timeout = 300ms});
    const auto start = Clock::now();
    EXPECT_EQ(port->read_byte(), std::nullopt);
    const double waited = seconds_since(start);
    // The 300 ms read_timeout bounds the wait on both sides: at least about 0.29 s and well under
    // one second.
    EXPECT_GE(waited, 0.29);
    EXPECT_LT(waited, 1.0);
    // A nearer deadline of the caller shortens the wait.
    const auto short_start = Clock::now();
    EXPECT_EQ(port->read_byte(10ms), std::nullopt);
    EXPECT_LT(seconds_since(short_start), 0.2);

    ASSERT_EQ(::write(master, "old", 3), 3);
    // The pause lets "old" reach the slave side before discard_input, so the discard really has
    // input to drop.
    std::this_thread::sleep_for(20ms);
    port->discard_input();
    ASSERT_EQ(::write(master, "n", 1), 1);
    EXPECT_EQ(port->read_byte(), std::uint8_t{'n'});
}

TEST_F(PtyPair, ModemLinesAreRefusedByAPseudoTerminal) {
    const auto port = rig::open_serial_port(path, {.baud = 9600, .rts = false, .dtr = false});
    // A pseudo-terminal has no modem lines, so set_rts and set_dtr report failure with false
    // instead of throwing.
    EXPECT_FALSE(port->set_rts(true));
    EXPECT_FALSE(port->set_dtr(false));
}

TEST_F(PtyPair, VanishedDeviceIsAnError) {
    const auto port = rig::open_serial_port(path, {.baud = 9600});
    ::close(master);
    // A valid descriptor for TearDown to close, since the real master is already closed.
    master = ::open("/dev/null", O_RDONLY);  // for TearDown
    EXPECT_THROW((void)port->read_byte(), rig::SerialError);
    EXPECT_THROW(port->write(Bytes{1, 2, 3}), rig::SerialError);
}

TEST_F(PtyPair, WriteTimesOutWhenNobodyReads) {
    const auto port = rig::open_serial_port(path, {.baud = 9600, .write_timeout = 100ms});
    // Nobody reads the master, so 4 KB blocks fill the pty buffer. The 100 ms write_timeout must
    // then turn the blocked write into a SerialError, well within two seconds.
    const Bytes block(4096, 0x55);
    const auto start = Clock::now();
    EXPECT_THROW(
        {
            for (int i = 0; i < 1000; ++i) port->write(block);
        },
        rig::SerialError);
    EXPECT_LT(seconds_since(start), 2.0);
}

TEST(SerialOpen, RefusesWhatCannotBeOpened) {
    EXPECT_THROW((void)rig::open_serial_port("/dev/no-such-port", {}), rig::SerialError);
    EXPECT_THROW((void)rig::open_serial_port("/dev/null", {}), rig::SerialError);  // not a tty
    // 12345 is not a standard speed, so the open fails even though /dev/ptmx is a terminal device.
    EXPECT_THROW((void)rig::open_serial_port("/dev/ptmx", {.baud = 12345}), rig::SerialError);
}

// ---- Port list ---------------------------------------------------------------------------

TEST(PortList, LabelsAreSortedAndDescribed) {
    const std::vector<rig::PortInfo> ports = {
        {"COM3", "  USB Serial Port (COM3)  "}, {"COM10", "n/a"}, {"COM1", ""},
        {"/dev/ttyUSB0", "IC-7300 SERIAL\t"},   {"COM2", "   "},
    };
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"/dev/ttyUSB0", "/dev/ttyUSB0 — IC-7300 SERIAL"},
        {"COM1", "COM1"},
        {"COM10", "COM10"},
        {"COM2", "COM2"},
        {"COM3", "COM3 — USB Serial Port (COM3)"},
    };
    // Labels sort as plain strings, so COM10 comes before COM2. Descriptions lose surrounding
    // whitespace, and an empty, blank or "n/a" description leaves only the device name.
    EXPECT_EQ(rig::port_labels(ports), expected);

    FakePortList fake(ports);
    EXPECT_EQ(rig::RadioController::port_choices(), expected);
    // Unsorted: in the order the system gave them.
    EXPECT_EQ(rig::RadioController::available_ports(),
              (std::vector<std::string>{"COM3", "COM10", "COM1", "/dev/ttyUSB0", "COM2"}));
}

TEST(PortList, FailingEnumerationIsNoPorts) {
    rig::set_port_enumerator([]() -> std::vector<rig::PortInfo> { throw std::runtime_error("x"); });
    EXPECT_TRUE(rig::RadioController::available_ports().empty());
    // Clears the failing enumerator set above so that it does not reach later tests.
    rig::set_port_enumerator({});
}

// A pseudo-terminal is not one of the system's serial ports; the real enumeration runs.
TEST(PortList, SystemEnumerationDoesNotListPseudoTerminals) {
    IcomSim radio;
    // The simulator's pseudo-terminal path must not appear among the ports the system enumeration
    // reports.
    for (const auto& port : rig::system_ports()) EXPECT_NE(port.device, radio.sim.path());
}

}  // namespace
