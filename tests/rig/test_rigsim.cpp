// The rigsim program as an operator runs it: a process that prints its terminal, serves the
// controllers, survives the port being closed and reopened, and stops when its input closes.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "rig/civ.h"
#include "rig/yaesu.h"
#include "sim_support.h"

using namespace rigtest;
using namespace std::chrono_literals;

namespace {

// Path of the rigsim program under MORIVANE_BIN_DIR, started as a child process by every
// RigsimProgram test.
const std::string RIGSIM = std::string(MORIVANE_BIN_DIR) + "/rigsim";

// The first line rigsim prints is its terminal path. The same controller connects twice to that
// path, with a disconnect between, so the second round shows the port still serves after a client
// closes it. The trace arrives on the same output after the path and is read only once the process
// has exited.
TEST(RigsimProgram, ServesAnIcomRadioAcrossReconnects) {
    Child sim({RIGSIM, "--model", "IC-705", "--echo", "--transceive", "--trace"});
    ASSERT_TRUE(sim.started());
    const auto path = sim.read_line(5s);
    ASSERT_TRUE(path && path->starts_with("/dev/")) << path.value_or("(nothing)");

    // 0xA4 is the IC-705 default in the model table.
    rig::CivController civ(0xA4, "IC-705");
    for (int round = 0; round < 2; ++round) {
        const auto status = civ.connect(*path, "57600");
        ASSERT_TRUE(status.connected)
            << "round " << round << ": " << rig::problem_name(status.problem);
        EXPECT_TRUE(civ.set_frequency(50'313'000));
        EXPECT_EQ(civ.read_frequency(), 50'313'000);
        EXPECT_TRUE(civ.set_ptt(true));
        EXPECT_EQ(civ.read_transmitting(), true);
        EXPECT_TRUE(civ.set_ptt(false));
        civ.disconnect();
    }

    // Closing its standard input is how the operator stops it; it must exit with status 0.
    sim.close_stdin();
    EXPECT_TRUE(sim.wait(2s));  // its input closed: it stops by itself
    EXPECT_TRUE(WIFEXITED(sim.exit_status) && WEXITSTATUS(sim.exit_status) == 0);
    const std::string trace = sim.read_rest(1s);
    // Trace lines show each received frame in hex, followed by "@" and the speed it came in at.
    EXPECT_NE(trace.find("rx FE FE A4 E0 05 00 30 31 50 00 FD @57600"), std::string::npos) << trace;
    EXPECT_NE(trace.find("tx=on"), std::string::npos);
    // The last command it heard left the radio released.
    const auto last = trace.rfind("rx ");
    ASSERT_NE(last, std::string::npos);
    EXPECT_NE(trace.find("tx=off", last), std::string::npos) << trace.substr(last);
}

// Connecting at AUTO must settle on 38400. After "off" on its input, frequency reads fail until
// "on" makes it answer 14 074 000 again. An interrupt then stops it with status 0.
TEST(RigsimProgram, ServesAYaesuRadioAndStopsOnInterrupt) {
    Child sim({RIGSIM, "--model", "FTX-1", "--echo", "--mode", "8"});
    const auto path = sim.read_line(5s);
    ASSERT_TRUE(path);
    rig::YaesuController cat("FTX-1");
    ASSERT_TRUE(cat.connect(*path, "AUTO").connected);
    EXPECT_EQ(cat.status().baud, 38400);
    EXPECT_TRUE(cat.set_ptt(true));
    EXPECT_TRUE(cat.set_ptt(false));

    sim.send_line("off");  // the operator switches the radio off
    EXPECT_TRUE(eventually([&] { return !cat.read_frequency(); }, 3s));
    sim.send_line("on");
    EXPECT_TRUE(eventually([&] { return cat.read_frequency() == 14'074'000; }, 3s));

    sim.interrupt();
    EXPECT_TRUE(sim.wait(2s));
    EXPECT_TRUE(WIFEXITED(sim.exit_status) && WEXITSTATUS(sim.exit_status) == 0);
}

// An unknown model or option must print no terminal path and exit with status 2.
TEST(RigsimProgram, RefusesUnknownOptionsAndModels) {
    for (const auto& args : {std::vector<std::string>{RIGSIM, "--model", "TS-590"},
                             std::vector<std::string>{RIGSIM, "--bogus"}}) {
        Child sim(args);
        EXPECT_EQ(sim.read_line(5s), std::nullopt);  // no terminal path
        ASSERT_TRUE(sim.wait(5s));
        EXPECT_TRUE(WIFEXITED(sim.exit_status) && WEXITSTATUS(sim.exit_status) == 2);
    }
}

// Standard error is read along with the output, so each message can be matched. Every bad value
// must exit with 2, name the problem, and never print a "/dev/" path. Without --model, Icom
// options such as --address are accepted. The edges that must start are a frequency of 0 or ten
// nines, nine digits for FTX-1, a speed of 300, address DF and mode Z.
TEST(RigsimProgram, RefusesOptionValuesThatMakeNoSense) {
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--baud", "12345"}, "--baud 12345: not a standard serial speed"},
        {{"--baud", "fast"}, "--baud fast: not a number"},
        {{"--freq", "10000000000"}, "--freq 10000000000: not a number from 0 to 9999999999"},
        {{"--freq", "-1"}, "--freq -1: not a number"},
        {{"--freq", "14.074e6"}, "--freq 14.074e6: not a number"},
        {{"--freq", "99999999999999999999"}, "not a number"},
        {{"--model", "FTX-1", "--freq", "1000000000"}, "nine digits"},
        {{"--address", "E0"}, "01 to DF"},
        {{"--address", "00"}, "01 to DF"},
        {{"--model", "FTX-1", "--address", "94"}, "--address is an Icom option"},
        {{"--transceive", "--model", "FT-991A"}, "--transceive is an Icom option"},
        {{"--model", "IC-705", "--mode", "C"}, "--mode is a Yaesu option"},
        {{"--reject", "TX1", "--model", "IC-9700"}, "--reject is a Yaesu option"},
        {{"--model", "FTX-1", "--mode", "c"}, "a mode code is one of 0-9 or A-Z"},
        {{"--model", "FTX-1", "--id", "840"}, "an identity is four digits"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{RIGSIM};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Child sim(argv, nullptr, /*with_stderr=*/true);
        const std::string said = sim.read_rest(5s);
        ASSERT_TRUE(sim.wait(5s)) << c.says;
        EXPECT_TRUE(WIFEXITED(sim.exit_status) && WEXITSTATUS(sim.exit_status) == 2) << said;
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_EQ(said.find("/dev/"), std::string::npos) << said;  // never served a terminal
    }
    // The edges of what makes sense are accepted.
    for (const auto& args : {std::vector<std::string>{RIGSIM, "--freq", "0"},
                             std::vector<std::string>{RIGSIM, "--freq", "9999999999"},
                             std::vector<std::string>{RIGSIM, "--baud", "300", "--address", "DF"},
                             std::vector<std::string>{RIGSIM, "--model", "FTX-1", "--freq",
                                                      "999999999", "--mode", "Z"}}) {
        Child sim(args);
        const auto path = sim.read_line(5s);
        EXPECT_TRUE(path && path->starts_with("/dev/")) << args[1] << " " << args[2];
    }
}

// With input from /dev/null, its input closes at once; it must exit 0 and say why on standard
// error.
TEST(RigsimProgram, SaysWhyItStopsWhenItsInputCloses) {
    Child sim({RIGSIM}, "/dev/null", /*with_stderr=*/true);
    ASSERT_TRUE(sim.wait(5s));
    EXPECT_TRUE(WIFEXITED(sim.exit_status) && WEXITSTATUS(sim.exit_status) == 0);
    const std::string said = sim.read_rest(1s);
    EXPECT_NE(said.find("rigsim: the simulator stopped because its input closed"),
              std::string::npos)
        << said;
}

// Reads VmRSS in kB from /proc; std::stol skips the spaces after the label and stops at " kB".
// Returns -1 when the line or file is missing.
long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return -1;
}

// Endless input on both sides: zeros on its standard input, and a client that sends megabytes
// without one complete command, then thousands of commands, with the trace on.
TEST(RigsimProgram, MemoryStaysBoundedWhateverItIsSent) {
    // Input from /dev/zero never ends, so rigsim keeps reading zeros all through the test.
    Child sim({RIGSIM, "--trace"}, "/dev/zero");
    const auto path = sim.read_line(5s);
    ASSERT_TRUE(path && path->starts_with("/dev/"));
    // The pause lets it reach its steady size before the baseline is taken.
    std::this_thread::sleep_for(300ms);
    const long before = resident_kib(sim.pid());
    ASSERT_GT(before, 0);

    // O_NOCTTY keeps the terminal from becoming the test's controlling terminal; writes here block
    // because O_NONBLOCK is absent.
    const int client = ::open(path->c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(client, 0);
    std::thread writer([client] {
        // 160 blocks of 64 KiB make 10 MiB with no complete command. Then 20000 copies of the
        // 6-byte frame, 120 000 bytes in all, go out in one write.
        const std::string garbage(64 * 1024, '\x55');
        for (int i = 0; i < 160; ++i) (void)!::write(client, garbage.data(), garbage.size());
        const Bytes command = bytes_of({0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD});
        Bytes many;
        for (int i = 0; i < 20000; ++i) many.insert(many.end(), command.begin(), command.end());
        (void)!::write(client, many.data(), many.size());
    });
    // Its trace is read meanwhile, so that it never waits for its output.
    std::string trace = sim.read_rest(4s);
    writer.join();
    trace += sim.read_rest(500ms);
    const long after = resident_kib(sim.pid());
    EXPECT_NE(trace.find("rx FE FE 94 E0 03 FD"), std::string::npos);
    // Growth must stay under 2 * 1024 kB, i.e. 2 MiB.
    EXPECT_LT(after - before, 2 * 1024) << before << " kB before, " << after << " kB after";
    ::close(client);
}

// ---- The port, closed by one client and opened by the next ------------------------------

int open_port(const std::string& path) {
    // Non-blocking, so the test's reads and writes never hang; returns -1 when the open fails.
    return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

// Everything that arrives on fd within `wait`.
Bytes arriving(int fd, std::chrono::milliseconds wait) {
    // Always waits the whole window, polling in 20 ms slices, so it gathers everything that
    // arrives in that time; failed reads are ignored.
    Bytes got;
    const auto deadline = Clock::now() + wait;
    while (Clock::now() < deadline) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 20) <= 0) continue;
        std::uint8_t buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

// The first client keys on, then asks for the frequency and keys off, and closes without reading
// the answer. The radio must still act on those last commands. Broadcasting is switched off before
// the second client opens, so any byte that then arrives can only be left over from the first
// client. The second client must get nothing until it asks, and then exactly its own reply.
TEST(RigsimPort, NextClientGetsNoRepliesMeantForThePreviousOne) {
    rigsim::IcomOptions broadcasting;
    broadcasting.transceive = true;
    IcomSim radio(broadcasting);
    const Bytes read_frequency = bytes_of({0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD});
    const Bytes key_on = bytes_of({0xFE, 0xFE, 0x94, 0xE0, 0x1C, 0x00, 0x01, 0xFD});
    const Bytes key_off = bytes_of({0xFE, 0xFE, 0x94, 0xE0, 0x1C, 0x00, 0x00, 0xFD});

    int first = open_port(radio.sim.path());
    ASSERT_GE(first, 0);
    ASSERT_EQ(::write(first, key_on.data(), key_on.size()), 8);
    ASSERT_TRUE(eventually([&] { return radio.state().transmitting; }));
    // It asks and goes without reading the answer; its last words still reach the radio.
    ASSERT_EQ(::write(first, read_frequency.data(), read_frequency.size()), 6);
    ASSERT_EQ(::write(first, key_off.data(), key_off.size()), 8);
    ::close(first);
    EXPECT_TRUE(eventually([&] { return !radio.state().transmitting; }));

    // Meanwhile the radio keeps broadcasting, to nobody.
    std::this_thread::sleep_for(500ms);
    radio.change([](rigsim::IcomRadio& r) { r.options.transceive = false; });
    const int second = open_port(radio.sim.path());
    ASSERT_GE(second, 0);
    EXPECT_TRUE(arriving(second, 300ms).empty());

    ASSERT_EQ(::write(second, read_frequency.data(), read_frequency.size()), 6);
    const Bytes answer = arriving(second, 300ms);
    // The whole reply is compared, so any stale byte in front of it fails the test.
    EXPECT_EQ(answer, bytes_of({0xFE, 0xFE, 0xE0, 0x94, 0x03, 0x00, 0x40, 0x07, 0x14, 0x00, 0xFD}));
    ::close(second);
}

// Writes three times KEPT_BYTES of noise with no end byte, then KEPT_COMMANDS + 100 frames. The
// simulator must keep only the newest KEPT_COMMANDS commands and at most 2 * KEPT_BYTES of raw
// input. The last command must be the frame, and each kept command must be cut to at most 2 *
// LONGEST_COMMAND + 6 bytes.
TEST(RigsimPort, KeepsOnlyTheNewestInput) {
    IcomSim radio;
    const int client = open_port(radio.sim.path());
    ASSERT_GE(client, 0);
    const Bytes noise(3 * rigsim::KEPT_BYTES, 0x11);  // no end byte anywhere
    for (std::size_t at = 0; at < noise.size();) {
        // Writes are non-blocking and may take only part of the buffer, so the loop advances by
        // what was taken and sleeps 1 ms when nothing was taken.
        const ssize_t put = ::write(client, noise.data() + at, noise.size() - at);
        if (put > 0)
            at += static_cast<std::size_t>(put);
        else
            std::this_thread::sleep_for(1ms);
    }
    const Bytes frame = bytes_of({0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD});
    for (std::size_t i = 0; i < rigsim::KEPT_COMMANDS + 100; ++i) {
        while (::write(client, frame.data(), frame.size()) != 6) std::this_thread::sleep_for(1ms);
        // Draining the answers every 64 frames keeps the simulator's replies from filling the
        // terminal and stopping its reads.
        if (i % 64 == 0) (void)arriving(client, 1ms);  // keep the answers flowing
    }
    ASSERT_TRUE(eventually(
        [&] {
            // The wait ends once the last byte received is the frame's closing 0xFD and the kept
            // list is exactly full.
            const auto all = radio.sim.received_bytes();
            return !all.empty() && all.back() == 0xFD &&
                   radio.sim.received().size() == rigsim::KEPT_COMMANDS;
        },
        10s));
    EXPECT_LE(radio.sim.received_bytes().size(), 2 * rigsim::KEPT_BYTES);
    const auto commands = radio.sim.received();
    EXPECT_EQ(commands.back().bytes, frame);
    // The command that ended the noise was cut to its newest part.
    for (const auto& c : commands) EXPECT_LE(c.bytes.size(), 2 * rigsim::LONGEST_COMMAND + 6);
    ::close(client);
}

}  // namespace
