/*
 * Builds and parses the frame layout: four magic bytes, version, type, a big-endian 16-bit
 * sequence number and payload length (ten header bytes), the text, then a big-endian CRC-32 of
 * everything before it. unpack_frame checks magic, version, length against the bytes present, CRC
 * and then strict UTF-8, in that order, and fills a Frame only when all pass.
 */
#include "modem/frame.h"

#include <zlib.h>

#include <iterator>
#include <stdexcept>

namespace modem {

namespace {

// The initial value comes from zlib's own seed call. Input is fed in pieces of at most 2^30 bytes,
// so a length above uInt's range is never cut: 3 GiB takes three calls.
std::uint32_t crc32_of(std::span<const std::uint8_t> bytes) {
    // zlib takes a uInt length; frames are far below that, but stay exact for any size.
    uLong crc = crc32(0L, Z_NULL, 0);
    const std::uint8_t* at = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const uInt chunk = left > 0x40000000u ? 0x40000000u : static_cast<uInt>(left);
        crc = crc32(crc, at, chunk);
        at += chunk;
        left -= chunk;
    }
    return static_cast<std::uint32_t>(crc);
}

// Most significant byte first: 12 34 56 78 gives 0x12345678.
std::uint32_t read_be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

// Strict UTF-8: shortest form only, no surrogates, nothing above U+10FFFF, no cut-off sequence.
// The ranges of the second byte below are the ones that rule out overlong forms, surrogates and
// code points past U+10FFFF in one comparison.
bool is_valid_utf8(std::span<const std::uint8_t> s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const std::uint8_t b = s[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        // Example: E2 82 AC falls in E1..EC, so len is 3 and 0x82 lies within 80..BF. E0 9F .. is
        // refused as overlong, and ED A0 .. as a surrogate.
        std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
        } else if (b == 0xE0) {
            len = 3;
            lo = 0xA0;
        } else if (b >= 0xE1 && b <= 0xEC) {
            len = 3;
        } else if (b == 0xED) {
            len = 3;
            hi = 0x9F;
        } else if (b >= 0xEE && b <= 0xEF) {
            len = 3;
        } else if (b == 0xF0) {
            len = 4;
            lo = 0x90;
        } else if (b >= 0xF1 && b <= 0xF3) {
            len = 4;
        } else if (b == 0xF4) {
            len = 4;
            hi = 0x8F;
        } else {
            return false;  // stray continuation byte, C0/C1 overlong lead, or F5..FF
        }
        // A lead byte whose sequence runs past the end of the span.
        if (n - i < len) return false;
        if (s[i + 1] < lo || s[i + 1] > hi) return false;
        for (std::size_t k = 2; k < len; ++k)
            if ((s[i + k] & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

}  // namespace

std::vector<std::uint8_t> pack_frame(int msg_type, std::uint32_t seq, std::string_view text) {
    if (text.size() > FRAME_MAX_PAYLOAD) throw std::length_error("payload too large");
    const std::size_t n = text.size();
    std::vector<std::uint8_t> out;
    out.reserve(FRAME_OVERHEAD_BYTES + n);
    out.insert(out.end(), std::begin(FRAME_MAGIC), std::end(FRAME_MAGIC));
    out.push_back(FRAME_VERSION);
    out.push_back(static_cast<std::uint8_t>(msg_type));
    // Only the low 16 bits of seq are written: 0x12345 goes out as 0x23 0x45.
    out.push_back(static_cast<std::uint8_t>((seq >> 8) & 0xFF));
    out.push_back(static_cast<std::uint8_t>(seq & 0xFF));
    // Two bytes suffice because the payload is at most 4096 bytes.
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n & 0xFF));
    out.insert(out.end(), text.begin(), text.end());
    const std::uint32_t crc = crc32_of(out);
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>((crc >> shift) & 0xFF));
    return out;
}

std::optional<Frame> unpack_frame(std::span<const std::uint8_t> data) {
    if (data.size() < FRAME_OVERHEAD_BYTES) return std::nullopt;
    for (std::size_t i = 0; i < std::size(FRAME_MAGIC); ++i)
        if (data[i] != FRAME_MAGIC[i]) return std::nullopt;
    if (data[4] != FRAME_VERSION) return std::nullopt;
    // The declared length is checked against the span before any payload or CRC byte is read.
    const std::size_t n = (std::size_t{data[8]} << 8) | data[9];
    if (data.size() < FRAME_OVERHEAD_BYTES + n) return std::nullopt;
    const std::size_t crc_at = FRAME_HEADER_BYTES + n;
    if (crc32_of(data.first(crc_at)) != read_be32(data.data() + crc_at)) return std::nullopt;
    const auto payload = data.subspan(FRAME_HEADER_BYTES, n);
    if (!is_valid_utf8(payload)) return std::nullopt;

    Frame frame;
    frame.type = data[5];
    frame.seq = (int{data[6]} << 8) | data[7];
    frame.text.assign(payload.begin(), payload.end());
    // Lets a caller step past this frame to whatever bytes follow it.
    frame.size = FRAME_OVERHEAD_BYTES + n;
    return frame;
}

}  // namespace modem
