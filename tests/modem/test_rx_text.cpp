// Text rules of the receiver: the sender of a frame and what plain bytes may be shown.
#include "modem/rx_decoder.h"
#include "modem/rx_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Copies each char of the view into a byte, so UTF-8 lead and continuation bytes become values
// from 128 to 255.
std::vector<std::uint8_t> bytes_of(std::string_view s) {
    return {s.begin(), s.end()};
}

// Each case pairs a text and a frame kind with the call expected back. With kind 2 the cases want
// the CQ form ahead of DE; with other kinds, the word after the first standalone DE that has white
// space after it.
TEST(RxSenderCall, FindsTheSenderByFrameType) {
    struct Case {
        const char* name;
        std::string text;
        // With 2, text without the CQ form before DE yields no call even when a DE and a call
        // follow.
        int kind;
        // Expected result in upper case, with any trailing slash dropped; "--" where no sender is
        // found.
        std::string call;
    };
    const Case cases[] = {
        {"cq, lower-case call", "CQ CQ DE n0call K", 2, "N0CALL"},
        {"cq, single CQ", "cq de ja1abc/p k", 2, "JA1ABC/P"},
        {"cq, trailing slash left out", "CQ DE HISCALL/ K", 2, "HISCALL"},
        {"cq, leading and ideographic space", "  CQ\u3000CQ DE JA1ABC", 2, "JA1ABC"},
        {"cq without the CQ form", "CQ TEST DE JA1ABC K", 2, "--"},
        {"cq, DE glued to a call", "CQ CQ DEJA1ABC K", 2, "--"},
        {"cq, call glued to a kana", "CQ DE JA1ABC\u3042 K", 2, "--"},
        {"cq type, text not a CQ", "JA1ABC DE JH2XYZ K", 2, "--"},
        {"text frame", "NOCALL DE TEST1 TNX", 1, "TEST1"},
        {"report frame", "R JA1ABC DE jh2xyz UR -05dB -05dB BK", 3, "JH2XYZ"},
        {"the first DE wins", "A DE B1 DE C2", 4, "B1"},
        {"DE inside a word is no keyword", "CODE DE JA1ABC", 1, "JA1ABC"},
        {"DE after a letter only", "XDE JA1ABC", 5, "--"},
        {"DE after punctuation", "73.DE JA1ABC", 5, "JA1ABC"},
        {"DE after a kana is inside a word", "\u3042DE JA1ABC", 1, "--"},
        {"DE after a full stop of Japanese", "\u3002DE JA1ABC", 1, "JA1ABC"},
        {"no white space after DE", "DE:JA1ABC", 1, "--"},
        {"no DE at all", "hello world", 1, "--"},
        {"invalid UTF-8 ends a call", "DE JA1\xff", 1, "JA1"},
        {"empty", "", 3, "--"},
    };
    // sender_call is reached through the class with no decoder built, so it must depend only on
    // its two arguments.
    for (const auto& c : cases)
        EXPECT_EQ(modem::BurstDecoder::sender_call(c.text, c.kind), c.call) << c.name;
}

// The cases bound what is accepted: at least four characters besides white space, at most 512
// bytes, well-formed UTF-8, and no control bytes except tab, CR and LF. Text beginning with "MRV1"
// is refused as well.
TEST(RxPlainText, AcceptsOnlyTextThatLooksLikeText) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        // nullopt where the bytes must be refused rather than shown.
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"four characters", bytes_of("abcd"), "abcd"},
        {"three characters", bytes_of("abc"), std::nullopt},
        {"three characters inside white space", bytes_of("  abc \n"), std::nullopt},
        {"kana count as characters", bytes_of("\u3053\u3093\u306b\u3061"),
         "\u3053\u3093\u306b\u3061"},
        {"tab and line breaks allowed", bytes_of("a\tb\r\nc d"), "a\tb\r\nc d"},
        {"NUL rejected", {'a', 'b', 0, 'c', 'd'}, std::nullopt},
        {"ESC rejected",
         bytes_of("ab\x1b"
                  "cd"),
         std::nullopt},
        {"invalid UTF-8", {'a', 'b', 'c', 0xff}, std::nullopt},
        {"overlong slash", {'a', 'b', 'c', 0xc0, 0xaf}, std::nullopt},
        {"surrogate", {'a', 'b', 'c', 0xed, 0xa0, 0x80}, std::nullopt},
        {"truncated sequence", {'a', 'b', 'c', 'd', 0xe3, 0x81}, std::nullopt},
        {"a damaged frame", bytes_of("MRV1 and more"), std::nullopt},
        {"empty", {}, std::nullopt},
        {"512 bytes", std::vector<std::uint8_t>(512, 'x'), std::string(512, 'x')},
        {"513 bytes", std::vector<std::uint8_t>(513, 'x'), std::nullopt},
    };
    // EXPECT_EQ on optionals fails both when one side is empty and the other is not, and when the
    // strings differ.
    for (const auto& c : cases) EXPECT_EQ(modem::accept_plain_text(c.bytes), c.text) << c.name;
}

}  // namespace

// Text from the air in a tab-separated line: nothing in it may end the field or the line, or
// reach a terminal as a control sequence; everything else passes as it stands.
TEST(RxTsvField, EscapesWhatWouldBreakTheLineOrTheTerminal) {
    // Tab, LF, CR and backslash get letter escapes. Other C0 bytes, DEL and the UTF-8 form of a C1
    // control become \x plus the code point's hex. A no-break space, a lone lead byte and Japanese
    // text pass unchanged.
    const struct {
        const char* name;
        std::string text;
        std::string field;
    } cases[] = {
        {"plain", "CQ DE JA1ABC K", "CQ DE JA1ABC K"},
        {"separators", "a\tb\nc\rd\\e", "a\\tb\\nc\\rd\\\\e"},
        {"escape sequence and DEL", "\x1b[2J\x7f", "\\x1b[2J\\x7f"},
        {"NUL inside", std::string("a\0b", 3), "a\\x00b"},
        {"C1 CSI in UTF-8",
         "x\xc2\x9b"
         "31m",
         "x\\x9b31m"},
        {"no-break space is no control",
         "a\xc2\xa0"
         "b",
         "a\xc2\xa0"
         "b"},
        {"lone lead byte at the end", "a\xc2", "a\xc2"},
        {"Japanese", "こんにちは", "こんにちは"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(modem::escape_tsv_field(c.text), c.field) << c.name;
}
