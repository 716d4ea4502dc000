/*
 * Simulates a Yaesu transceiver's CAT commands. receive gathers incoming bytes into ";"-terminated
 * commands and passes each one, without its ";", to _answer. _answer either returns a reply ending
 * in ";", or changes the public state and returns nothing. The options control echo, silence,
 * refused commands and the model. The model sets the default ID, the width command's prefix and
 * which feature table applies, and describe summarises the state for display.
 */
#include "tools/rigsim/yaesu_sim.h"

#include <algorithm>
#include <cstdio>

namespace rigsim {
namespace {

// One receiver-feature command: the prefix it starts with, how many digits its value has in both
// query replies and writes, and the highest value a write may set.
struct Feature {
    const char* prefix;
    int digits;
    int max_level;
};

// The receiver-feature commands of each model.
const Feature FT991_FEATURES[] = {{"NB0", 1, 1}, {"NR0", 1, 1}, {"BC0", 1, 1}, {"BP00", 3, 1}};
// On FTX-1 the noise level takes three digits and goes up to 10, so "NL0010" sets 10 and "NL0011"
// is answered "?;".
const Feature FTX1_FEATURES[] = {{"NL0", 3, 10}, {"RL0", 2, 10}, {"BC0", 1, 1}, {"BP00", 3, 1}};

// Returns false on an empty string, so a prefix with nothing after it is never taken for a write.
bool digits_only(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// Pads with zeros on the left and never cuts: 14074000 with 9 digits gives "014074000", and a
// value longer than digits stays as it is.
std::string padded(long long value, int digits) {
    std::string text = std::to_string(value);
    while (static_cast<int>(text.size()) < digits) text.insert(0, 1, '0');
    return text;
}

}  // namespace

YaesuRadio::YaesuRadio(YaesuOptions opts) : options(std::move(opts)) {
    // options is initialised before the body runs, so _ftx1 already reads the model passed in; an
    // empty id becomes "0840" for FTX-1 and "0670" for any other model.
    if (options.id.empty()) options.id = _ftx1() ? "0840" : "0670";
}

// snprintf cuts the text to the 160-byte buffer if it would be longer.
std::string YaesuRadio::describe() const {
    char text[160];
    std::snprintf(text, sizeof(text), "freq=%lld mode=%c narrow=%d width=%d tx=%s",
                  static_cast<long long>(state.frequency_hz), state.mode, state.narrow ? 1 : 0,
                  state.width, state.transmitting ? "on" : "off");
    return text;
}

Bytes YaesuRadio::receive(std::span<const std::uint8_t> bytes) {
    Bytes out;
    for (const std::uint8_t byte : bytes) {
        _buffer.push_back(static_cast<char>(byte));
        if (byte != ';') {
            // A run of more than 256 bytes without a ";" is thrown away, so the buffer cannot grow
            // without limit.
            if (_buffer.size() > 256) _buffer.clear();
            continue;
        }
        // Copied before the buffer is cleared for the next command.
        const std::string command = _buffer;
        _buffer.clear();
        // The echo comes before the silent check, so a silent radio with echo on still sends back
        // every command but answers none.
        if (options.echo) out.insert(out.end(), command.begin(), command.end());
        if (options.silent) continue;
        // command always ends in ";", so cutting one character leaves the bare command, possibly
        // empty.
        const std::string answer = _answer(command.substr(0, command.size() - 1));
        out.insert(out.end(), answer.begin(), answer.end());
    }
    return out;
}

// `command` without its ";". Returns the reply with its ";", or nothing for a write.
std::string YaesuRadio::_answer(const std::string& command) {
    // Matching against the command with its ";" lets a rule tell queries from writes: "TX;"
    // matches only the query, while "TX1" matches "TX1;".
    const std::string whole = command + ";";
    for (const auto& rejected : options.rejected)
        if (whole.starts_with(rejected)) return "?;";
    // The second set is checked only while keyed and is refused the same way.
    if (state.transmitting)
        for (const auto& rejected : options.rejected_while_transmitting)
            if (whole.starts_with(rejected)) return "?;";
    const std::string width_prefix = _ftx1() ? "SH00" : "SH0";

    if (command == "ID") return "ID" + options.id + ";";
    if (command == "PS") return "PS1;";  // powered on (a silent radio answers nothing at all)
    // Memory channel, VFO A frequency, clarifier, mode, VFO mode, tone and shift.
    if (command == "IF")
        return "IF001" + padded(state.frequency_hz, 9) + "+000000" + state.mode + "00000;";
    // Auto information stays off: the simulator speaks only when asked.
    if (command == "AI") return "AI0;";
    // Only the "AI0" write is accepted; any other AI write falls through to "?;".
    if (command == "AI0") return {};
    // Menu entries: three digits of menu number, then the value as the radio stores it.
    if (command.starts_with("EX") && command.size() >= 5 && digits_only(command.substr(2, 3))) {
        const std::string number = command.substr(2, 3);
        if (command.size() == 5) {
            const auto found = state.menu.find(number);
            return "EX" + number + (found == state.menu.end() ? "0" : found->second) + ";";
        }
        // The rest is stored exactly as sent, so "EX0321" stores "1" and a later "EX032" query
        // returns "EX0321;".
        state.menu[number] = command.substr(5);
        return {};
    }
    if (command == "FA") return "FA" + padded(state.frequency_hz, 9) + ";";
    // A write needs exactly nine digits, for example "FA007041000".
    if (command.starts_with("FA") && command.size() == 11 && digits_only(command.substr(2))) {
        const long long hz = std::stoll(command.substr(2));
        // Out-of-range values are refused and the frequency is left as it was.
        if (hz < 30'000 || hz > 470'000'000) return "?;";
        state.frequency_hz = hz;
        return {};
    }
    if (command == "MD0") return std::string("MD0") + state.mode + ";";
    // Any single character is taken as the mode without checking.
    if (command.starts_with("MD0") && command.size() == 4) {
        state.mode = command[3];
        return {};
    }
    if (command == "NA0") return std::string("NA0") + (state.narrow ? "1" : "0") + ";";
    if (command == "NA00" || command == "NA01") {
        state.narrow = command[3] == '1';
        return {};
    }
    // Both models are queried with "SH0". The reply and the write use the model's prefix: the
    // FT-991 answers "SH000;", while the FTX-1 answers "SH0000;" and takes writes such as
    // "SH0012".
    if (command == "SH0") return width_prefix + padded(state.width, 2) + ";";
    if (command.starts_with(width_prefix) && command.size() == width_prefix.size() + 2 &&
        digits_only(command.substr(width_prefix.size()))) {
        state.width = std::stoi(command.substr(width_prefix.size()));
        return {};
    }
    if (command == "TX") return std::string("TX") + (state.transmitting ? "1" : "0") + ";";
    // "TX1" and "TX2" both key the radio; only "TX0" unkeys it.
    if (command == "TX0" || command == "TX1" || command == "TX2") {
        state.transmitting = command != "TX0";
        return {};
    }
    if (command == "FT") return std::string("FT") + state.tx_vfo + ";";
    if (command == "FT0" || command == "FT1") {
        state.tx_vfo = command[2];
        return {};
    }
    const auto features = _ftx1() ? std::span<const Feature>(FTX1_FEATURES)
                                  : std::span<const Feature>(FT991_FEATURES);
    for (const auto& feature : features) {
        const std::string prefix = feature.prefix;
        // operator[] inserts a zero level for a feature never set, so its first query reads 0, for
        // example "BP00000;".
        if (command == prefix) return prefix + padded(state.levels[prefix], feature.digits) + ";";
        if (command.starts_with(prefix) &&
            command.size() == prefix.size() + static_cast<std::size_t>(feature.digits) &&
            digits_only(command.substr(prefix.size()))) {
            const int level = std::stoi(command.substr(prefix.size()));
            // On the FT-991, "NB02" exceeds the maximum of 1 and is refused without changing the
            // state.
            if (level > feature.max_level) return "?;";
            state.levels[prefix] = level;
            return {};
        }
    }
    // Every command not matched above, including every write with the wrong length or a non-digit
    // value, gets "?;".
    return "?;";
}

}  // namespace rigsim
