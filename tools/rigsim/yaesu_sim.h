// A simulated Yaesu transceiver on CAT: "FT-991 / FT-991A" or "FTX-1", MAIN / VFO A.
#pragma once

#include <map>
#include <set>

#include "tools/rigsim/sim_radio.h"

namespace rigsim {

struct YaesuOptions {
    std::string model = "FT-991 / FT-991A";  // or "FTX-1"
    std::string id;                          // "0670"; empty: the model's own
    bool echo = false;                       // every received command comes back first
    bool silent = false;                     // powered off: no replies
    // Commands answered with "?;" and not carried out: an entry matches every command that
    // starts with it ("TX1" refuses keying, "FA" every frequency command, "TX;" only the
    // transmit-state query).
    std::set<std::string> rejected;
    std::set<std::string> rejected_while_transmitting;  // the same, only while keyed
};

struct YaesuState {
    std::int64_t frequency_hz = 14'074'000;
    char mode = 'C';  // DATA-USB
    bool narrow = false;
    int width = 0;  // index, 0 = the radio's default
    char tx_vfo = '0';
    bool transmitting = false;
    std::map<std::string, int> levels;        // feature prefix -> level
    std::map<std::string, std::string> menu;  // menu number ("032") -> value as sent
};

class YaesuRadio final : public SimRadio {
public:
    explicit YaesuRadio(YaesuOptions options = {});

    Bytes receive(std::span<const std::uint8_t> bytes) override;
    std::uint8_t terminator() const override { return ';'; }
    bool transmitting() const override { return state.transmitting; }
    std::string describe() const override;

    YaesuOptions options;
    YaesuState state;

private:
    std::string _answer(const std::string& command);
    bool _ftx1() const { return options.model == "FTX-1"; }

    std::string _buffer;
};

}  // namespace rigsim
