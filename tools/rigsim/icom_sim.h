// A simulated Icom transceiver on CI-V, with the habits of real buses as options.
#pragma once

#include <array>
#include <chrono>
#include <map>
#include <optional>
#include <set>

#include "tools/rigsim/sim_radio.h"

namespace rigsim {

struct IcomOptions {
    std::uint8_t address = 0x94;         // IC-7300
    bool echo = false;                   // every received frame comes back first (one-wire CI-V)
    bool transceive = false;             // unsolicited frequency broadcasts to address 0x00
    bool foreign = false;                // traffic between other stations before every reply
    bool third_preamble = false;         // replies start FE FE FE
    bool silent = false;                 // powered off: no replies (the echo follows `echo`)
    std::set<std::uint8_t> ng_commands;  // answered with NG (0xFA)
    std::set<std::uint8_t> unanswered_commands;  // carried out, but no reply goes out
    std::chrono::milliseconds broadcast_period{200};
};

struct IcomState {
    std::int64_t frequency_hz = 14'074'000;  // selected VFO
    std::int64_t unselected_hz = 7'074'000;
    std::uint8_t mode = 0x01;  // USB
    std::uint8_t data = 0x01;  // data mode on
    std::uint8_t filter = 1;   // FIL1..FIL3
    // The IF filter width of FIL1..FIL3 in Hz, the radio's defaults for SSB and data; the
    // width command (1A 03) reads and sets the selected one's.
    std::array<int, 3> filter_width_hz{3000, 2400, 1800};
    std::map<std::uint8_t, bool> features{
        {0x22, false}, {0x40, false}, {0x41, false}, {0x48, false}};
    bool transmitting = false;
};

class IcomRadio final : public SimRadio {
public:
    explicit IcomRadio(IcomOptions options = {});

    Bytes receive(std::span<const std::uint8_t> bytes) override;
    Bytes tick() override;
    std::uint8_t terminator() const override { return 0xFD; }
    bool transmitting() const override { return state.transmitting; }
    std::string describe() const override;

    IcomOptions options;
    IcomState state;

private:
    void _handle(const Bytes& frame, Bytes& out);
    Bytes _reply(std::uint8_t to, std::initializer_list<std::uint8_t> body,
                 const Bytes& data = {}) const;

    Bytes _buffer;
    std::chrono::steady_clock::time_point _last_broadcast;
};

// Packed BCD, least significant byte first (the simulator's own, independent of the program).
Bytes civ_bcd(std::int64_t hz, std::size_t bytes);
std::optional<std::int64_t> civ_from_bcd(std::span<const std::uint8_t> bytes);

}  // namespace rigsim
