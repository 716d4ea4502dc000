/*
 * Speaks Icom's CI-V protocol over a serial port: each request is a frame of FE FE, radio address,
 * controller address, command, data and FD, and answers are picked from incoming bytes by
 * find_civ_reply. Each public read or write takes _lock, builds a frame with _frame and passes it
 * to _exchange, which drops stale input, writes and collects bytes in _read_reply until a matching
 * reply or the deadline. Settings count as done only on an OK answer, and set_ptt arms a ready
 * key-off frame before keying so the radio can still be released if the exchange fails.
 */
#include "rig/civ.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>
#include <thread>

namespace rig {
namespace {

constexpr std::uint8_t PREAMBLE = 0xFE;
constexpr std::uint8_t END = 0xFD;
constexpr std::uint8_t OK = 0xFB;
constexpr std::uint8_t NG = 0xFA;

constexpr std::uint8_t CMD_READ_FREQUENCY = 0x03;
constexpr std::uint8_t CMD_SET_FREQUENCY = 0x05;
constexpr std::uint8_t CMD_FEATURE = 0x16;
constexpr std::uint8_t CMD_TRANSMIT = 0x1C;
constexpr std::uint8_t CMD_FILTER = 0x26;

using std::chrono::duration;
using namespace std::chrono_literals;

// How long _read_reply waits for each kind of answer before giving up; a frequency read is allowed
// the longest.
constexpr duration<double> WAIT_FREQUENCY = 550ms;
constexpr duration<double> WAIT_FILTER = 300ms;
constexpr duration<double> WAIT_ACK = 300ms;
constexpr duration<double> WAIT_STATE = 250ms;

// The search never looks further back than this, and the buffer is trimmed to it.
constexpr std::size_t SEARCH_SPAN = 128;
// Once _read_reply's buffer passes this size at a frame end, it is cut to its last SEARCH_SPAN
// bytes.
constexpr std::size_t BUFFER_LIMIT = 256;

constexpr std::int64_t MIN_FREQUENCY_HZ = 100'000;
// Probing accepts a read frequency up to and including this value; set_frequency requires hz below
// it.
constexpr std::int64_t MAX_FREQUENCY_HZ = 15'000'000'000;  // exclusive for writes

constexpr int AUTO_SPEEDS[] = {115200, 57600, 38400, 19200, 9600, 4800};

}  // namespace

const std::vector<std::pair<std::string, std::uint8_t>> CivController::FEATURES = {
    {"NB", 0x22}, {"NR", 0x40}, {"AN", 0x41}, {"MN", 0x48}};

CivController::CivController(int address, std::string model)
    : RadioController(std::move(model)), _address(static_cast<std::uint8_t>(address & 0xFF)) {}

Bytes encode_bcd_frequency(std::int64_t hz) {
    if (hz < 0) throw std::invalid_argument("negative frequency");
    std::string digits = std::to_string(hz);
    // Ten digits (five bytes) below 10 GHz, twelve (six bytes) from there up; the odd-length
    // padding only matters for numbers wider than twelve digits.
    const std::size_t width = hz < 10'000'000'000 ? 10 : 12;
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    if (digits.size() % 2) digits.insert(0, 1, '0');
    Bytes bytes;
    // Digit pairs are taken from the right, so the lowest two digits come first: 14074000 pads to
    // 0014074000 and encodes as 00 40 07 14 00.
    for (std::size_t i = digits.size(); i >= 2; i -= 2) {
        const int high = digits[i - 2] - '0';
        const int low = digits[i - 1] - '0';
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

std::int64_t decode_bcd_frequency(std::span<const std::uint8_t> bytes) {
    std::int64_t value = 0;
    std::int64_t weight = 1;
    for (const std::uint8_t byte : bytes) {
        // The low nibble is the lower digit, so 00 40 07 14 00 decodes back to 14074000; any
        // nibble above 9 throws.
        for (const int digit : {byte & 0x0F, byte >> 4}) {
            if (digit > 9) throw std::invalid_argument("invalid BCD");
            value += digit * weight;
            weight *= 10;
        }
    }
    return value;
}

std::optional<Bytes> find_civ_reply(std::span<const std::uint8_t> buffer, std::uint8_t rig_address,
                                    std::optional<std::uint8_t> command) {
    if (buffer.size() < 2) return std::nullopt;
    // Only the last SEARCH_SPAN bytes are searched; in a longer buffer, earlier starts are
    // ignored.
    const std::size_t first = buffer.size() > SEARCH_SPAN ? buffer.size() - SEARCH_SPAN : 0;
    // From the latest start backwards: a third preamble byte or line noise before the real
    // start only moves the start later, and the newest complete frame is the answer.
    for (std::size_t p = buffer.size() - 2 + 1; p-- > first;) {
        if (buffer[p] != PREAMBLE || buffer[p + 1] != PREAMBLE) continue;
        const auto candidate = buffer.subspan(p);
        // The candidate runs to the buffer's end, so that end must be FD and the frame must hold
        // at least FE FE, two addresses, a command and FD.
        if (candidate.size() < 6 || candidate.back() != END) continue;
        // Our own echo and traffic between other stations share the one-wire bus.
        if (candidate[2] != CivController::PC_ADDRESS || candidate[3] != rig_address) continue;
        // Byte 4 is the command; an OK or NG answer is accepted for any requested command, and
        // callers tell them apart.
        if (!command || candidate[4] == *command || candidate[4] == OK || candidate[4] == NG)
            return Bytes(candidate.begin(), candidate.end());
    }
    return std::nullopt;
}

bool CivController::has_feature(const std::string& name) const {
    return _feature_code(name).has_value();
}

RadioStatus CivController::_probe(const std::string& port, const std::string& baud) {
    return _search(port, baud, AUTO_SPEEDS,
                   [this](const std::string& device, int speed) -> std::optional<std::int64_t> {
                       // A speed counts as found only when the port opens and the radio answers
                       // with a frequency in the plausible range.
                       if (!_open_quiet(device, speed)) return std::nullopt;
                       const auto hz = read_frequency();
                       if (hz && *hz >= MIN_FREQUENCY_HZ && *hz <= MAX_FREQUENCY_HZ) return hz;
                       return std::nullopt;
                   });
}

Bytes civ_key_off_frame(std::uint8_t rig_address) {
    return {PREAMBLE,     PREAMBLE, rig_address, CivController::PC_ADDRESS,
            CMD_TRANSMIT, 0x00,     0x00,        END};
}

Bytes CivController::_frame(std::initializer_list<std::uint8_t> body,
                            std::span<const std::uint8_t> data) const {
    Bytes frame;
    frame.reserve(5 + body.size() + data.size());
    for (const std::uint8_t byte : {PREAMBLE, PREAMBLE, _address, PC_ADDRESS})
        frame.push_back(byte);
    for (const std::uint8_t byte : body) frame.push_back(byte);
    for (const std::uint8_t byte : data) frame.push_back(byte);
    frame.push_back(END);
    return frame;
}

std::optional<Bytes> CivController::_exchange(const Bytes& frame,
                                              std::optional<std::uint8_t> command,
                                              duration<double> wait) {
    std::lock_guard lock(_lock);
    if (!_ser) return std::nullopt;
    // Dropping unread bytes first keeps a late answer to an earlier frame from being taken as the
    // reply to this one.
    _ser->discard_input();
    _ser->write(frame);
    return _read_reply(command, wait);
}

std::optional<Bytes> CivController::_read_reply(std::optional<std::uint8_t> command,
                                                duration<double> wait) {
    std::lock_guard lock(_lock);
    if (!_ser) return std::nullopt;
    const auto deadline = _reply_deadline(wait);
    Bytes buffer;
    // Bytes are gathered until the deadline or a stop; a reply is searched for only after an FD,
    // since every frame ends there.
    while (!_stop_waiting(deadline)) {
        const auto byte = _read_byte_by(deadline);
        if (!byte) continue;
        buffer.push_back(*byte);
        if (*byte != END) continue;
        if (auto reply = find_civ_reply(buffer, _address, command)) return reply;
        if (buffer.size() > BUFFER_LIMIT)
            buffer.erase(buffer.begin(), buffer.end() - static_cast<std::ptrdiff_t>(SEARCH_SPAN));
    }
    return std::nullopt;
}

bool CivController::_acknowledged(const Bytes& frame, std::uint8_t command) {
    try {
        const auto reply = _exchange(frame, command, WAIT_ACK);
        // Only an OK in the command position confirms the change; an NG, a timeout or a port error
        // all count as a refusal.
        return reply && reply->size() >= 6 && (*reply)[4] == OK;
    } catch (const SerialError&) {
        return false;
    }
}

std::optional<std::uint8_t> CivController::_feature_code(const std::string& name) const {
    for (const auto& [feature, code] : FEATURES)
        if (feature == name) return code;
    return std::nullopt;
}

std::optional<std::int64_t> CivController::read_frequency() {
    std::lock_guard lock(_lock);
    if (!_ser) return std::nullopt;
    try {
        const auto reply =
            _exchange(_frame({CMD_READ_FREQUENCY}), CMD_READ_FREQUENCY, WAIT_FREQUENCY);
        // A frequency reply is FE FE E0, the address, 03, five or six BCD bytes and FD; an OK or
        // NG answer fails the command check.
        if (!reply || reply->size() < 7 || (*reply)[4] != CMD_READ_FREQUENCY) return std::nullopt;
        // The data lies between the command byte and the trailing FD, hence the size minus six.
        const auto data = std::span(*reply).subspan(5, reply->size() - 6);
        if (data.size() != 5 && data.size() != 6) return std::nullopt;
        const std::int64_t hz = decode_bcd_frequency(data);
        // A good read is recorded in the controller's state as well as returned.
        _set_frequency_read(hz);
        return hz;
    } catch (const SerialError&) {
        return std::nullopt;
    } catch (const std::invalid_argument&) {  // invalid BCD
        return std::nullopt;
    }
}

bool CivController::set_frequency(std::int64_t hz) {
    std::lock_guard lock(_lock);
    if (!_ready() || hz < MIN_FREQUENCY_HZ || hz >= MAX_FREQUENCY_HZ) return false;
    if (!_not_transmitting()) return false;
    return _acknowledged(_frame({CMD_SET_FREQUENCY}, encode_bcd_frequency(hz)), CMD_SET_FREQUENCY);
}

std::optional<FilterState> CivController::read_filter() {
    std::lock_guard lock(_lock);
    if (!_ready()) return std::nullopt;
    try {
        const auto reply = _exchange(_frame({CMD_FILTER, 0x00}), CMD_FILTER, WAIT_FILTER);
        // The reply is exactly ten bytes: header, 26 00, two mode bytes, the filter number and FD;
        // the second mode byte must be 0 or 1 and the filter 1 to 3.
        if (!reply || reply->size() != 10) return std::nullopt;
        const Bytes& r = *reply;
        if (r[4] != CMD_FILTER || r[5] != 0x00) return std::nullopt;
        if (r[7] > 0x01 || r[8] < 0x01 || r[8] > 0x03) return std::nullopt;
        FilterState state;
        state.kind = "ICOM";
        // The mode bytes are kept so set_filter can send them back unchanged with the new filter
        // number.
        state.mode = {r[6], r[7]};
        state.value = r[8];
        state.options = {{1, "FIL1"}, {2, "FIL2"}, {3, "FIL3"}};
        return state;
    } catch (const SerialError&) {
        return std::nullopt;
    }
}

bool CivController::set_filter(int value, const std::optional<FilterState>& expected) {
    std::lock_guard lock(_lock);
    if (!_ready() || value < 1 || value > 3) return false;
    if (!_not_transmitting()) return false;
    // A screen that polled before the operator changed the radio's mode must not act on it.
    const auto current = read_filter();
    // Without the expected state from an earlier poll the change is refused, as it is when the
    // radio's mode differs from it.
    if (!current || !expected || current->mode != expected->mode) return false;
    const auto mode = current->mode;
    if (!_acknowledged(
            _frame({CMD_FILTER, 0x00, mode[0], mode[1], static_cast<std::uint8_t>(value)}),
            CMD_FILTER))
        return false;
    // Success needs a fresh read showing the same mode and the requested filter, not just the
    // radio's OK.
    const auto after = read_filter();
    return after && after->mode == mode && after->value == value;
}

std::optional<bool> CivController::read_feature(const std::string& name) {
    std::lock_guard lock(_lock);
    const auto code = _feature_code(name);
    if (!_ready() || !code) return std::nullopt;
    try {
        const auto reply = _exchange(_frame({CMD_FEATURE, *code}), CMD_FEATURE, WAIT_STATE);
        // A state reply is eight bytes: header, 16, the feature's sub-command, a state byte of 0
        // or 1, and FD.
        if (!reply || reply->size() != 8) return std::nullopt;
        const Bytes& r = *reply;
        if (r[4] != CMD_FEATURE || r[5] != *code || r[6] > 0x01) return std::nullopt;
        return r[6] == 0x01;
    } catch (const SerialError&) {
        return std::nullopt;
    }
}

bool CivController::set_feature(const std::string& name, bool on) {
    std::lock_guard lock(_lock);
    const auto code = _feature_code(name);
    if (!_ready() || !code) return false;
    if (!_not_transmitting()) return false;
    return _acknowledged(_frame({CMD_FEATURE, *code, static_cast<std::uint8_t>(on ? 1 : 0)}),
                         CMD_FEATURE);
}

std::optional<bool> CivController::read_transmitting() {
    std::lock_guard lock(_lock);
    if (!_ready()) return std::nullopt;
    // No SerialError is caught here, so port trouble reaches the caller as an exception.
    const auto reply = _exchange(_frame({CMD_TRANSMIT, 0x00}), CMD_TRANSMIT, WAIT_STATE);
    if (!reply || reply->size() != 8) return std::nullopt;
    const Bytes& r = *reply;
    if (r[4] != CMD_TRANSMIT || r[5] != 0x00 || r[6] > 0x01) return std::nullopt;
    return r[6] == 0x01;
}

bool CivController::set_ptt(bool on) {
    std::lock_guard lock(_lock);
    if (!_ser || !status().connected) return false;
    const Bytes frame = _frame({CMD_TRANSMIT, 0x00, static_cast<std::uint8_t>(on ? 1 : 0)});
    const Bytes key_off = civ_key_off_frame(_address);
    if (cancel.is_set()) {
        // A cancelled caller treats the result as a failure and will not unkey, so keying on
        // is not even attempted; releasing is still sent, unconfirmed (the key-off stays ready).
        if (on) return false;
        try {
            _ser->write(frame);
        } catch (const SerialError&) {
        }
        return false;
    }
    // Ready before the frame leaves: the radio may key as soon as it has the frame.
    if (on) (void)_key_off.set_bytes(_ser->native_handle(), key_off);
    if (_acknowledged(frame, CMD_TRANSMIT)) {
        // After a confirmed release the prepared key-off is no longer needed; after a confirmed
        // key-on it stays armed.
        if (!on) _key_off.clear_bytes();
        return true;
    }
    if (on) {
        // The radio may have keyed although its acknowledgement was lost, and a caller whose
        // key-on failed does not unkey: release at once.
        try {
            _ser->write(key_off);
        } catch (const SerialError&) {
        }
    }
    return false;
}

}  // namespace rig
