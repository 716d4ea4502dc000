/*
 * Turns received decodes into list rows and journal lines. Text from the air is read as UTF-8 by a
 * tolerant decoder that turns each bad byte into U+FFFD, and visible_text swaps control characters
 * for visible symbols before anything is shown. admit_message drops repeats of a message within a
 * time window, list_plain_text grows the last raw row while partial plain text keeps arriving, and
 * append_row caps the list length. decode_line lays out a row for the list, and journal_line gives
 * a tab-separated record with a full UTC timestamp.
 */
#include "ui/decode_list.h"

#include "modem/rx_text.h"
#include "shell/number_text.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace ui {
namespace {

// printf into a std::string.
template <typename... Args>
std::string printf_string(const char* format, Args... args) {
    // The first call only measures the length. The second writes into the string, with room for
    // the terminating null that snprintf adds. A negative length, meaning a format error, gives an
    // empty result.
    const int length = std::snprintf(nullptr, 0, format, args...);
    std::string out(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    std::snprintf(out.data(), out.size() + 1, format, args...);
    return out;
}

// Appends code point cp as UTF-8.
void put_utf8(std::string& out, char32_t cp) {
    // One to four bytes, chosen by the range of the code point: U+00E9 takes the two-byte form and
    // is written as C3 A9.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The next code point of UTF-8 text at i, advancing i; an invalid sequence gives U+FFFD and
// skips one byte.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    int length = 0;
    char32_t cp = 0;
    char32_t least = 0;
    // The lead byte fixes the length and its payload bits. least is the smallest code point that
    // length may carry, so overlong forms are refused below.
    if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, least = 0x10000;
    } else {
        ++i;
        return 0xFFFD;
    }
    // A sequence cut short by the end of the text takes only its lead byte, and decoding goes on
    // from the next byte.
    if (i + static_cast<std::size_t>(length) > text.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k < length; ++k) {
        const unsigned char next = byte(i + static_cast<std::size_t>(k));
        if ((next & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (next & 0x3F);
    }
    // Overlong forms, values past U+10FFFF and surrogates all count as invalid. Each invalid
    // sequence consumes one byte, so the bytes after it are tried again as new lead bytes.
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += static_cast<std::size_t>(length);
    return cp;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Time of day is counted from the start of the UTC day; iso adds the date and a Z suffix, as in
// the journal.
std::string utc_clock(shell::UtcTime when, bool iso) {
    const auto days = std::chrono::floor<std::chrono::days>(when);
    const std::chrono::year_month_day date(days);
    const std::chrono::hh_mm_ss time(std::chrono::floor<std::chrono::seconds>(when - days));
    const int h = static_cast<int>(time.hours().count());
    const int m = static_cast<int>(time.minutes().count());
    const int s = static_cast<int>(time.seconds().count());
    if (!iso) return printf_string("%02d:%02d:%02d", h, m, s);
    return printf_string("%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                         static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), h,
                         m, s);
}

// Characters as the operator counts them: code points, not bytes.
std::size_t code_points(std::string_view text) {
    std::size_t count = 0;
    // Each invalid byte counts as one character, matching the U+FFFD that visible_text puts in its
    // place.
    for (std::size_t i = 0; i < text.size(); ++count) next_code_point(text, i);
    return count;
}

std::string first_code_points(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    // Stops at a whole code point, so the cut never splits a multi-byte character.
    for (std::size_t n = 0; n < count && i < text.size(); ++n) next_code_point(text, i);
    return std::string(text.substr(0, i));
}

}  // namespace

std::string visible_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char32_t cp = next_code_point(text, i);
        // Example: a line feed, 0x0A, becomes U+240A.
        if (cp < 0x20)
            put_utf8(out, 0x2400 + cp);  // the Control Pictures block: "␊" for a line feed
        else if (cp == 0x7F)
            put_utf8(out, 0x2421);  // "␡"
        else if ((cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || cp == 0xFDD0 ||
                 cp == 0xFDD1)
            put_utf8(out, 0xFFFD);  // no pictures exist for these; each still breaks a line
        else
            put_utf8(out, cp);
    }
    return out;
}

std::string decode_line(const qso::DecodeRow& row) {
    // Raw rows and the station's own rows show "--" in place of a signal-to-noise figure.
    const bool raw = starts_with(row.text, RAW_PREFIX);
    const std::string snr =
        raw || row.own ? std::string("--") : shell::fixed_text(row.snr_db, 1, true, 5);
    std::string call = row.own ? std::string("TX") : visible_text(row.call);
    // The call column is 12 characters wide: a longer call keeps 9 characters plus "...", which is
    // exactly 12, and a shorter one is padded with spaces, so a 6-character call gets 6 spaces.
    if (code_points(call) > 12) call = first_code_points(call, 9) + "...";
    const std::size_t width = code_points(call);
    if (width < 12) call.append(12 - width, ' ');
    return utc_clock(row.when, false) + printf_string(" | %4d Hz | S/N ", row.af_hz) + snr +
           " dB | " + call + " | " + visible_text(row.text);
}

MessageKey message_key(const modem::ReceivedFrame& frame) {
    return {frame.source, frame.seq, frame.kind, frame.af_hz, frame.text};
}

bool admit_message(ReceivedIds& ids, const MessageKey& key, double now) {
    // Expired entries are removed before the lookup, so a message repeated after its window has
    // passed is admitted again. Raw text and frames each have their own window.
    std::erase_if(ids, [now](const auto& entry) {
        const double window = entry.first.source == "raw" ? RAW_REPEAT_S : FRAME_REPEAT_S;
        return now - entry.second > window;
    });
    if (ids.contains(key)) return false;
    // Storing the time of admission starts the key's window again from now.
    ids[key] = now;
    return true;
}

void append_row(std::vector<qso::DecodeRow>& rows, qso::DecodeRow row) {
    rows.push_back(std::move(row));
    // Keeps only the newest MAX_DECODE_ROWS rows by dropping the oldest from the front.
    if (rows.size() > MAX_DECODE_ROWS)
        rows.erase(rows.begin(),
                   rows.begin() + static_cast<std::ptrdiff_t>(rows.size() - MAX_DECODE_ROWS));
}

RawListing list_plain_text(std::vector<qso::DecodeRow>& rows, const qso::DecodeRow& row, double now,
                           double last_raw) {
    // The station's own last row is never merged into.
    if (!rows.empty() && !rows.back().own) {
        qso::DecodeRow& last = rows.back();
        const bool continues = starts_with(last.text, row.text) || starts_with(row.text, last.text);
        const bool same = last.text == row.text;
        if (last.call == "--" && starts_with(last.text, RAW_PREFIX) && last.af_hz == row.af_hz &&
            now - last_raw < RAW_MERGE_S && continues && (!same || now - last_raw < RAW_REPEAT_S)) {
            // A shorter or equal text adds nothing, so the row is left as it is and merged is
            // reported.
            if (row.text.size() <= last.text.size()) return RawListing::merged;
            last.text = row.text;
            return RawListing::lengthened;
        }
    }
    append_row(rows, row);
    return RawListing::appended;
}

bool stage_visible(std::string_view stage, double now, double last_decoded) {
    if (stage == modem::STAGE_DECODED || stage == "idle" || stage == modem::STAGE_ERROR)
        return true;
    // Stages other than decoded, idle and error are held back for DECODED_HOLD_S after a decode; a
    // last_decoded of zero or less means no decode yet, so they are shown.
    return last_decoded <= 0.0 || now - last_decoded >= DECODED_HOLD_S;
}

std::string journal_line(const qso::DecodeRow& row, const modem::ReceivedFrame& frame) {
    std::string_view text = row.text;
    // Raw text is journalled without the prefix the list gives it; other fields are escaped so no
    // tab or line break can split the record.
    if (frame.source == "raw" && starts_with(text, RAW_PREFIX))
        text.remove_prefix(RAW_PREFIX.size());
    return utc_clock(row.when, true) + printf_string("\t%d\t", row.af_hz) +
           shell::fixed_text(frame.snr_db, 1) + "\t" + modem::escape_tsv_field(row.call) +
           printf_string("\t%d\t%d\t", frame.kind, frame.seq) +
           modem::escape_tsv_field(frame.source) + "\t" + modem::escape_tsv_field(text);
}

}  // namespace ui
