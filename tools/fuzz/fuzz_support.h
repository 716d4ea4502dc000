// Pieces shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "rig/serial_port.h"

namespace fuzz {

inline void check(bool ok) {
    if (!ok) __builtin_trap();
}

// A serial port whose radio says exactly the fuzzer's bytes, in order, and nothing after them:
// a read past the end fails at once as a port error, so no reply wait ever runs down its clock.
// Input is not discarded before an exchange, so every byte reaches some reply reader. What the
// controller writes is recorded.
class ScriptedPort final : public rig::SerialPort {
public:
    struct Shared {
        std::span<const std::uint8_t> input;
        std::size_t at = 0;
        std::vector<std::vector<std::uint8_t>> written;
    };
    explicit ScriptedPort(std::shared_ptr<Shared> shared) : _shared(std::move(shared)) {}

    std::optional<std::uint8_t> read_byte(std::chrono::milliseconds) override {
        if (_shared->at >= _shared->input.size()) throw rig::SerialError("end of input");
        return _shared->input[_shared->at++];
    }
    void write(std::span<const std::uint8_t> bytes) override {
        _shared->written.emplace_back(bytes.begin(), bytes.end());
    }
    void discard_input() override {}
    bool set_rts(bool) override { return true; }
    bool set_dtr(bool) override { return true; }
    // A handle that is published while keyed but never written to: nothing releases here.
    std::intptr_t native_handle() const override { return 1 << 20; }

private:
    std::shared_ptr<Shared> _shared;
};

}  // namespace fuzz
