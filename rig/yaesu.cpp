/*
 * Drives two Yaesu models over text commands ending in ';'. _query sends one command and gathers
 * bytes until a frame with the wanted prefix arrives, the radio answers "?;", or the deadline or
 * cancellation stops it. The readers check fixed-width replies from _query. The setters write a
 * command, read the state back and succeed only when it matches. _lock is taken again by nested
 * calls, because setters call readers that call _query. Filter widths and feature formats come
 * from static tables per model.
 */
#include "rig/yaesu.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace rig {
namespace {

using std::chrono::duration;
using namespace std::chrono_literals;

constexpr const char* FT991 = "FT-991 / FT-991A";
constexpr const char* FTX1 = "FTX-1";

// Held as double seconds for _reply_deadline.
constexpr duration<double> WAIT_LONG = 400ms;   // identification, frequency, PTT queries
constexpr duration<double> WAIT_SHORT = 250ms;  // mode, NARROW, width, transmit state, features

// Frequencies outside 30 kHz to 470 MHz are rejected, whether read from the radio or requested.
constexpr std::int64_t MIN_FREQUENCY_HZ = 30'000;
constexpr std::int64_t MAX_FREQUENCY_HZ = 470'000'000;

// The speeds handed to _search when probing.
constexpr int AUTO_SPEEDS[] = {38400, 4800, 9600, 19200, 115200};

// When unterminated bytes exceed this, the buffer is dropped, so a stream with no ';' cannot grow
// without bound.
constexpr std::size_t BUFFER_LIMIT = 256;

// False when the range runs past the end. all_digits("FA014074000;", 2, 9) checks "014074000" and
// is true.
bool all_digits(const std::string& text, std::size_t from, std::size_t count) {
    if (from + count > text.size()) return false;
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from),
                       text.begin() + static_cast<std::ptrdiff_t>(from + count),
                       [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// Pads on the left only: padded(7, 2) gives "07" and padded(7074000, 9) gives "007074000". A value
// longer than digits is kept whole.
std::string padded(long long value, int digits) {
    std::string text = std::to_string(value);
    if (static_cast<int>(text.size()) < digits)
        text.insert(0, static_cast<std::size_t>(digits) - text.size(), '0');
    return text;
}

// Input that is all whitespace gives an empty string.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(first, last - first + 1);
}

// One row maps a model, a set of mode characters and an optional NARROW state to widths. Entry i
// has the radio's index first_index + i, so the FT991 wide row puts 1800 Hz at index 9.
struct WidthTable {
    const char* model;
    const char* modes;
    std::optional<bool> narrow;  // absent: either state
    int first_index;
    std::vector<int> widths_hz;
};

// The first matching row wins. The FT991 rows split by NARROW, while the FTX1 rows match either
// state.
const std::vector<WidthTable>& width_tables() {
    static const std::vector<WidthTable> tables = {
        {FTX1, "12", std::nullopt, 1, {300,  400,  600,  850,  1100, 1200, 1500, 1650,
                                       1800, 1950, 2100, 2250, 2400, 2450, 2500, 2600,
                                       2700, 2800, 2900, 3000, 3200, 3500, 4000}},
        {FTX1, "37698CE", std::nullopt, 1, {50,   100,  150,  200,  250,  300,  350,
                                            400,  450,  500,  600,  800,  1200, 1400,
                                            1700, 2000, 2400, 3000, 3500, 4000}},
        {FT991, "12", true, 1, {200, 400, 600, 850, 1100, 1350, 1500, 1650, 1800}},
        {FT991,
         "12",
         false,
         9,
         {1800, 1950, 2100, 2200, 2300, 2400, 2500, 2600, 2700, 2800, 2900, 3000, 3200}},
        {FT991, "37698C", true, 1, {50, 100, 150, 200, 250, 300, 350, 400, 450, 500}},
        {FT991, "37698C", false, 10, {500, 800, 1200, 1400, 1700, 2000, 2400, 3000}},
    };
    return tables;
}

}  // namespace

// An unknown model or feature gives nothing, which has_feature, read_feature and set_feature all
// treat as unsupported.
std::optional<YaesuFeatureFormat> yaesu_feature_format(const std::string& model,
                                                       const std::string& feature) {
    if (model == FT991) {
        if (feature == "NB") return YaesuFeatureFormat{"NB0", 1, 1};
        if (feature == "NR") return YaesuFeatureFormat{"NR0", 1, 1};
        if (feature == "AN") return YaesuFeatureFormat{"BC0", 1, 1};
        if (feature == "MN") return YaesuFeatureFormat{"BP00", 3, 1};
    } else if (model == FTX1) {
        if (feature == "NB") return YaesuFeatureFormat{"NL0", 3, 10};
        if (feature == "NR") return YaesuFeatureFormat{"RL0", 2, 10};
        if (feature == "AN") return YaesuFeatureFormat{"BC0", 1, 1};
        if (feature == "MN") return YaesuFeatureFormat{"BP00", 3, 1};
    }
    return std::nullopt;
}

// The list starts with value 0 and an empty label, then one "N Hz" entry per width with
// consecutive indices. FT991 mode '1' with NARROW on gives 0, then 1 ("200 Hz") up to 9 ("1800
// Hz"). No matching row gives an empty list.
std::vector<FilterOption> yaesu_width_options(const std::string& model, char mode, bool narrow) {
    for (const auto& table : width_tables()) {
        if (model != table.model || std::string_view(table.modes).find(mode) == std::string::npos)
            continue;
        // A row with no NARROW value accepts either state.
        if (table.narrow && *table.narrow != narrow) continue;
        std::vector<FilterOption> options{{0, ""}};
        int index = table.first_index;
        for (const int hz : table.widths_hz)
            options.push_back({index++, std::to_string(hz) + " Hz"});
        return options;
    }
    return {};
}

// Without an explicit value, the FTX-1 uses 1 stop bit and other models use 2.
YaesuController::YaesuController(std::string model, std::optional<int> stopbits)
    : RadioController(std::move(model)),
      _stopbits(stopbits.value_or(this->model() == FTX1 ? 1 : 2)) {}

SerialSettings YaesuController::_port_settings(int baud) const {
    SerialSettings settings;
    settings.baud = baud;
    settings.stop_bits = _stopbits;
    // Set while opening, before anything is sent, so a radio keyed by a line stays quiet.
    settings.rts = false;
    settings.dtr = false;
    return settings;
}

std::string YaesuController::_query(const std::string& command, const std::string& prefix,
                                    duration<double> wait, bool ignore_cancel) {
    std::lock_guard lock(_lock);
    // With no port the reply is empty, the same as a time-out.
    if (!_ser) return {};
    // Dropping stale input keeps a reply left over from an earlier command from being taken as
    // this one's.
    _ser->discard_input();
    _ser->write(std::span(reinterpret_cast<const std::uint8_t*>(command.data()), command.size()));
    const auto deadline = _reply_deadline(wait);
    std::string buffer;
    while (!_stop_waiting(deadline, ignore_cancel)) {
        const auto byte = _read_byte_by(deadline);
        if (!byte) continue;
        buffer.push_back(static_cast<char>(*byte));
        if (buffer.size() > BUFFER_LIMIT) buffer.clear();
        if (*byte != ';') continue;
        std::string frame;
        for (const char c : buffer)
            if (static_cast<unsigned char>(c) < 0x80) frame.push_back(c);
        buffer.clear();
        frame = trimmed(frame);
        // "?;" is the radio's refusal; it ends the wait at once instead of running to the
        // deadline.
        if (frame == "?;") return {};
        // The radio's echo of our own command is skipped.
        if (frame.starts_with(prefix) && frame != command) return frame;
    }
    return {};
}

void YaesuController::_write(const std::string& command) {
    std::lock_guard lock(_lock);
    if (!_ser) throw SerialError("port not open");
    _ser->write(std::span(reinterpret_cast<const std::uint8_t*>(command.data()), command.size()));
}

// Exact matches only; any other model is never accepted.
bool YaesuController::_identity_accepted(const std::string& reply) const {
    if (model() == FTX1) return reply == "ID0840;";
    if (model() == FT991) return reply == "ID0570;" || reply == "ID0670;";
    return false;
}

// For each device and speed that _search tries, the port is opened quietly and the ID reply is
// checked. A successful frequency read then becomes the result. A SerialError counts as no radio
// found.
RadioStatus YaesuController::_probe(const std::string& port, const std::string& baud) {
    return _search(port, baud, AUTO_SPEEDS,
                   [this](const std::string& device, int speed) -> std::optional<std::int64_t> {
                       if (!_open_quiet(device, speed)) return std::nullopt;
                       try {
                           if (_identity_accepted(_query("ID;", "ID", WAIT_LONG)))
                               return read_frequency();
                       } catch (const SerialError&) {
                       }
                       return std::nullopt;
                   });
}

bool YaesuController::has_feature(const std::string& name) const {
    return yaesu_feature_format(model(), name).has_value();
}

std::optional<std::int64_t> YaesuController::read_frequency() {
    std::lock_guard lock(_lock);
    try {
        const std::string reply = _query("FA;", "FA", WAIT_LONG);
        // The reply must be "FA", nine digits and ';' (12 characters): "FA014074000;" gives
        // 14074000 Hz.
        if (reply.size() != 12 || !all_digits(reply, 2, 9) || reply[11] != ';') return std::nullopt;
        const std::int64_t hz = std::stoll(reply.substr(2, 9));
        if (hz < MIN_FREQUENCY_HZ || hz > MAX_FREQUENCY_HZ) return std::nullopt;
        _set_frequency_read(hz);
        return hz;
    } catch (const SerialError&) {
        return std::nullopt;
    }
}

bool YaesuController::set_frequency(std::int64_t hz) {
    std::lock_guard lock(_lock);
    if (!_ready() || hz < MIN_FREQUENCY_HZ || hz > MAX_FREQUENCY_HZ) return false;
    if (!_not_transmitting()) return false;
    try {
        // 7074000 Hz is sent as "FA007074000;".
        _write("FA" + padded(hz, 9) + ";");
    } catch (const SerialError&) {
        return false;
    }
    // Succeeds only when the read-back equals the request; a failed read gives nullopt, so false.
    return read_frequency() == hz;
}

std::optional<bool> YaesuController::read_transmitting() {
    std::lock_guard lock(_lock);
    if (!_ready()) return std::nullopt;
    // Unlike the other readers, this one does not catch a SerialError from the query; the error
    // reaches the caller.
    const std::string reply = _query("TX;", "TX", WAIT_SHORT);
    if (reply == "TX0;") return false;
    // Both "TX1;" and "TX2;" count as transmitting.
    if (reply == "TX1;" || reply == "TX2;") return true;
    return std::nullopt;
}

std::optional<char> YaesuController::_read_mode(duration<double> wait) {
    const std::string reply = _query("MD0;", "MD0", wait);
    // Expects exactly "MD0x;", where x is a digit or capital letter: "MD0C;" gives 'C'.
    if (reply.size() != 5 || reply[4] != ';') return std::nullopt;
    const char mode = reply[3];
    if ((mode >= '0' && mode <= '9') || (mode >= 'A' && mode <= 'Z')) return mode;
    return std::nullopt;
}

std::optional<bool> YaesuController::_read_narrow() {
    const std::string reply = _query("NA0;", "NA0", WAIT_SHORT);
    if (reply == "NA01;") return true;
    if (reply == "NA00;") return false;
    return std::nullopt;
}

// The FTX-1 width reply and command carry one more '0' than the FT-991's.
std::string YaesuController::_width_prefix() const {
    return model() == FTX1 ? "SH00" : "SH0";
}

std::optional<int> YaesuController::_read_width() {
    const std::string reply = _query("SH0;", "SH0", WAIT_SHORT);
    const std::string prefix = _width_prefix();
    // FT991 "SH015;" and FTX1 "SH0015;" both give 15.
    if (reply.size() != prefix.size() + 3 || !reply.starts_with(prefix) ||
        !all_digits(reply, prefix.size(), 2) || reply.back() != ';')
        return std::nullopt;
    return std::stoi(reply.substr(prefix.size(), 2));
}

std::optional<FilterState> YaesuController::read_filter() {
    std::lock_guard lock(_lock);
    if (!_ready()) return std::nullopt;
    try {
        const auto mode = _read_mode(WAIT_SHORT);
        const auto narrow = _read_narrow();
        // Mode and NARROW are required; the width alone may be missing.
        if (!mode || !narrow) return std::nullopt;
        FilterState state;
        state.kind = "YAESU";
        state.mode = {static_cast<std::uint8_t>(*mode)};
        state.narrow = narrow;
        state.options = yaesu_width_options(model(), *mode, *narrow);
        const auto width = _read_width();
        // The width is kept only when it is an index listed for this mode and NARROW state;
        // otherwise value stays empty.
        if (width && std::ranges::any_of(state.options,
                                         [&](const FilterOption& o) { return o.value == *width; }))
            state.value = width;
        return state;
    } catch (const SerialError&) {
        return std::nullopt;
    }
}

bool YaesuController::set_filter(int value, const std::optional<FilterState>& expected) {
    std::lock_guard lock(_lock);
    if (!_ready()) return false;
    if (!_not_transmitting()) return false;
    const auto current = read_filter();
    // The caller's expected mode and NARROW must still hold, so an index picked from options shown
    // for another mode is never sent.
    if (!current || !expected || current->mode != expected->mode ||
        current->narrow != expected->narrow)
        return false;
    // Index 0, the blank first option, also passes this check.
    if (std::ranges::none_of(current->options,
                             [&](const FilterOption& o) { return o.value == value; }))
        return false;
    try {
        // FT991 index 9 is sent as "SH009;"; on the FTX-1 it is "SH0009;".
        _write(_width_prefix() + padded(value, 2) + ";");
    } catch (const SerialError&) {
        return false;
    }
    const auto after = read_filter();
    // Success also requires that mode and NARROW did not change while the width was written.
    return after && after->mode == current->mode && after->narrow == current->narrow &&
           after->value == value;
}

bool YaesuController::set_narrow(bool on, const std::optional<FilterState>& expected) {
    std::lock_guard lock(_lock);
    if (!_ready()) return false;
    if (!_not_transmitting()) return false;
    const auto current = read_filter();
    // Only the mode is compared, since NARROW is what this call changes.
    if (!current || !expected || current->mode != expected->mode) return false;
    try {
        _write(on ? "NA01;" : "NA00;");
    } catch (const SerialError&) {
        return false;
    }
    const auto after = read_filter();
    return after && after->mode == current->mode && after->narrow == on;
}

std::optional<bool> YaesuController::read_feature(const std::string& name) {
    std::lock_guard lock(_lock);
    const auto format = yaesu_feature_format(model(), name);
    if (!_ready() || !format) return std::nullopt;
    try {
        // On the FTX-1, NB sends "NL0;" and expects "NL0", three digits and ';'.
        const std::string reply = _query(format->prefix + ";", format->prefix, WAIT_SHORT);
        const std::size_t digits = static_cast<std::size_t>(format->digits);
        if (reply.size() != format->prefix.size() + digits + 1 || reply.back() != ';' ||
            !all_digits(reply, format->prefix.size(), digits))
            return std::nullopt;
        const int level = std::stoi(reply.substr(format->prefix.size(), digits));
        if (level > format->max_level) return std::nullopt;
        // Only a nonzero level is stored, so turning the feature off keeps the level for the next
        // time it is turned on.
        if (level > 0) _levels[name] = level;
        return level > 0;
    } catch (const SerialError&) {
        return std::nullopt;
    }
}

bool YaesuController::set_feature(const std::string& name, bool on) {
    std::lock_guard lock(_lock);
    const auto format = yaesu_feature_format(model(), name);
    if (!_ready() || !format) return false;
    if (!_not_transmitting()) return false;
    int level = 0;
    if (on) {
        const auto remembered = _levels.find(name);
        // A feature never read on turns on at level 1; a remembered level is capped at max_level.
        level = std::min(remembered == _levels.end() ? 1 : remembered->second, format->max_level);
    }
    try {
        _write(format->prefix + padded(level, format->digits) + ";");
    } catch (const SerialError&) {
        return false;
    }
    // Success when the read-back on/off state matches.
    return read_feature(name) == on;
}

bool YaesuController::set_ptt(bool on) {
    std::lock_guard lock(_lock);
    // Release is allowed after cancellation; only keying is refused once cancel is set.
    if (!_ser || !status().connected) return false;
    if (on && cancel.is_set()) return false;
    bool written = false;
    try {
        if (on) {
            // Keying is allowed only from VFO A, in a data mode, and not while transmitting.
            if (_query("FT;", "FT", WAIT_LONG) != "FT0;") return false;
            const auto mode = _read_mode(WAIT_LONG);
            if (mode != '8' && mode != 'C') return false;
            if (_query("TX;", "TX", WAIT_LONG) != "TX0;") return false;
        }
        // Past this point a failure must still try to release the radio. An error during the
        // checks above returns without sending "TX0;".
        written = true;
        // Ready before "TX1;" leaves: the radio keys as soon as it has read it.
        if (on) (void)_key_off.set_bytes(_ser->native_handle(), CAT_KEY_OFF);
        _write(on ? "TX1;" : "TX0;");
        // A cancelled test must still see its transmitter released.
        const std::string confirmation = _query("TX;", "TX", WAIT_LONG, /*ignore_cancel=*/!on);
        if (confirmation == (on ? "TX1;" : "TX0;")) {
            // The stored release bytes are cleared only once the radio confirms it has stopped.
            if (!on) _key_off.clear_bytes();
            return true;
        }
    } catch (const SerialError&) {
        if (!written) return false;
    }
    // When keying failed or was not confirmed, "TX0;" is sent once more. Its errors are ignored,
    // since the call already reports failure.
    if (on) {
        try {
            _write("TX0;");
        } catch (const SerialError&) {
        }
    }
    return false;
}

}  // namespace rig
