/*
 * Encodes the program's outgoing datagrams and decodes the commands that come back. Every datagram
 * opens with the magic number, the schema, the message type and the sender's id, written by
 * Writer's constructor and checked by parse_command before any body field is used. Numbers go
 * big-endian and texts as a 32-bit length followed by their bytes. Reader's failure is sticky, so
 * each parse reads every field in order and checks once, through finished.
 */
#include "net/message.h"

#include <bit>
#include <chrono>
#include <cstring>

namespace net {
namespace {

// Julian day number of 1970-01-01, the epoch of the system clock.
constexpr std::int64_t UNIX_EPOCH_JULIAN_DAY = 2'440'588;
// The last byte of a date_time field, marking the time as UTC.
constexpr std::uint8_t TIMESPEC_UTC = 1;

class Writer {
public:
    // Each message opens with the same four fields, so an encoder writes only its body.
    Writer(Type type, std::string_view id) {
        u32(MAGIC);
        u32(SCHEMA);
        u32(static_cast<std::uint32_t>(type));
        utf8(id);
    }
    void u8(std::uint8_t v) { _bytes.push_back(v); }
    void u16(std::uint16_t v) { big_endian(v, 2); }
    void u32(std::uint32_t v) { big_endian(v, 4); }
    // Signed values go as their two's-complement bits: -1 is sent as ff ff ff ff.
    void i32(std::int32_t v) { big_endian(static_cast<std::uint32_t>(v), 4); }
    void u64(std::uint64_t v) { big_endian(v, 8); }
    void i64(std::int64_t v) { big_endian(static_cast<std::uint64_t>(v), 8); }
    void boolean(bool v) { u8(v ? 1 : 0); }
    // The double's IEEE bits, big-endian like any 64-bit integer.
    void real(double v) { u64(std::bit_cast<std::uint64_t>(v)); }
    // An empty text goes as an empty array, not as the null marker: some listeners show
    // "null" for the latter.
    void utf8(std::string_view text) {
        u32(static_cast<std::uint32_t>(text.size()));
        _bytes.insert(_bytes.end(), text.begin(), text.end());
    }
    // Milliseconds since midnight UTC, so 13:45:30.250 goes as 49530250.
    void time(shell::UtcTime when) { u32(ms_of_day(when)); }
    // Julian day number, then milliseconds of the day, then the UTC marker: 1970-01-01 is day 0 of
    // the clock plus 2440588.
    void date_time(shell::UtcTime when) {
        const auto day = std::chrono::floor<std::chrono::days>(when);
        i64(day.time_since_epoch().count() + UNIX_EPOCH_JULIAN_DAY);
        u32(ms_of_day(when));
        u8(TIMESPEC_UTC);
    }
    // Moves the bytes out, so the Writer holds nothing afterwards.
    Bytes take() { return std::move(_bytes); }

private:
    // Most significant byte first: 0x0102 with size 2 gives 01 02.
    void big_endian(std::uint64_t v, int size) {
        for (int shift = (size - 1) * 8; shift >= 0; shift -= 8)
            _bytes.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    Bytes _bytes;
};

// Reads fields off the front of a datagram; once a field does not fit, every later read fails
// too, so a caller checks `ok()` once at the end.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : _rest(bytes) {}
    bool ok() const { return _ok; }
    bool at_end() const { return _rest.empty(); }

    // Big-endian read of size bytes. On a short datagram it returns 0 and sets the failure that
    // every later read checks first.
    std::uint64_t unsigned_of(std::size_t size) {
        if (!_ok || _rest.size() < size) {
            _ok = false;
            return 0;
        }
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < size; ++i) v = (v << 8) | _rest[i];
        _rest = _rest.subspan(size);
        return v;
    }
    std::uint8_t u8() { return static_cast<std::uint8_t>(unsigned_of(1)); }
    std::int8_t i8() { return static_cast<std::int8_t>(unsigned_of(1)); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(unsigned_of(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(unsigned_of(4)); }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    bool boolean() { return u8() != 0; }
    // The inverse of Writer::real.
    double real() { return std::bit_cast<double>(unsigned_of(8)); }
    // The null marker reads as empty text. A length past the datagram fails, whatever it says.
    std::string utf8() {
        const std::uint32_t length = u32();
        // Checking ok first keeps the 0 of a failed length read from being taken as an empty text.
        if (!_ok || length == 0xffffffff) return {};
        if (length > _rest.size()) {
            _ok = false;
            return {};
        }
        std::string text(reinterpret_cast<const char*>(_rest.data()), length);
        _rest = _rest.subspan(length);
        return text;
    }
    // Fields in wire order: a signed spec byte, then five 16-bit values.
    StreamColor color() {
        StreamColor c;
        c.spec = i8();
        c.alpha = u16();
        c.c1 = u16();
        c.c2 = u16();
        c.c3 = u16();
        c.pad = u16();
        return c;
    }

private:
    std::span<const std::uint8_t> _rest;
    bool _ok = true;
};

// Wraps a parsed command with its sender's id, or nothing when any field ran past the datagram;
// bytes after the last field are ignored.
template <class Command>
std::optional<Incoming> finished(Reader& in, std::string id, Command command) {
    if (!in.ok()) return std::nullopt;
    return Incoming{std::move(id), std::move(command)};
}

}  // namespace

// Flooring to whole days before subtracting keeps the result in 0 ... 86399999, even for times
// before 1970.
std::uint32_t ms_of_day(shell::UtcTime time) {
    const auto day = std::chrono::floor<std::chrono::days>(time);
    return static_cast<std::uint32_t>(
        std::chrono::floor<std::chrono::milliseconds>(time - day).count());
}

// The schema number goes again as the body's first field, after the one in the header.
Bytes encode_heartbeat(std::string_view id, const Heartbeat& beat) {
    Writer out(Type::heartbeat, id);
    out.u32(SCHEMA);
    out.utf8(beat.version);
    out.utf8(beat.revision);
    return out.take();
}

// The order of these writes is the wire layout; receivers read by position, so moving or dropping
// a field shifts every later one.
Bytes encode_status(std::string_view id, const Status& s) {
    Writer out(Type::status, id);
    out.u64(s.dial_hz);
    out.utf8(s.mode);
    out.utf8(s.dx_call);
    out.utf8(s.report);
    out.utf8(s.tx_mode);
    out.boolean(s.tx_enabled);
    out.boolean(s.transmitting);
    out.boolean(s.decoding);
    out.u32(s.rx_af_hz);
    out.u32(s.tx_af_hz);
    out.utf8(s.de_call);
    out.utf8(s.de_grid);
    out.utf8(s.dx_grid);
    out.boolean(s.tx_watchdog);
    out.utf8(s.sub_mode);
    out.boolean(s.fast_mode);
    out.u8(s.special_operation);
    out.u32(s.frequency_tolerance_hz);
    out.u32(s.tr_period_s);
    out.utf8(s.configuration_name);
    out.utf8(s.tx_message);
    return out.take();
}

Bytes encode_decode(std::string_view id, const Decode& d) {
    Writer out(Type::decode, id);
    out.boolean(d.is_new);
    // Only the milliseconds of the day are sent, without a date.
    out.time(d.time);
    out.i32(d.snr_db);
    out.real(d.dt_s);
    out.u32(d.af_hz);
    out.utf8(d.mode);
    out.utf8(d.message);
    out.boolean(d.low_confidence);
    out.boolean(d.off_air);
    return out.take();
}

Bytes encode_clear(std::string_view id, std::uint8_t window) {
    Writer out(Type::clear, id);
    out.u8(window);
    return out.take();
}

Bytes encode_qso_logged(std::string_view id, const QsoLogged& q) {
    Writer out(Type::qso_logged, id);
    out.date_time(q.time_off);
    out.utf8(q.dx_call);
    out.utf8(q.dx_grid);
    out.u64(q.tx_frequency_hz);
    out.utf8(q.mode);
    out.utf8(q.report_sent);
    out.utf8(q.report_received);
    out.utf8(q.tx_power);
    out.utf8(q.comments);
    out.utf8(q.name);
    out.date_time(q.time_on);
    out.utf8(q.operator_call);
    out.utf8(q.my_call);
    out.utf8(q.my_grid);
    out.utf8(q.exchange_sent);
    out.utf8(q.exchange_received);
    out.utf8(q.propagation_mode);
    return out.take();
}

// The message is the common header and nothing else.
Bytes encode_close(std::string_view id) {
    return Writer(Type::close, id).take();
}

Bytes encode_logged_adif(std::string_view id, std::string_view adif) {
    Writer out(Type::logged_adif, id);
    out.utf8(adif);
    return out.take();
}

// The whole header is read before any check, relying on the sticky failure. An unknown type, a
// foreign magic or schema, or a body that runs short all give nothing.
std::optional<Incoming> parse_command(std::span<const std::uint8_t> datagram) {
    Reader in(datagram);
    const std::uint32_t magic = in.u32();
    const std::uint32_t schema = in.u32();
    const std::uint32_t type = in.u32();
    std::string id = in.utf8();
    // Schema 1 wrote times and texts differently; a schema above ours is not ours to guess.
    if (!in.ok() || magic != MAGIC || schema < 2 || schema > SCHEMA) return std::nullopt;
    switch (static_cast<Type>(type)) {
        case Type::reply: {
            Reply r;
            r.time_ms = in.u32();
            r.snr_db = in.i32();
            r.dt_s = in.real();
            r.af_hz = in.u32();
            r.mode = in.utf8();
            r.message = in.utf8();
            r.low_confidence = in.boolean();
            r.modifiers = in.u8();
            return finished(in, std::move(id), std::move(r));
        }
        case Type::halt_tx: {
            HaltTx halt;
            halt.auto_only = in.boolean();
            return finished(in, std::move(id), halt);
        }
        case Type::highlight_callsign: {
            HighlightCallsign h;
            h.call = in.utf8();
            h.background = in.color();
            h.foreground = in.color();
            h.highlight_last = in.boolean();
            return finished(in, std::move(id), std::move(h));
        }
        case Type::clear: {
            ClearRequest clear;
            // The window byte is optional: a datagram that ends after the id keeps ClearRequest's
            // default window.
            if (!in.at_end()) clear.window = in.u8();
            return finished(in, std::move(id), clear);
        }
        default:
            return std::nullopt;
    }
}

}  // namespace net
