// The Icom CI-V controller: BCD and reply framing offline, then every operation over real
// pseudo-terminal I/O against the simulated radio.
#include <gtest/gtest.h>

#include <future>

#include "rig/civ.h"
#include "sim_support.h"

using namespace rigtest;
using namespace std::chrono_literals;
using rig::CivController;

namespace {

// ---- BCD ---------------------------------------------------------------------------------

struct BcdCase {
    // Label printed with each failed expectation, so a failing row of the table can be identified.
    const char* name;
    std::int64_t hz;
    // Wire form: each byte carries two decimal digits, tens digit in the high nibble, and the
    // lowest pair comes first. For example, 14'074'000 splits into the pairs 00, 40, 07, 14, 00.
    Bytes wire;
};
// Five bytes hold up to 9'999'999'999. Values from 10 GHz up take a sixth byte, so the last two
// rows check that the encoder switches length at that point.
const BcdCase bcd_cases[] = {
    {"14.074 MHz", 14'074'000, bytes_of({0x00, 0x40, 0x07, 0x14, 0x00})},
    {"145 MHz", 145'000'000, bytes_of({0x00, 0x00, 0x00, 0x45, 0x01})},
    {"highest 5-byte", 9'999'999'999, bytes_of({0x99, 0x99, 0x99, 0x99, 0x99})},
    {"10 GHz band, 6 bytes", 10'368'100'000, bytes_of({0x00, 0x00, 0x10, 0x68, 0x03, 0x01})},
    {"just under 15 GHz", 14'999'999'999, bytes_of({0x99, 0x99, 0x99, 0x99, 0x49, 0x01})},
};

// Each case is checked in both directions, so encoding and decoding must agree on byte order and
// on when six bytes are used.
TEST(CivBcd, EncodesAndDecodesBothLengths) {
    for (const auto& c : bcd_cases) {
        EXPECT_EQ(rig::encode_bcd_frequency(c.hz), c.wire) << c.name;
        EXPECT_EQ(rig::decode_bcd_frequency(c.wire), c.hz) << c.name;
    }
    // A sixth zero byte changes nothing.
    EXPECT_EQ(rig::decode_bcd_frequency(bytes_of({0x00, 0x40, 0x07, 0x14, 0x00, 0x00})),
              14'074'000);
}

// The two cases put a bad digit in a different nibble, one low and one high, so both halves of a
// byte are validated.
TEST(CivBcd, RejectsNibblesAboveNine) {
    for (const auto& wire :
         {bytes_of({0x0A, 0x00, 0x00, 0x00, 0x00}), bytes_of({0x00, 0x00, 0xF0, 0x00, 0x00})}) {
        // The try/catch, rather than EXPECT_THROW, lets the test also check the exact message
        // text.
        try {
            (void)rig::decode_bcd_frequency(wire);
            ADD_FAILURE() << "no error";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "invalid BCD");
        }
    }
}

// ---- Reply finder ------------------------------------------------------------------------

const Bytes REPLY = bytes_of({0xFE, 0xFE, 0xE0, 0x94, 0x03, 0x00, 0x40, 0x07, 0x14, 0x00, 0xFD});
// The controller's own query as the bus repeats it back: the addresses are swapped relative to
// REPLY (to 0x94, from 0xE0). The finder must not take it for the radio's answer.
const Bytes ECHO = bytes_of({0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD});

// Concatenates frames so a test can build one receive buffer holding several frames in a row.
Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct FinderCase {
    const char* name;
    Bytes buffer;
    // Command byte the caller is waiting for; nullopt means any reply from the radio is
    // acceptable.
    std::optional<std::uint8_t> command;
    // Exact frame the finder should return, or nullopt when nothing in the buffer qualifies.
    std::optional<Bytes> found;
};

TEST(CivReplyFinder, PicksTheRadiosReplyToUs) {
    const Bytes third = join({bytes_of({0xFE}), REPLY});
    // Command byte 0xFA is a refusal. The "NG answers any command" case shows it matches whatever
    // command is awaited.
    const Bytes ng = bytes_of({0xFE, 0xFE, 0xE0, 0x94, 0xFA, 0xFD});
    const Bytes to_broadcast = bytes_of({0xFE, 0xFE, 0x00, 0x94, 0x00, 1, 2, 3, 4, 5, 0xFD});
    const Bytes to_other_pc = bytes_of({0xFE, 0xFE, 0xE1, 0x94, 0x03, 1, 2, 3, 4, 5, 0xFD});
    const Bytes other_radio = bytes_of({0xFE, 0xFE, 0xE0, 0x70, 0x03, 1, 2, 3, 4, 5, 0xFD});
    // Starts with a complete REPLY, then 130 filler bytes and a terminator. The case expects
    // nothing, so the earlier whole reply is not found once its start lies beyond the 128-byte
    // reach.
    Bytes far_back = REPLY;
    far_back.insert(far_back.end(), 130, 0x00);
    far_back.push_back(0xFD);
    const FinderCase cases[] = {
        {"echo then reply", join({ECHO, REPLY}), 0x03, REPLY},
        {"echo alone", ECHO, 0x03, std::nullopt},
        {"third preamble byte", third, 0x03, REPLY},
        {"NG answers any command", ng, 0x16, ng},
        {"another command's reply", REPLY, 0x16, std::nullopt},
        {"no awaited command", REPLY, std::nullopt, REPLY},
        {"broadcast to 00", to_broadcast, std::nullopt, std::nullopt},
        {"reply to another controller", to_other_pc, 0x03, std::nullopt},
        {"another radio", other_radio, 0x03, std::nullopt},
        {"start more than 128 bytes back", far_back, 0x03, std::nullopt},
        {"too short", bytes_of({0xFE, 0xFE, 0xE0, 0x94, 0xFD}), std::nullopt, std::nullopt},
    };
    // 0x94 is the radio's address. Frames addressed to 0x00, to 0xE1, or sent from 0x70 are all
    // rejected, which shows the finder checks both address bytes.
    for (const auto& c : cases)
        EXPECT_EQ(rig::find_civ_reply(c.buffer, 0x94, c.command), c.found) << c.name;
}

// ---- Against the simulated radio ---------------------------------------------------------

Bytes frame(std::initializer_list<int> body) {
    // Builds a frame addressed to the radio (0x94) from the controller (0xE0), matching what the
    // simulator logs in commands(), so whole command sequences can be compared.
    Bytes out = bytes_of({0xFE, 0xFE, 0x94, 0xE0});
    for (const int b : body) out.push_back(static_cast<std::uint8_t>(b));
    out.push_back(0xFD);
    return out;
}

class CivRig : public ::testing::Test {
protected:
    // Connecting runs a probe that already sends a frequency read. Clearing the log afterwards
    // means each test's commands() shows only its own traffic.
    void start(rigsim::IcomOptions options = {}) {
        radio = std::make_unique<IcomSim>(std::move(options));
        const auto status = civ.connect(radio->sim.path(), "19200");
        ASSERT_TRUE(status.connected) << rig::problem_name(status.problem);
        radio->sim.clear_received();
    }
    std::unique_ptr<IcomSim> radio;
    // Fixture-wide controller for radio address 0x94. Tests that loop call disconnect() before
    // start() so each pass opens a new port.
    CivController civ{0x94, "IC-7300"};
};

TEST_F(CivRig, ConnectsAndReportsThePortSpeedAndFrequency) {
    radio = std::make_unique<IcomSim>();
    const auto status = civ.connect(radio->sim.path(), "19200");
    EXPECT_EQ(status, (rig::RadioStatus{true, radio->sim.path(), 19200, 14'074'000,
                                        rig::Problem::none, ""}));
    EXPECT_EQ(civ.status(), status);
    EXPECT_EQ(radio->sim.client_baud(), 19200);
    EXPECT_EQ(radio->sim.client_stop_bits(), 1);
    // Connecting at a fixed speed sends exactly one frequency read (0x03) and nothing else.
    EXPECT_EQ(radio->commands(), std::vector<Bytes>{frame({0x03})});
}

TEST_F(CivRig, ReadsTheFrequencyThroughBusNoise) {
    struct Case {
        const char* name;
        rigsim::IcomOptions options;
    };
    rigsim::IcomOptions echo, transceive, foreign, third, everything;
    echo.echo = true;
    transceive.transceive = true;
    foreign.foreign = true;
    third.third_preamble = true;
    // Each noise source is tried alone and then all together. The read must still return the new
    // frequency, and status() must track it.
    everything.echo = everything.transceive = everything.foreign = everything.third_preamble = true;
    for (const auto& c :
         {Case{"echo", echo}, Case{"transceive", transceive}, Case{"foreign", foreign},
          Case{"third preamble", third}, Case{"all at once", everything}}) {
        civ.disconnect();
        start(c.options);
        radio->change([](rigsim::IcomRadio& r) { r.state.frequency_hz = 7'041'500; });
        EXPECT_EQ(civ.read_frequency(), 7'041'500) << c.name;
        EXPECT_EQ(civ.status().frequency_hz, 7'041'500) << c.name;
    }
}

TEST_F(CivRig, EchoWithoutReplyGivesNothing) {
    rigsim::IcomOptions options;
    options.echo = true;
    start(options);
    radio->change([](rigsim::IcomRadio& r) { r.options.silent = true; });
    const auto start_time = Clock::now();
    EXPECT_EQ(civ.read_frequency(), std::nullopt);
    // A lower bound here proves the controller did not stop at its own echoed frame.
    EXPECT_GE(seconds_since(start_time), 0.5);         // waited out its 0.55 s
    EXPECT_EQ(civ.status().frequency_hz, 14'074'000);  // the last good read stays
}

TEST_F(CivRig, ReadsAndSwitchesFeatures) {
    start();
    radio->change([](rigsim::IcomRadio& r) { r.state.features[0x40] = true; });
    // 0x40 was switched on, and NR reads true while NB stays false. So each name maps to its own
    // feature code.
    EXPECT_EQ(civ.read_feature("NB"), false);
    EXPECT_EQ(civ.read_feature("NR"), true);
    // An unknown feature name yields nullopt, not false.
    EXPECT_EQ(civ.read_feature("XX"), std::nullopt);

    radio->sim.clear_received();
    EXPECT_TRUE(civ.set_feature("MN", true));
    EXPECT_TRUE(radio->state().features[0x48]);
    EXPECT_EQ(radio->commands(),
              (std::vector<Bytes>{frame({0x1C, 0x00}), frame({0x16, 0x48, 0x01})}));
    EXPECT_TRUE(civ.set_feature("MN", false));
    EXPECT_FALSE(radio->state().features[0x48]);
}

TEST_F(CivRig, RefusedReplyIsUnknownNeverOff) {
    rigsim::IcomOptions options;
    options.ng_commands = {0x16};
    start(options);
    // When command 0x16 is refused, every entry in FEATURES must read as unknown, never as off.
    for (const auto& [name, code] : CivController::FEATURES)
        EXPECT_EQ(civ.read_feature(name), std::nullopt) << name;
    EXPECT_FALSE(civ.set_feature("NB", true));
}

TEST_F(CivRig, ReadsTheFilter) {
    start();
    radio->change([](rigsim::IcomRadio& r) {
        r.state.mode = 0x03;
        r.state.data = 0x00;
        r.state.filter = 2;
    });
    const auto filter = civ.read_filter();
    ASSERT_TRUE(filter);
    // The filter state records the mode and data bytes it was read under, and the choices 1 to 3
    // with their labels.
    EXPECT_EQ(*filter, (rig::FilterState{"ICOM",
                                         bytes_of({0x03, 0x00}),
                                         2,
                                         {{1, "FIL1"}, {2, "FIL2"}, {3, "FIL3"}},
                                         std::nullopt}));
}

TEST_F(CivRig, FilterChangeIsVerifiedAndKeepsTheMode) {
    start();
    const auto before = civ.read_filter();
    ASSERT_TRUE(before);
    radio->sim.clear_received();
    EXPECT_TRUE(civ.set_filter(3, before));
    const auto state = radio->state();
    EXPECT_EQ(state.filter, 3);
    EXPECT_EQ(state.mode, 0x01);
    EXPECT_EQ(state.data, 0x01);
    // Order of the exchange: transmit-state check, a fresh 0x26 read, then the write reusing the
    // mode and data bytes from that read (01 01) with filter 03, then a final 0x26 read to verify.
    EXPECT_EQ(radio->commands(),
              (std::vector<Bytes>{frame({0x1C, 0x00}), frame({0x26, 0x00}),
                                  frame({0x26, 0x00, 0x01, 0x01, 0x03}), frame({0x26, 0x00})}));
}

TEST_F(CivRig, FilterChangeRefusals) {
    start();
    const auto before = civ.read_filter();
    ASSERT_TRUE(before);
    radio->sim.clear_received();
    // Filters 0 and 4 fall outside 1..3. The empty log shows they are refused before any I/O,
    // including the transmit check.
    EXPECT_FALSE(civ.set_filter(0, before));
    EXPECT_FALSE(civ.set_filter(4, before));
    EXPECT_TRUE(radio->sim.received_bytes().empty());

    // The operator changed the mode since the screen last polled: no write.
    radio->change([](rigsim::IcomRadio& r) { r.state.mode = 0x00; });
    EXPECT_FALSE(civ.set_filter(2, before));
    // A filter state that no longer matches, or none at all, stops the change before writing. Only
    // the transmit check and 0x26 reads may appear in the log.
    EXPECT_FALSE(civ.set_filter(2, std::nullopt));
    EXPECT_EQ(radio->state().filter, 1);
    for (const auto& command : radio->commands())
        EXPECT_TRUE(command == frame({0x1C, 0x00}) || command == frame({0x26, 0x00}));
}

TEST_F(CivRig, GuardedWritesSendNothingAfterAnUnsureTransmitState) {
    struct Case {
        const char* name;
        bool transmitting;
        std::set<std::uint8_t> ng;
    };
    // A radio that is keyed and a refused transmit-state query are treated the same way: as no
    // safe moment to write.
    for (const auto& c : {Case{"transmitting", true, {}}, Case{"state refused", false, {0x1C}}}) {
        civ.disconnect();
        start();
        radio->change([&](rigsim::IcomRadio& r) {
            r.state.transmitting = c.transmitting;
            r.options.ng_commands = c.ng;
        });
        const auto filter = rig::FilterState{"ICOM", bytes_of({0x01, 0x01}), 1, {}, {}};
        radio->sim.clear_received();
        EXPECT_FALSE(civ.set_frequency(7'074'000)) << c.name;
        EXPECT_FALSE(civ.set_feature("NB", true)) << c.name;
        EXPECT_FALSE(civ.set_filter(2, filter)) << c.name;
        // Each of the three writes stops right after its own 0x1C 0x00 query, giving exactly three
        // identical frames.
        EXPECT_EQ(radio->commands(), std::vector<Bytes>(3, frame({0x1C, 0x00}))) << c.name;
        EXPECT_EQ(radio->state().frequency_hz, 14'074'000) << c.name;
    }
}

TEST_F(CivRig, SetsTheFrequencyWithinRange) {
    start();
    // The accepted range runs from 100'000 up to 14'999'999'999 inclusive. Values outside it are
    // refused before anything is sent.
    EXPECT_FALSE(civ.set_frequency(15'000'000'000));
    EXPECT_FALSE(civ.set_frequency(99'999));
    EXPECT_TRUE(radio->sim.received_bytes().empty());

    EXPECT_TRUE(civ.set_frequency(14'999'999'999));
    // The frequency write (0x05) uses the six-byte BCD form here, because the value is above
    // 9'999'999'999.
    EXPECT_EQ(radio->commands().back(), frame({0x05, 0x99, 0x99, 0x99, 0x99, 0x49, 0x01}));
    EXPECT_EQ(radio->state().frequency_hz, 14'999'999'999);
    EXPECT_EQ(civ.read_frequency(), 14'999'999'999);  // 6-byte reply

    EXPECT_TRUE(civ.set_frequency(100'000));
    EXPECT_EQ(radio->state().frequency_hz, 100'000);
}

TEST_F(CivRig, KeysAndReleases) {
    start();
    EXPECT_TRUE(civ.set_ptt(true));
    EXPECT_TRUE(radio->sim.transmitting());
    EXPECT_EQ(civ.read_transmitting(), true);
    EXPECT_TRUE(civ.set_ptt(false));
    EXPECT_FALSE(radio->sim.transmitting());
    EXPECT_EQ(civ.read_transmitting(), false);
}

// A key-on whose acknowledgement never comes must not leave the radio transmitting: the
// caller takes the failure as "not keyed" and will not release it.
TEST_F(CivRig, UnconfirmedKeyOnLeavesTheRadioUnkeyed) {
    struct Case {
        const char* name;
        bool ng;
    };
    for (const auto& c : {Case{"acknowledgement lost", false}, Case{"refused", true}}) {
        civ.disconnect();
        start();
        radio->change([&](rigsim::IcomRadio& r) {
            if (c.ng)
                r.options.ng_commands = {0x1C};
            else
                r.options.unanswered_commands = {0x1C};
        });
        // Both a lost acknowledgement and a refusal make set_ptt(true) return false. The
        // controller then sends a release (0x1C 0x00 0x00) on its own.
        EXPECT_FALSE(civ.set_ptt(true)) << c.name;
        // The release frame is not acknowledged either, so it lands a moment later.
        EXPECT_TRUE(eventually([&] {
            return radio->commands().back() == frame({0x1C, 0x00, 0x00});
        })) << c.name;
        EXPECT_FALSE(radio->sim.transmitting()) << c.name;
    }
}

TEST_F(CivRig, CancelEndsControlButStillReleases) {
    start();
    EXPECT_TRUE(civ.set_ptt(true));
    radio->sim.clear_received();
    // Once cancel is set, every operation gives up. The checks below show what still reaches the
    // radio.
    civ.cancel.set();

    const auto start_time = Clock::now();
    EXPECT_EQ(civ.read_frequency(), std::nullopt);
    EXPECT_LT(seconds_since(start_time), 0.3);  // its wait ends at once
    EXPECT_FALSE(civ.set_frequency(7'074'000));
    EXPECT_EQ(civ.read_filter(), std::nullopt);
    EXPECT_EQ(civ.read_feature("NB"), std::nullopt);
    EXPECT_EQ(civ.read_transmitting(), std::nullopt);
    EXPECT_FALSE(civ.set_ptt(true));  // would key a radio nobody will release
    EXPECT_TRUE(eventually([&] { return !radio->commands().empty(); }));
    // Only the frequency query was transmitted. The filter, feature and transmit reads, and the
    // refused key-on, sent nothing.
    EXPECT_EQ(radio->commands(), std::vector<Bytes>{frame({0x03})});

    EXPECT_FALSE(civ.set_ptt(false));  // sent, but not waited for
    EXPECT_TRUE(eventually([&] { return !radio->sim.transmitting(); }));
    // The release is still sent after a cancel, even though set_ptt reports false.
    EXPECT_EQ(radio->commands().back(), frame({0x1C, 0x00, 0x00}));

    // A cancel stays in force for later connects: the next connect reports aborted and leaves the
    // port closed.
    EXPECT_EQ(civ.connect(radio->sim.path(), "19200").problem, rig::Problem::aborted);
    EXPECT_FALSE(civ.is_open());
}

TEST_F(CivRig, ModemLinesOfAPseudoTerminalAreRefused) {
    start();
    // The simulated port is a pseudo-terminal, whose RTS and DTR cannot be driven, so both
    // requests report failure.
    EXPECT_FALSE(civ.set_rts(true));
    EXPECT_FALSE(civ.set_dtr(true));
    civ.disconnect();
    EXPECT_FALSE(civ.set_rts(false));  // no port
}

TEST_F(CivRig, PortTroubleInsideExchanges) {
    start();
    radio.reset();  // the device vanishes
    // Losing the device surfaces as a SerialError from read_transmitting, while the frequency and
    // write calls below report plain failure.
    EXPECT_THROW((void)civ.read_transmitting(), rig::SerialError);
    EXPECT_EQ(civ.read_frequency(), std::nullopt);
    EXPECT_FALSE(civ.set_frequency(7'074'000));
    EXPECT_FALSE(civ.set_ptt(true));
    EXPECT_TRUE(civ.is_open());  // no disconnect of its own accord
    civ.disconnect();
    // After disconnect the status equals a default-constructed RadioStatus, whose problem is
    // not_connected.
    EXPECT_EQ(civ.status(), rig::RadioStatus{});
    EXPECT_EQ(civ.status().problem, rig::Problem::not_connected);
}

TEST_F(CivRig, ReconnectsAfterDisconnect) {
    start();
    civ.disconnect();
    EXPECT_FALSE(civ.is_open());
    EXPECT_EQ(civ.read_frequency(), std::nullopt);
    const auto status = civ.connect(radio->sim.path(), "19200");
    EXPECT_TRUE(status.connected);
    // The same controller connects again after disconnect, and reads return to working.
    EXPECT_EQ(civ.read_frequency(), 14'074'000);
}

// ---- Modem-control lines through a fake port ---------------------------------------------

struct FakeLines {
    std::vector<std::string> calls;
    // When set, each line request is still recorded but reports failure.
    bool refuse = false;
};

class FakePort final : public rig::SerialPort {
public:
    explicit FakePort(std::shared_ptr<FakeLines> lines) : _lines(std::move(lines)) {}
    // Ignores the timeout. It returns queued reply bytes one at a time, and nullopt once the queue
    // is empty.
    std::optional<std::uint8_t> read_byte(std::chrono::milliseconds) override {
        if (_pending.empty()) return std::nullopt;
        const auto b = _pending.front();
        _pending.erase(_pending.begin());
        return b;
    }
    void write(std::span<const std::uint8_t> bytes) override {
        // Answers a frequency read like an IC-7300 on 14.074 MHz.
        if (Bytes(bytes.begin(), bytes.end()) == frame({0x03})) _pending = REPLY;
    }
    // Clearing the queue here means a discard before a query cannot remove the reply that write()
    // queues afterwards.
    void discard_input() override { _pending.clear(); }
    bool set_rts(bool on) override { return record(on ? "RTS on" : "RTS off"); }
    bool set_dtr(bool on) override { return record(on ? "DTR on" : "DTR off"); }

private:
    // Logs the request in the shared record, so the test can inspect calls after the controller
    // owns the port.
    bool record(const char* what) {
        _lines->calls.push_back(what);
        return !_lines->refuse;
    }
    std::shared_ptr<FakeLines> _lines;
    Bytes _pending;
};

TEST(CivModemLines, ProbeDropsBothLinesAndTheyFollowRequests) {
    auto lines = std::make_shared<FakeLines>();
    CivController civ(0x94);
    // The opener replaces real port opening, so connect() receives a FakePort whatever port name
    // is given. It also checks that one stop bit is requested.
    civ.set_port_opener([lines](const std::string&, const rig::SerialSettings& settings) {
        EXPECT_EQ(settings.stop_bits, 1);
        return std::make_unique<FakePort>(lines);
    });
    EXPECT_FALSE(civ.set_rts(true));  // not connected
    ASSERT_TRUE(civ.connect("COM7", "9600").connected);
    // Connecting drops RTS and then DTR before the probe, and these are the only line calls made
    // during connect.
    EXPECT_EQ(lines->calls, (std::vector<std::string>{"RTS off", "DTR off"}));
    EXPECT_TRUE(civ.set_rts(true));
    EXPECT_TRUE(civ.set_dtr(true));
    EXPECT_TRUE(civ.set_dtr(false));
    lines->refuse = true;
    EXPECT_FALSE(civ.set_rts(false));
    // The refused request is still logged, which shows the controller passes the call through
    // rather than skipping it.
    EXPECT_EQ(lines->calls, (std::vector<std::string>{"RTS off", "DTR off", "RTS on", "DTR on",
                                                      "DTR off", "RTS off"}));
}

// ---- The connection probe ----------------------------------------------------------------

TEST(CivProbe, NoPortsAtAll) {
    // An empty port list makes the parameterless connect() give up with no_port, without waiting
    // on any reply.
    FakePortList none({});
    CivController civ(0x94);
    const auto start_time = Clock::now();
    const auto status = civ.connect();
    EXPECT_EQ(status.problem, rig::Problem::no_port);
    EXPECT_FALSE(status.connected);
    EXPECT_LT(seconds_since(start_time), 0.5);
}

TEST(CivProbe, BadBaudIsAnError) {
    CivController civ(0x94);
    EXPECT_THROW((void)civ.connect("/dev/null", "fast"), rig::ValidationError);
    // A decimal speed raises std::invalid_argument rather than being truncated to 9600.
    EXPECT_THROW((void)civ.connect("/dev/null", "9600.5"), std::invalid_argument);
    try {
        (void)civ.connect("/dev/null", "19k2");
        ADD_FAILURE() << "19k2 accepted";
    } catch (const rig::ValidationError& e) {
        EXPECT_EQ(e.problem(), rig::Problem::baud_not_number);
        EXPECT_EQ(e.reason(), "19k2");  // the operator is shown what was refused
    }
    // Both "auto" and "Auto" yield nullopt, meaning search all speeds, while a numeric string
    // parses to that speed.
    EXPECT_EQ(rig::parse_baud("auto"), std::nullopt);
    EXPECT_EQ(rig::parse_baud("Auto"), std::nullopt);
    EXPECT_EQ(rig::parse_baud("4800"), 4800);
}

// Port by port, speed by speed: the first radio answers every speed with an implausible
// frequency, the second only at 38400 bits/s.
TEST(CivProbe, SearchesPortsThenSpeedsInOrder) {
    IcomSim implausible;
    // 99'999 is one hertz below the lowest frequency set_frequency accepts. A probe reply giving
    // it is taken as not a real answer.
    implausible.change([](rigsim::IcomRadio& r) { r.state.frequency_hz = 99'999; });
    IcomSim at_38400({}, 38400);
    // The first entry cannot be opened. The search moves on to the next port instead of failing.
    FakePortList ports({{"/dev/does-not-exist", "gone"},
                        {implausible.sim.path(), "first"},
                        {at_38400.sim.path(), "second"}});
    CivController civ(0x94);
    const auto status = civ.connect("AUTO", "AUTO");
    EXPECT_TRUE(status.connected) << rig::problem_name(status.problem);
    EXPECT_EQ(status.port, at_38400.sim.path());
    EXPECT_EQ(status.baud, 38400);

    std::vector<int> speeds;
    for (const auto& r : implausible.sim.received()) speeds.push_back(r.baud);
    // Speeds are tried from fastest to slowest, 115200 down to 4800. The implausible radio is
    // queried at every one of them.
    EXPECT_EQ(speeds, (std::vector<int>{115200, 57600, 38400, 19200, 9600, 4800}));
    speeds.clear();
    for (const auto& r : at_38400.sim.received()) speeds.push_back(r.baud);
    // The search stops at the first speed that gives a plausible answer.
    EXPECT_EQ(speeds, (std::vector<int>{115200, 57600, 38400}));
}

TEST(CivProbe, AcceptsUpToFifteenGigahertz) {
    IcomSim radio;
    // 15'000'000'000 is accepted when read during the probe, although set_frequency refuses the
    // same value.
    radio.change([](rigsim::IcomRadio& r) { r.state.frequency_hz = 15'000'000'000; });
    CivController civ(0x94);
    const auto status = civ.connect(radio.sim.path(), "115200");
    EXPECT_TRUE(status.connected);
    EXPECT_EQ(status.frequency_hz, 15'000'000'000);
}

TEST(CivProbe, OtherAddressIsNotOurRadio) {
    rigsim::IcomOptions options;
    // Replies now come from 0xA4. The controller expects 0x94, so the probe finds no reply and
    // closes the port.
    options.address = 0xA4;  // an IC-705 where an IC-7300 is expected
    IcomSim radio(options);
    CivController civ(0x94);
    const auto status = civ.connect(radio.sim.path(), "9600");
    EXPECT_EQ(status.problem, rig::Problem::no_reply);
    EXPECT_FALSE(civ.is_open());
}

TEST(CivProbe, DeadlineEndsTheSearch) {
    rigsim::IcomOptions options;
    options.silent = true;
    IcomSim radio(options);
    CivController civ(0x94);
    const auto start_time = Clock::now();
    // The third argument caps the whole search. With AUTO speeds and a silent radio, only the
    // deadline can end it.
    const auto status = civ.connect(radio.sim.path(), "AUTO", 1s);
    const double took = seconds_since(start_time);
    EXPECT_EQ(status.problem, rig::Problem::aborted);
    EXPECT_FALSE(status.connected);
    EXPECT_FALSE(civ.is_open());
    EXPECT_GE(took, 1.0);
    EXPECT_LT(took, 1.5);  // the reply wait was cut at the deadline
}

TEST(CivProbe, CancelStopsASearchPromptly) {
    rigsim::IcomOptions options;
    options.silent = true;
    IcomSim radio(options);
    struct Case {
        const char* name;
        std::string baud;
        rig::Problem problem;
    };
    // A cancel in the one and only attempt leaves nothing more to try.
    for (const auto& c : {Case{"AUTO speeds", "AUTO", rig::Problem::aborted},
                          Case{"last attempt", "9600", rig::Problem::no_reply}}) {
        CivController civ(0x94);
        auto probe =
            std::async(std::launch::async, [&] { return civ.connect(radio.sim.path(), c.baud); });
        // The wait gives the probe time to reach a reply wait before cancel is set from this
        // thread.
        std::this_thread::sleep_for(300ms);
        const auto cancelled_at = Clock::now();
        civ.cancel.set();
        const auto status = probe.get();
        // The probe must return within 0.2 s of the cancel, so the reply wait is cut short rather
        // than run out.
        EXPECT_LT(seconds_since(cancelled_at), 0.2) << c.name;
        EXPECT_EQ(status.problem, c.problem) << c.name;
        EXPECT_FALSE(civ.is_open()) << c.name;
    }
}

}  // namespace
