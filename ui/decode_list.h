// The decode list's rules, without widgets: the line format, repeat suppression, merging of
// plain text, the stage hold and the receive journal's line. The receive flow and the tests both
// call these. Times are monotonic seconds unless a name says UTC.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "modem/rx_decoder.h"
#include "qso/qso.h"

namespace ui {

inline constexpr std::size_t MAX_DECODE_ROWS = 300;
inline constexpr std::string_view RAW_PREFIX = "[TBSK RAW] ";  // listed plain text
inline constexpr double RAW_REPEAT_S = 5.0;     // same plain text again within this: dropped
inline constexpr double FRAME_REPEAT_S = 90.0;  // same frame again within this: dropped
inline constexpr double RAW_MERGE_S = 30.0;     // plain text continuing the last row within this
inline constexpr double DECODED_HOLD_S = 8.0;   // "decoded" stays this long in the status bar

// Text as one line of a list: every control character, the line and paragraph separators and
// the two characters a Qt text document takes as frame marks (U+FDD0, U+FDD1) become visible
// symbols (U+2400 pictures, U+FFFD for the rest), so that text from the air can neither break a
// row into several lines nor hide anything.
std::string visible_text(std::string_view text);

// "12:34:56 | 1500 Hz | S/N +06.3 dB | N0CALL       | CQ CQ DE N0CALL K". The S/N is "--" for
// listed plain text; a call longer than 12 characters is cut to 9 and "...".
std::string decode_line(const qso::DecodeRow& row);

// What identifies a message for repeat suppression.
struct MessageKey {
    std::string source;
    int seq = -1;
    int kind = 0;
    int af_hz = 0;
    std::string text;
    auto operator<=>(const MessageKey&) const = default;
};
using ReceivedIds = std::map<MessageKey, double>;  // key -> when it was last listed

MessageKey message_key(const modem::ReceivedFrame& frame);

// Forgets keys past their window (plain text 5 s, frames 90 s), then: false when the key is
// still known (a repeat, to be dropped), otherwise records it at now and gives true.
bool admit_message(ReceivedIds& ids, const MessageKey& key, double now);

// How a plain-text message entered the list.
enum class RawListing {
    appended,    // a new row at the end
    lengthened,  // merged into the last row, whose text it replaced
    merged,      // merged into the last row, which kept its longer text
};

// Lists plain text (row.text already begins with RAW_PREFIX) by merging it into the last row
// or appending it; the list keeps its last MAX_DECODE_ROWS rows. last_raw is when plain text
// was last listed.
RawListing list_plain_text(std::vector<qso::DecodeRow>& rows, const qso::DecodeRow& row, double now,
                           double last_raw);

// Appends a row and drops the oldest beyond MAX_DECODE_ROWS.
void append_row(std::vector<qso::DecodeRow>& rows, qso::DecodeRow row);

// Whether a decoder stage replaces the one shown: "decoded", "idle" and "error" always; the
// others not within DECODED_HOLD_S of the last "decoded" (last_decoded, 0 when never).
bool stage_visible(std::string_view stage, double now, double last_decoded);

// One line of the receive journal (no line end): UTC time, AF Hz, S/N with one decimal, call,
// kind, sequence, source and text, tab-separated. The row gives time, AF, call and text (a
// listed plain text without its RAW_PREFIX); the frame gives the rest.
std::string journal_line(const qso::DecodeRow& row, const modem::ReceivedFrame& frame);

}  // namespace ui
