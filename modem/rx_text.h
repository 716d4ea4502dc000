// Text rules of the receiver: strict UTF-8, what counts as plain text worth showing, and who
// sent a frame. Kept in modem/ so that the decoder needs nothing from the QSO layer above it.
//
// Matching follows the contact rules: case-insensitive, Unicode white space, and word characters
// that are Unicode letters, digits and the underscore. Call signs are ASCII (A-Z, 0-9, "/").
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace modem {

// Unicode's white space (the White_Space property): tab to carriage return, space, U+0085,
// no-break space, the Ogham space mark, the typographic spaces, the line and paragraph
// separators and the ideographic space. The one rule for every text a station sends.
bool is_white_space(char32_t c);

// True for well-formed UTF-8: no overlong forms, surrogates, truncated sequences or values past
// U+10FFFF.
bool is_valid_utf8(std::span<const std::uint8_t> bytes);

// Plain bytes that arrived without a frame, as a text the operator may see; absent when they
// are empty, longer than 512 bytes, begin with "MRV1" (a damaged frame), are not UTF-8, have
// fewer than 4 characters once trimmed, or hold a control character other than tab, line
// feed and carriage return.
std::optional<std::string> accept_plain_text(std::span<const std::uint8_t> bytes);

// The caller of a CQ ("CQ CQ DE ja1abc K" -> "JA1ABC"), upper case; absent unless the text
// begins with one or more "CQ", then "DE" and a call.
std::optional<std::string> cq_caller_of(std::string_view text);

// The call after the first word "DE" followed by white space ("NOCALL DE TEST1 TNX" ->
// "TEST1"), upper case; absent when there is none.
std::optional<std::string> call_after_de_of(std::string_view text);

// One field of a tab-separated line: tab, line feed, carriage return and backslash as \t \n \r
// \\, every other control character (C0, DEL, and C1 in its two UTF-8 bytes) as \xHH with its
// code point, and the line and paragraph separators, which editors take as line breaks, as
// \u2028 and \u2029. Everything else is kept as it stands.
std::string escape_tsv_field(std::string_view text);

}  // namespace modem
