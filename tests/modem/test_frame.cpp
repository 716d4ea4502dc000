/*
 * Tests the frame codec: pack_frame writes a ten-byte header (magic, version, type, big-endian
 * 16-bit sequence and payload length), then the payload, then a big-endian CRC-32 over both, and
 * unpack_frame reads one frame from the start of a byte span into an optional Frame. The local
 * helpers build frames without pack_frame, so a test can put a correct CRC around one wrong field.
 * The tests pin the exact bytes, the round trips and the 4096-byte write limit. They check that
 * bytes after a frame are ignored, and that unpack_frame gives no value on truncated, bit-flipped,
 * mis-enveloped or non-UTF-8 input and never throws on noise.
 */
#include "modem/frame.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the raw bytes of s, so multibyte UTF-8 text becomes its individual bytes.
Bytes bytes_of(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// Builds a frame byte by byte with a correct CRC, so that each test can break exactly one rule.
Bytes raw_frame(Bytes header_and_payload) {
    // The inner crc32 call returns zlib's initial CRC value, which the outer call then runs over
    // every byte handed in.
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), header_and_payload.data(),
                            static_cast<uInt>(header_and_payload.size()));
    // Appends the CRC most significant byte first (shifts 24, 16, 8, 0), matching what
    // unpack_frame expects after the payload.
    for (int shift = 24; shift >= 0; shift -= 8)
        header_and_payload.push_back(static_cast<std::uint8_t>((crc >> shift) & 0xFF));
    return header_and_payload;
}

// Lays out the same ten header bytes as pack_frame, but takes any version and type byte so tests
// can write values pack_frame would not.
Bytes header(std::uint8_t version, std::uint8_t type, std::uint16_t seq, const Bytes& payload) {
    Bytes out = {'M', 'R', 'V', '1', version, type};
    out.push_back(static_cast<std::uint8_t>(seq >> 8));
    out.push_back(static_cast<std::uint8_t>(seq & 0xFF));
    out.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(payload.size() & 0xFF));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// 17 bytes = 14 bytes of envelope + 3 payload bytes; the first ten follow header()'s layout with
// seq 0x1234 as 0x12, 0x34.
TEST(FramePack, KnownFrameIsByteExact) {
    const Bytes expected = {0x4D, 0x52, 0x56, 0x31, 0x01, 0x01, 0x12, 0x34, 0x00,
                            0x03, 0x61, 0x62, 0x63, 0x5E, 0x04, 0x66, 0x1A};
    EXPECT_EQ(modem::pack_frame(modem::TYPE_TEXT, 0x1234, "abc"), expected);
}

TEST(FramePack, CrcIsTheIso_HdlcCrcOverHeaderAndPayload) {
    // Independent of zlib: the CRC-32 register laid over the nine digits gives the standard
    // check value; the frame's trailing four bytes must be the same function of its first bytes.
    auto reference = [](const std::uint8_t* p, std::size_t n) {
        std::uint32_t c = 0xFFFFFFFFu;
        for (std::size_t i = 0; i < n; ++i) {
            c ^= p[i];
            // 0u - (c & 1u) is all ones when the low bit is set and zero otherwise, so the
            // polynomial is XORed in only on a set bit, without a branch.
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
        return ~c;
    };
    const std::string digits = "123456789";
    // Checks the reference against the standard CRC-32 check value before trusting it on a frame.
    ASSERT_EQ(reference(reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size()),
              0xCBF43926u);
    const Bytes f = modem::pack_frame(modem::TYPE_FINAL, 7, "73 TU 日本");
    // n counts header and payload; the last four bytes are the stored CRC.
    const std::size_t n = f.size() - 4;
    const std::uint32_t stored = (std::uint32_t{f[n]} << 24) | (std::uint32_t{f[n + 1]} << 16) |
                                 (std::uint32_t{f[n + 2]} << 8) | f[n + 3];
    EXPECT_EQ(stored, reference(f.data(), n));
}

struct RoundTrip {
    const char* name;
    int type;
    // Wider than 16 bits so cases can pass sequence numbers that must be truncated; seq_written
    // holds the low 16 bits expected back, e.g. 0x12345 gives 0x2345 and 65536 gives 0.
    std::uint32_t seq;
    std::string text;
    int seq_written;
};

TEST(FramePack, RoundTrips) {
    const RoundTrip cases[] = {
        {"empty text", modem::TYPE_TEXT, 1, "", 1},
        {"cq", modem::TYPE_CQ, 0, "CQ CQ DE JA1ABC K", 0},
        {"japanese", modem::TYPE_REPORT, 42, "こんにちは -08", 42},
        {"seq 65535", modem::TYPE_QSL, 65535, "R", 65535},
        {"seq wraps to 0", modem::TYPE_QSL, 65536, "R", 0},
        {"seq keeps low 16 bits", modem::TYPE_FINAL, 0x12345, "73", 0x2345},
        {"type not validated", 9, 3, "x", 3},
        {"nul byte is text", modem::TYPE_TEXT, 5, std::string("a\0b", 3), 5},
        {"4096 bytes", modem::TYPE_TEXT, 9, std::string(4096, 'z'), 9},
        {"4096 bytes multibyte", modem::TYPE_TEXT, 9,
         std::string("a") +
             [] {
                 // One ASCII byte plus 1365 three-byte characters is 1 + 4095 = 4096 bytes,
                 // exactly the largest payload allowed.
                 std::string s;
                 for (int i = 0; i < 1365; ++i) s += "語";
                 return s;
             }(),
         9},
    };
    for (const auto& c : cases) {
        const Bytes f = modem::pack_frame(c.type, c.seq, c.text);
        // The envelope adds 14 bytes whatever the payload: 10 header bytes and 4 CRC bytes.
        ASSERT_EQ(f.size(), 14 + c.text.size()) << c.name;
        // Bytes 6 and 7 hold the sequence number, high byte first.
        EXPECT_EQ((f[6] << 8) | f[7], c.seq_written) << c.name;
        const auto parsed = modem::unpack_frame(f);
        ASSERT_TRUE(parsed.has_value()) << c.name;
        EXPECT_EQ(*parsed, (modem::Frame{c.type, c.seq_written, c.text, 14 + c.text.size()}))
            << c.name;
    }
}

TEST(FramePack, RejectsPayloadAbove4096Bytes) {
    try {
        modem::pack_frame(modem::TYPE_TEXT, 0, std::string(4097, 'z'));
        // Reached only if pack_frame returned normally; a different exception type escapes the
        // catch and also fails the test.
        FAIL() << "no exception";
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "payload too large");
    }
    // Bytes count, not characters: 1366 three-byte characters are 4098 bytes.
    std::string wide;
    for (int i = 0; i < 1366; ++i) wide += "語";
    EXPECT_THROW(modem::pack_frame(modem::TYPE_TEXT, 0, wide), std::length_error);
}

TEST(FrameUnpack, IgnoresBytesAfterTheFrame) {
    Bytes data = modem::pack_frame(modem::TYPE_CQ, 77, "CQ");
    const std::size_t frame_size = data.size();
    // 0x4D is the magic's first byte, so a would-be second frame start after the frame must not
    // change the result either.
    for (std::uint8_t extra : {0x00, 0xFF, 0x4D, 0x80}) data.push_back(extra);
    const auto parsed = modem::unpack_frame(data);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->size, frame_size);
    EXPECT_EQ(parsed->text, "CQ");
    // A second frame right behind the first is found at the offset that size points to.
    const Bytes second = modem::pack_frame(modem::TYPE_QSL, 78, "QSL");
    Bytes two = modem::pack_frame(modem::TYPE_CQ, 77, "CQ");
    two.insert(two.end(), second.begin(), second.end());
    const auto first = modem::unpack_frame(two);
    ASSERT_TRUE(first.has_value());
    // Frame::size is the frame's full length, so it is the offset at which the next frame begins.
    const auto next = modem::unpack_frame(std::span(two).subspan(first->size));
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->text, "QSL");
    EXPECT_EQ(next->seq, 78);
}

TEST(FrameUnpack, EveryTruncationIsAbsent) {
    for (const std::string text : {"", "abc", "日本語のテキスト"}) {
        const Bytes f = modem::pack_frame(modem::TYPE_TEXT, 0x1234, text);
        // Every prefix from empty up to one byte short of the frame must be refused, including
        // cuts inside the header, the payload and the CRC.
        for (std::size_t len = 0; len < f.size(); ++len)
            EXPECT_FALSE(modem::unpack_frame(std::span(f).first(len)).has_value())
                << text << " cut to " << len;
    }
}

TEST(FrameUnpack, EverySingleBitFlipIsAbsent) {
    for (const std::string text : {"", "abc", "CQ CQ DE JA1ABC 日本 K"}) {
        Bytes f = modem::pack_frame(modem::TYPE_REPORT, 0xBEEF, text);
        f.push_back(0x00);  // trailing bytes must not rescue a damaged length field
        f.push_back(0x00);
        // Only the frame's own bytes are flipped; the two appended zeros stay intact, so a length
        // raised by one bit cannot make the parser read a CRC that happens to match from them.
        for (std::size_t i = 0; i < f.size() - 2; ++i) {
            for (int bit = 0; bit < 8; ++bit) {
                Bytes damaged = f;
                damaged[i] ^= static_cast<std::uint8_t>(1u << bit);
                EXPECT_FALSE(modem::unpack_frame(damaged).has_value())
                    << text << " byte " << i << " bit " << bit;
            }
        }
    }
}

TEST(FrameUnpack, RejectsFramesWithCorrectCrcButWrongEnvelope) {
    struct Case {
        const char* name;
        Bytes data;
    };
    Bytes other_magic = header(1, 1, 0, bytes_of("hi"));
    // Changes only the magic's fourth byte; raw_frame then gives it a CRC that matches.
    other_magic[3] = '2';
    const Case cases[] = {
        {"version 2", raw_frame(header(2, 1, 0, bytes_of("hi")))},
        {"version 0", raw_frame(header(0, 1, 0, bytes_of("hi")))},
        {"magic MRV2", raw_frame(other_magic)},
        {"lower-case magic", raw_frame([] {
             Bytes h = header(1, 1, 0, bytes_of("hi"));
             h[0] = 'm';
             return h;
         }())},
        {"14 zero bytes", Bytes(14, 0)},
    };
    for (const auto& c : cases) EXPECT_FALSE(modem::unpack_frame(c.data).has_value()) << c.name;
    // The helper itself is right: the same bytes with version 1 parse.
    EXPECT_TRUE(modem::unpack_frame(raw_frame(header(1, 1, 0, bytes_of("hi")))).has_value());
}

TEST(FrameUnpack, PayloadMustBeStrictUtf8) {
    struct Case {
        const char* name;
        Bytes payload;
        bool valid;
    };
    const Case cases[] = {
        {"single FF", {0xFF}, false},
        {"lone continuation", {0x80}, false},
        {"overlong 2-byte NUL", {0xC0, 0x80}, false},
        {"overlong 2-byte C1", {0xC1, 0xBF}, false},
        {"overlong 3-byte", {0xE0, 0x80, 0xAF}, false},
        {"overlong 3-byte max", {0xE0, 0x9F, 0xBF}, false},
        {"overlong 4-byte", {0xF0, 0x8F, 0xBF, 0xBF}, false},
        {"surrogate D800", {0xED, 0xA0, 0x80}, false},
        {"surrogate DFFF", {0xED, 0xBF, 0xBF}, false},
        {"above U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, false},
        {"lead F5", {0xF5, 0x80, 0x80, 0x80}, false},
        {"truncated 3-byte", {'a', 0xE3, 0x81}, false},
        {"truncated 4-byte", {0xF0, 0x9F, 0x98}, false},
        {"3-byte, bad third", {0xE3, 0x81, 0x41}, false},
        {"4-byte, bad fourth", {0xF0, 0x9F, 0x98, 0xC0}, false},
        {"U+0000", {0x00}, true},
        {"U+0080", {0xC2, 0x80}, true},
        {"U+07FF", {0xDF, 0xBF}, true},
        {"U+0800", {0xE0, 0xA0, 0x80}, true},
        {"U+D7FF", {0xED, 0x9F, 0xBF}, true},
        {"U+E000", {0xEE, 0x80, 0x80}, true},
        {"U+FFFF", {0xEF, 0xBF, 0xBF}, true},
        {"U+10000", {0xF0, 0x90, 0x80, 0x80}, true},
        {"U+10FFFF", {0xF4, 0x8F, 0xBF, 0xBF}, true},
        {"emoji", {0xF0, 0x9F, 0x98, 0x80}, true},
    };
    for (const auto& c : cases) {
        // The envelope is valid and the CRC correct, so only the payload's UTF-8 decides the
        // result.
        const auto parsed = modem::unpack_frame(raw_frame(header(1, 1, 0, c.payload)));
        EXPECT_EQ(parsed.has_value(), c.valid) << c.name;
        if (parsed) {
            // An accepted payload must come back byte for byte, with no replacement or
            // normalisation.
            EXPECT_EQ(bytes_of(parsed->text), c.payload) << c.name;
        }
    }
}

TEST(FrameUnpack, TypeIsReportedAsReceived) {
    for (std::uint8_t type : {0, 6, 9, 255}) {
        // 513 is 0x0201, so both sequence bytes differ and a swapped byte order would show.
        const auto parsed = modem::unpack_frame(raw_frame(header(1, type, 513, bytes_of("x"))));
        ASSERT_TRUE(parsed.has_value()) << int{type};
        EXPECT_EQ(parsed->type, type);
        EXPECT_EQ(parsed->seq, 513);
    }
}

TEST(FrameUnpack, LengthAbove4096IsNotCheckedHere) {
    // The frame layer only writes up to 4096 bytes but reads whatever the length says; the
    // decoder above it applies the tighter limit.
    const Bytes payload(5000, 'q');
    const auto parsed = modem::unpack_frame(raw_frame(header(1, 1, 0, payload)));
    ASSERT_TRUE(parsed.has_value());
    // 5000 payload bytes + 14 envelope bytes = 5014.
    EXPECT_EQ(parsed->size, 5014u);
}

TEST(FrameUnpack, NeverThrowsOnNoise) {
    std::mt19937 rng(20250131);  // seeded: any failure is reproducible
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(0, 64);
    int parsed = 0;
    for (int round = 0; round < 20000; ++round) {
        Bytes data(static_cast<std::size_t>(length(rng)));
        for (auto& b : data) b = static_cast<std::uint8_t>(byte(rng));
        // Every even round with room for a header starts with the magic and version 1.
        if (round % 2 == 0 && data.size() >= 10) {
            // Keep the envelope plausible so the length, CRC and UTF-8 paths are reached.
            const Bytes magic = {'M', 'R', 'V', '1', 1};
            std::copy(magic.begin(), magic.end(), data.begin());
            // Length high byte 0 and low byte below 40 keep the declared payload inside the
            // 64-byte buffer often enough to reach the CRC check.
            data[8] = 0;
            data[9] = static_cast<std::uint8_t>(byte(rng) % 40);
        }
        if (round % 4 == 0 && data.size() >= 14) {
            // The declared length; the frame needs 10 header bytes, n payload bytes and 4 CRC
            // bytes.
            const std::size_t n = data[9];
            if (data.size() >= 14 + n) {
                Bytes body(data.begin(), data.begin() + 10 + static_cast<std::ptrdiff_t>(n));
                // Rewrites the first 14 + n bytes with a correct CRC, so only the random type, seq
                // and payload bytes can still make parsing fail.
                Bytes fixed = raw_frame(body);
                std::copy(fixed.begin(), fixed.end(), data.begin());
            }
        }
        std::optional<modem::Frame> result;
        // Any throw fails the test; an empty result is expected for most rounds.
        EXPECT_NO_THROW(result = modem::unpack_frame(data));
        if (result) ++parsed;
    }
    EXPECT_GT(parsed, 0);  // the CRC-fixed rounds do reach the UTF-8 check and sometimes pass it
}

}  // namespace
