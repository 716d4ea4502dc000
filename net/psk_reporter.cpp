/*
 * Packs reception reports as IPFIX messages and paces them. Free helpers append big-endian values
 * to a byte vector; each set is opened with a zero length that is patched after padding. message()
 * builds the header, the optional template sets, the receiver's options record and one data set
 * holding all spots, then patches the total length. PskReporter queues spots after a per-call
 * repeat check. poll() and flush() both go through _take(), which measures candidate messages by
 * building them, trims the spot count to fit, and advances the sequence number and the next send
 * time.
 */
#include "net/psk_reporter.h"

#include <algorithm>
#include <span>

#include "qso/qso.h"

namespace net {
namespace {

// The set ids RFC 7011 reserves for template and options template sets; data sets carry their
// template's id instead.
constexpr std::uint16_t TEMPLATE_SET_ID = 2;
constexpr std::uint16_t OPTIONS_TEMPLATE_SET_ID = 3;
// Marks a field as variable length in a template; its value then starts with a length byte.
constexpr std::uint16_t VARIABLE_LENGTH = 0xFFFF;
// Setting the high bit of an element id makes the field specifier carry an enterprise number after
// its length.
constexpr std::uint16_t ENTERPRISE_BIT = 0x8000;
constexpr std::size_t HEADER_BYTES = 16;

void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    put16(out, static_cast<std::uint16_t>(value >> 16));
    put16(out, static_cast<std::uint16_t>(value));
}

// Patches a big-endian 16-bit value in place; used for lengths known only after the bytes behind
// them are written.
void set16(std::vector<std::uint8_t>& out, std::size_t at, std::size_t value) {
    out[at] = static_cast<std::uint8_t>(value >> 8);
    out[at + 1] = static_cast<std::uint8_t>(value);
}

// A string with its one length byte; longer text is cut at a UTF-8 character boundary.
void put_text(std::vector<std::uint8_t>& out, std::string_view text) {
    // In IPFIX a length byte of 255 announces a longer length form, so at most 254 bytes go out.
    // If the byte at the cut is a UTF-8 continuation byte (10xxxxxx), the cut steps back until it
    // sits before the character's lead byte, so no character is split.
    std::size_t length = std::min(text.size(), PSKR_MAX_TEXT);
    while (length < text.size() && length > 0 &&
           (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
        --length;
    out.push_back(static_cast<std::uint8_t>(length));
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));
}

// Eight bytes each: the id with the enterprise bit set, the length, then the service's enterprise
// number.
void put_enterprise_field(std::vector<std::uint8_t>& out, std::uint16_t id, std::uint16_t length) {
    put16(out, static_cast<std::uint16_t>(ENTERPRISE_BIT | id));
    put16(out, length);
    put32(out, PSKR_ENTERPRISE);
}

// Opens a set: its id and a length filled in by end_set.
std::size_t begin_set(std::vector<std::uint8_t>& out, std::uint16_t id) {
    // The returned offset is where end_set() writes the length, 2 bytes past it.
    const std::size_t at = out.size();
    put16(out, id);
    put16(out, 0);
    return at;
}

// Pads the set to a multiple of four bytes, which the service expects, and writes its length.
void end_set(std::vector<std::uint8_t>& out, std::size_t at) {
    while ((out.size() - at) % 4 != 0) out.push_back(0);
    // The length counts the 4-byte set header and the padding: a header plus 13 bytes of content
    // is padded to 20, and 20 is written.
    set16(out, at + 2, out.size() - at);
}

void put_receiver(std::vector<std::uint8_t>& out, const PskrReceiver& receiver) {
    // A data set takes its template's id as its set id; the four strings follow the order of the
    // options template.
    const std::size_t set = begin_set(out, PSKR_RECEIVER_TEMPLATE);
    put_text(out, receiver.call);
    put_text(out, receiver.locator);
    put_text(out, receiver.software);
    put_text(out, receiver.antenna);
    end_set(out, set);
}

void put_sender(std::vector<std::uint8_t>& out, const PskrSpot& spot) {
    // The field order must match the sender template: call, frequency, SNR, mode, information
    // source, flowStartSeconds.
    put_text(out, spot.call);
    put32(out, spot.frequency_hz);
    out.push_back(
        static_cast<std::uint8_t>(static_cast<std::int8_t>(std::clamp(spot.snr_db, -128, 127))));
    put_text(out, spot.mode);
    out.push_back(INFORMATION_SOURCE_AUTOMATIC);
    // Seconds since the epoch, cut to 32 bits as IPFIX times are.
    put32(out, static_cast<std::uint32_t>(spot.heard.time_since_epoch().count()));
}

std::vector<std::uint8_t> message(const PskrReceiver& receiver, std::span<const PskrSpot> spots,
                                  bool with_templates, std::chrono::sys_seconds export_time,
                                  std::uint32_t sequence, std::uint32_t domain) {
    std::vector<std::uint8_t> out;
    out.reserve(PSKR_MAX_DATAGRAM);
    // IPFIX version 10, then a zero length patched at the end, the export time, the sequence and
    // the domain: 16 bytes in all.
    put16(out, 0x000A);
    put16(out, 0);
    put32(out, static_cast<std::uint32_t>(export_time.time_since_epoch().count()));
    put32(out, sequence);
    put32(out, domain);
    if (with_templates) {
        const std::vector<std::uint8_t> templates = pskr_template_sets();
        out.insert(out.end(), templates.begin(), templates.end());
    }
    put_receiver(out, receiver);
    // Without spots, only the receiver record is sent, with no empty data set.
    if (!spots.empty()) {
        const std::size_t set = begin_set(out, PSKR_SENDER_TEMPLATE);
        for (const PskrSpot& spot : spots) put_sender(out, spot);
        end_set(out, set);
    }
    // The message length covers the header and every set.
    set16(out, 2, out.size());
    return out;
}

}  // namespace

std::vector<std::uint8_t> pskr_template_sets() {
    std::vector<std::uint8_t> out;
    // The sender template: what is known of each station heard.
    std::size_t set = begin_set(out, TEMPLATE_SET_ID);
    // A template record: its id, then 6 field specifiers.
    put16(out, PSKR_SENDER_TEMPLATE);
    put16(out, 6);
    put_enterprise_field(out, sender_callsign, VARIABLE_LENGTH);
    put_enterprise_field(out, frequency, 4);
    put_enterprise_field(out, snr, 1);
    put_enterprise_field(out, mode, VARIABLE_LENGTH);
    put_enterprise_field(out, information_source, 1);
    put16(out, IANA_FLOW_START_SECONDS);
    put16(out, 4);
    end_set(out, set);
    // The receiver is described once per message, so it is an options record scoped by its call.
    set = begin_set(out, OPTIONS_TEMPLATE_SET_ID);
    // An options template record: its id, 4 fields in all, and 1 scope field, the receiver's call,
    // which comes first.
    put16(out, PSKR_RECEIVER_TEMPLATE);
    put16(out, 4);
    put16(out, 1);
    put_enterprise_field(out, receiver_callsign, VARIABLE_LENGTH);
    put_enterprise_field(out, receiver_locator, VARIABLE_LENGTH);
    put_enterprise_field(out, decoder_software, VARIABLE_LENGTH);
    put_enterprise_field(out, antenna_information, VARIABLE_LENGTH);
    end_set(out, set);
    return out;
}

std::vector<std::uint8_t> pskr_message(const PskrReceiver& receiver,
                                       const std::vector<PskrSpot>& spots, bool with_templates,
                                       std::chrono::sys_seconds export_time, std::uint32_t sequence,
                                       std::uint32_t domain) {
    return message(receiver, spots, with_templates, export_time, sequence, domain);
}

PskReporter::PskReporter(PskrReceiver receiver, std::chrono::sys_seconds start, std::uint32_t seed)
    : _receiver(std::move(receiver)), _random(seed) {
    // The same seed gives the same domain and offsets; the first send falls between start+300 s
    // and start+360 s.
    _domain = static_cast<std::uint32_t>(_random());
    _next_send = start + SEND_INTERVAL + _jitter();
}

std::chrono::seconds PskReporter::_jitter() {
    // uniform_int_distribution includes both ends, so the offset is 0 to 60 s.
    std::uniform_int_distribution<int> pick(0, static_cast<int>(SEND_JITTER_MAX.count()));
    return std::chrono::seconds(pick(_random));
}

bool PskReporter::_templates_due(std::chrono::sys_seconds now) const {
    // Templates ride in the first three sends, and afterwards whenever an hour has passed since
    // the last templates went out.
    return _template_sends < TEMPLATE_START_COUNT || !_last_templates ||
           now - *_last_templates >= TEMPLATE_EVERY;
}

std::size_t PskReporter::_size_of(std::size_t spots, std::chrono::sys_seconds now) const {
    // The sequence and domain are fixed-width fields, so zeros there give the same size as the
    // real message.
    return message(_receiver, std::span(_queue).first(spots), _templates_due(now), now, 0, 0)
        .size();
}

bool PskReporter::add(const PskrSpot& spot, std::chrono::sys_seconds now) {
    if (!qso::is_station_call(spot.call)) return false;
    // Entries older than SPOT_REPEAT are dropped before the check: a call taken at t=0 is refused
    // at t=299 and accepted again at t=300.
    std::erase_if(_last_reported,
                  [now](const auto& entry) { return now - entry.second >= SPOT_REPEAT; });
    if (_last_reported.contains(spot.call)) return false;
    _last_reported[spot.call] = now;
    _queue.push_back(spot);
    return true;
}

std::optional<std::vector<std::uint8_t>> PskReporter::poll(std::chrono::sys_seconds now) {
    if (_queue.empty()) return std::nullopt;
    // A queue that would overflow one datagram is sent at once rather than waiting for
    // `_next_send`.
    const bool full = _size_of(_queue.size(), now) > PSKR_MAX_DATAGRAM;
    if (now < _next_send && !full) return std::nullopt;
    return _take(now);
}

std::optional<std::vector<std::uint8_t>> PskReporter::flush(std::chrono::sys_seconds now) {
    if (_queue.empty()) return std::nullopt;
    return _take(now);
}

std::vector<std::uint8_t> PskReporter::_take(std::chrono::sys_seconds now) {
    std::size_t count = _queue.size();
    while (count > 1 && _size_of(count, now) > PSKR_MAX_DATAGRAM) --count;
    // Computed before the counters change, so this agrees with what _size_of() measured.
    const bool templates = _templates_due(now);
    std::vector<std::uint8_t> datagram =
        message(_receiver, std::span(_queue).first(count), templates, now, _sequence, _domain);
    // Five spots advance the sequence by 6.
    _sequence += static_cast<std::uint32_t>(count) + 1;  // the receiver's record counts too
    _queue.erase(_queue.begin(), _queue.begin() + static_cast<std::ptrdiff_t>(count));
    if (templates) {
        ++_template_sends;
        _last_templates = now;
    }
    // The next send is counted from this send, so an early send pushes the next regular one back.
    _next_send = now + SEND_INTERVAL + _jitter();
    return datagram;
}

}  // namespace net
