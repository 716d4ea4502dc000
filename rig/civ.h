// Icom CI-V radio control: the radio's frames over its one-wire bus, found by probing ports and
// speeds for a frequency reply from the radio's CI-V address.
//
// Lifecycle, locking, cancel and results are those of RadioController (rig/radio_controller.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "rig/radio_controller.h"

namespace rig {

// Packed BCD, least significant byte first, 5 bytes below 10 GHz and 6 from there up.
Bytes encode_bcd_frequency(std::int64_t hz);
// Inverse for any number of bytes; throws std::invalid_argument("invalid BCD").
std::int64_t decode_bcd_frequency(std::span<const std::uint8_t> bytes);

// The frame that unkeys the radio at `rig_address` (FE FE addr E0 1C 00 00 FD).
Bytes civ_key_off_frame(std::uint8_t rig_address);

// Looks for a reply from `rig_address` to the controller at the end of `buffer`, which ends
// in 0xFD: the latest FE FE start within the last 128 bytes wins, echoes of our own frames
// and frames between other stations are skipped. With `command`, only a reply with that
// command byte, OK (0xFB) or NG (0xFA) counts.
std::optional<Bytes> find_civ_reply(std::span<const std::uint8_t> buffer, std::uint8_t rig_address,
                                    std::optional<std::uint8_t> command);

class CivController final : public RadioController {
public:
    static constexpr std::uint8_t PC_ADDRESS = 0xE0;
    // Receiver features and their 0x16 sub-commands, in FEATURE_NAMES order.
    static const std::vector<std::pair<std::string, std::uint8_t>> FEATURES;

    explicit CivController(int address, std::string model = "");  // address masked to 8 bits

    std::optional<std::int64_t> read_frequency() override;
    bool set_frequency(std::int64_t hz) override;  // 100 kHz <= hz < 15 GHz, not transmitting
    std::optional<FilterState> read_filter() override;
    bool set_filter(int value, const std::optional<FilterState>& expected) override;
    std::optional<bool> read_feature(const std::string& name) override;  // "NB", "NR", "AN", "MN"
    bool set_feature(const std::string& name, bool on) override;
    std::optional<bool> read_transmitting() override;  // throws SerialError on port trouble
    bool set_ptt(bool on) override;
    bool has_feature(const std::string& name) const override;
    RadioFamily family() const override { return RadioFamily::icom; }

    std::uint8_t address() const { return _address; }

protected:
    RadioStatus _probe(const std::string& port, const std::string& baud) override;

private:
    Bytes _frame(std::initializer_list<std::uint8_t> body,
                 std::span<const std::uint8_t> data = {}) const;
    // Discards input, writes `frame` and reads the reply. Throws SerialError.
    std::optional<Bytes> _exchange(const Bytes& frame, std::optional<std::uint8_t> command,
                                   std::chrono::duration<double> wait);
    std::optional<Bytes> _read_reply(std::optional<std::uint8_t> command,
                                     std::chrono::duration<double> wait);
    bool _acknowledged(const Bytes& frame, std::uint8_t command);
    std::optional<std::uint8_t> _feature_code(const std::string& name) const;

    std::uint8_t _address;
};

}  // namespace rig
