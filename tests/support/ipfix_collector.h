// A small IPFIX collector for the tests: it reads datagrams as a collector of the reception-report
// service would, learning templates from the messages that carry them and decoding data records
// by those templates only. Everything it cannot accept (a bad length, an unknown template, a set
// overrunning its message) is kept as a fault text, so a test can show why a datagram was wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace testsupport {

// One field specifier of a template. read_templates takes the top bit of the raw 16-bit id as the
// enterprise flag and, when it is set, reads four more bytes as the enterprise number.
struct IpfixField {
    bool enterprise = false;
    std::uint16_t id = 0;
    std::uint16_t length = 0;  // 0xFFFF: variable
    std::uint32_t enterprise_number = 0;
    bool operator==(const IpfixField&) const = default;
};

// Kept in the collector under its template id across reads, so a data set in a later datagram is
// decoded by a template that an earlier datagram carried.
struct IpfixTemplate {
    std::uint16_t set_id = 0;  // 2: template set, 3: options template set
    std::uint16_t scope_count = 0;
    std::vector<IpfixField> fields;
};

using IpfixValue = std::variant<std::string, std::uint64_t>;  // variable length: text
using IpfixRecord = std::map<std::uint16_t, IpfixValue>;      // field id -> value

// Header values are read big-endian from the first 16 bytes. Faults collect every problem found,
// and reading goes on past those that still leave the next set's position known.
struct IpfixMessage {
    std::uint16_t version = 0;
    std::uint16_t length = 0;
    std::uint32_t export_time = 0;
    std::uint32_t sequence = 0;
    std::uint32_t domain = 0;
    std::vector<std::uint16_t> template_ids;  // templates this message carried, in order
    std::map<std::uint16_t, std::vector<IpfixRecord>> records;  // template id -> data records
    std::vector<std::string> faults;
};

class IpfixCollector {
public:
    // Checks the 16-byte header, then walks the sets. Each set starts with a 4-byte header of id
    // and length, and that length counts the header itself, so a set of length 4 has an empty
    // body.
    IpfixMessage read(std::span<const std::uint8_t> data) {
        IpfixMessage message;
        auto fault = [&](std::string text) { message.faults.push_back(std::move(text)); };
        if (data.size() < 16) {
            fault("shorter than a message header");
            return message;
        }
        message.version = u16(data, 0);
        message.length = u16(data, 2);
        message.export_time = u32(data, 4);
        message.sequence = u32(data, 8);
        message.domain = u32(data, 12);
        // A wrong version or header length is only recorded, and the sets are still read, so a
        // test sees all the faults of one datagram together.
        if (message.version != 10) fault("version " + std::to_string(message.version));
        if (message.length != data.size())
            fault("header length " + std::to_string(message.length) + " of a datagram of " +
                  std::to_string(data.size()));
        std::size_t at = 16;
        while (at < data.size()) {
            if (data.size() - at < 4) {
                fault("trailing bytes after the last set");
                break;
            }
            const std::uint16_t set_id = u16(data, at);
            const std::uint16_t set_length = u16(data, at + 2);
            // A length under 4 or past the end stops the walk, since the next set cannot be found.
            // Example: a 40-byte datagram with a 20-byte set at 16 moves on to 36, which leaves 4
            // bytes, enough for one more set header.
            if (set_length < 4 || set_length > data.size() - at) {
                fault("set " + std::to_string(set_id) + " of length " + std::to_string(set_length) +
                      " overruns the message");
                break;
            }
            if (set_length % 4 != 0) fault("set " + std::to_string(set_id) + " not padded to 4");
            const auto body = data.subspan(at + 4, set_length - 4u);
            // Ids 2 and 3 carry templates, ids from 256 carry data for the template of that id,
            // and the ids in between are reserved.
            if (set_id == 2 || set_id == 3)
                read_templates(set_id, body, message);
            else if (set_id >= 256)
                read_data(set_id, body, message);
            else
                fault("reserved set id " + std::to_string(set_id));
            at += set_length;
        }
        return message;
    }
    // Every template learned so far, over all reads; a template id that comes again replaces the
    // earlier entry.
    const std::map<std::uint16_t, IpfixTemplate>& templates() const { return _templates; }

private:
    // Network byte order: the bytes 0x01 0x02 give 0x0102, which is 258.
    static std::uint16_t u16(std::span<const std::uint8_t> d, std::size_t at) {
        return static_cast<std::uint16_t>(d[at] << 8 | d[at + 1]);
    }
    static std::uint32_t u32(std::span<const std::uint8_t> d, std::size_t at) {
        return static_cast<std::uint32_t>(u16(d, at)) << 16 | u16(d, at + 2);
    }

    // Options templates (set 3) have a 6-byte record header that adds the scope field count; plain
    // templates have 4. A template cut short is not stored, and the rest of its set is not read.
    void read_templates(std::uint16_t set_id, std::span<const std::uint8_t> body,
                        IpfixMessage& message) {
        std::size_t at = 0;
        const std::size_t header = set_id == 3 ? 6 : 4;
        while (body.size() - at >= header) {
            IpfixTemplate t;
            t.set_id = set_id;
            const std::uint16_t id = u16(body, at);
            const std::uint16_t count = u16(body, at + 2);
            if (id == 0 && count == 0) break;  // padding
            if (set_id == 3) t.scope_count = u16(body, at + 4);
            at += header;
            // Each specifier takes 4 bytes, and an enterprise specifier takes 4 more for its
            // number.
            for (std::uint16_t k = 0; k < count; ++k) {
                if (body.size() - at < 4) {
                    message.faults.push_back("template " + std::to_string(id) + " cut short");
                    return;
                }
                IpfixField field;
                const std::uint16_t raw = u16(body, at);
                field.enterprise = (raw & 0x8000) != 0;
                // Example: a raw value of 0x80A5 is enterprise field 165, so the next 4 bytes hold
                // its enterprise number.
                field.id = raw & 0x7FFF;
                field.length = u16(body, at + 2);
                at += 4;
                if (field.enterprise) {
                    if (body.size() - at < 4) {
                        message.faults.push_back("enterprise number cut short");
                        return;
                    }
                    field.enterprise_number = u32(body, at);
                    at += 4;
                }
                t.fields.push_back(field);
            }
            _templates[id] = t;
            message.template_ids.push_back(id);
        }
        // What remains, whether too short for a template header or after the zero marker, counts
        // as padding and must be zero.
        for (; at < body.size(); ++at)
            if (body[at] != 0) message.faults.push_back("padding that is not zero");
    }

    // Only data whose set id matches a template already learned, in this message or an earlier
    // one, is decoded.
    void read_data(std::uint16_t set_id, std::span<const std::uint8_t> body,
                   IpfixMessage& message) {
        const auto found = _templates.find(set_id);
        if (found == _templates.end()) {
            message.faults.push_back("data for unknown template " + std::to_string(set_id));
            return;
        }
        std::size_t minimum = 0;  // the shortest record: what tells a record from padding
        for (const IpfixField& f : found->second.fields)
            minimum += f.length == 0xFFFF ? 1 : f.length;
        std::size_t at = 0;
        while (body.size() - at >= minimum) {
            IpfixRecord record;
            for (const IpfixField& f : found->second.fields) {
                if (f.length == 0xFFFF) {
                    // A record cut short is dropped rather than stored, and the rest of the set is
                    // not read.
                    if (at >= body.size()) return message.faults.push_back("record cut short");
                    // One prefix byte gives lengths from 0 to 254. The value 255 means the length
                    // follows in two bytes, so FF 01 2C gives 300.
                    std::size_t length = body[at++];
                    if (length == 255) {
                        if (body.size() - at < 2)
                            return message.faults.push_back("record cut short");
                        length = u16(body, at);
                        at += 2;
                    }
                    if (body.size() - at < length)
                        return message.faults.push_back("string overruns its set");
                    record[f.id] =
                        std::string(body.begin() + static_cast<std::ptrdiff_t>(at),
                                    body.begin() + static_cast<std::ptrdiff_t>(at + length));
                    at += length;
                } else {
                    if (body.size() - at < f.length)
                        return message.faults.push_back("record cut short");
                    std::uint64_t value = 0;
                    // Fixed-length values are read big-endian into 64 bits, so 00 32 gives 50.
                    // Fields longer than 8 bytes shift their first bytes out.
                    for (std::uint16_t k = 0; k < f.length; ++k) value = value << 8 | body[at + k];
                    record[f.id] = value;
                    at += f.length;
                }
            }
            message.records[set_id].push_back(std::move(record));
        }
        // The bytes after the last whole record are padding and must be zero.
        for (; at < body.size(); ++at)
            if (body[at] != 0) message.faults.push_back("padding that is not zero");
    }

    std::map<std::uint16_t, IpfixTemplate> _templates;
};

inline std::string text_of(const IpfixRecord& record, std::uint16_t id) {
    const auto found = record.find(id);
    if (found == record.end() || !std::holds_alternative<std::string>(found->second))
        return "<none>";
    return std::get<std::string>(found->second);
}

// Gives nullopt when the field is absent or was decoded as variable-length text.
inline std::optional<std::uint64_t> number_of(const IpfixRecord& record, std::uint16_t id) {
    const auto found = record.find(id);
    if (found == record.end() || !std::holds_alternative<std::uint64_t>(found->second))
        return std::nullopt;
    return std::get<std::uint64_t>(found->second);
}

}  // namespace testsupport
