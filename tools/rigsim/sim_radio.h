// The protocol side of a simulated radio: bytes from the computer in, the radio's bytes out.
// Not thread-safe; PtySimulator serialises every call.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace rigsim {

using Bytes = std::vector<std::uint8_t>;

class SimRadio {
public:
    virtual ~SimRadio() = default;
    // Takes bytes as they arrive (frames may be split or joined) and gives what the radio
    // sends back, including the echo of a one-wire bus.
    virtual Bytes receive(std::span<const std::uint8_t> bytes) = 0;
    // Unsolicited output, asked for every few tens of milliseconds.
    virtual Bytes tick() { return {}; }
    // The byte that ends one command on the wire (0xFD for CI-V, ';' for CAT).
    virtual std::uint8_t terminator() const = 0;
    virtual bool transmitting() const = 0;
    // One line describing the state, for operators and test logs.
    virtual std::string describe() const = 0;
};

}  // namespace rigsim
