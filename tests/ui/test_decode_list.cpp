// The decode list's rules without widgets: the line format, repeat suppression, merging of plain
// text, the stage hold and the receive journal's line.
#include "ui/decode_list.h"

#include "tests/support/comma_locale.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono;

// Every row and journal line in these tests falls on one fixed day, so only the time of day
// varies; the journal cases expect that day in their ISO timestamps.
shell::UtcTime at(int h, int m, int s) {
    return shell::UtcTime(sys_days(year(2026) / 12 / 16) + hours(h) + minutes(m) + seconds(s));
}

// Sets only the fields the list and journal read; the default time 12:34:56 is the one every
// decode_line case expects unless it passes its own.
qso::DecodeRow row_of(int af, double snr, std::string call, std::string text,
                      shell::UtcTime when = at(12, 34, 56)) {
    qso::DecodeRow row;
    row.when = when;
    row.af_hz = af;
    row.snr_db = snr;
    row.call = std::move(call);
    row.text = std::move(text);
    return row;
}

// A row whose text starts with ui::RAW_PREFIX counts as plain text: decode_line then prints the
// S/N as "--" and shows the prefix as part of the message.
std::string raw(std::string text) {
    return std::string(ui::RAW_PREFIX) + text;
}

// The layout the cases fix: AF right-aligned to four columns, S/N signed with two integer digits
// and one decimal, call padded to 12 columns. A 13-character call is cut to 9 characters plus
// "..." so the column width stays 12.
TEST(DecodeLine, FormatsEveryField) {
    struct Case {
        const char* name;
        qso::DecodeRow row;
        std::string line;
    };
    const Case cases[] = {
        {"the example", row_of(1500, 6.3, "N0CALL", "CQ CQ DE N0CALL K"),
         "12:34:56 | 1500 Hz | S/N +06.3 dB | N0CALL       | CQ CQ DE N0CALL K"},
        {"negative S/N, narrow AF", row_of(800, -3.6, "JA1ABC", "X"),
         "12:34:56 |  800 Hz | S/N -03.6 dB | JA1ABC       | X"},
        {"top of the range", row_of(1500, 40.0, "A", "X"),
         "12:34:56 | 1500 Hz | S/N +40.0 dB | A            | X"},
        {"plain text shows no S/N", row_of(1600, 12.0, "--", raw("hello")),
         "12:34:56 | 1600 Hz | S/N -- dB | --           | [TBSK RAW] hello"},
        {"call of 12 kept", row_of(1500, 1.0, "ABCDEFGHIJKL", "X"),
         "12:34:56 | 1500 Hz | S/N +01.0 dB | ABCDEFGHIJKL | X"},
        {"call of 13 cut", row_of(1500, 1.0, "ABCDEFGHIJKLM", "X"),
         "12:34:56 | 1500 Hz | S/N +01.0 dB | ABCDEFGHI... | X"},
        {"midnight", row_of(1500, 0.0, "A", "X", at(0, 0, 0)),
         "00:00:00 | 1500 Hz | S/N +00.0 dB | A            | X"},
    };
    for (const Case& c : cases) EXPECT_EQ(ui::decode_line(c.row), c.line) << c.name;
}

TEST(DecodeLine, TextFromTheAirStaysOnOneVisibleLine) {
    struct Case {
        const char* name;
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"line feed and carriage return", "A\nB\rC", "A\u240aB\u240dC"},
        {"tab", "A\tB", "A\u2409B"},
        {"escape sequence", "\x1b[2J", "\u241b[2J"},
        {"delete", "A\x7f", "A\u2421"},
        {"C1 next line", "A\u0085B", "A\uFFFDB"},
        {"line and paragraph separators", "A\u2028B\u2029C", "A\uFFFDB\uFFFDC"},
        // A Qt text document opens and closes a frame at these, each a line of its own.
        {"frame marks", "A\uFDD0B\uFDD1C", "A\uFFFDB\uFFFDC"},
        {"neighbours of the frame marks kept", "\uFDCF\uFDD2", "\uFDCF\uFDD2"},
        {"invalid UTF-8", "A\xff\xfe", "A\uFFFD\uFFFD"},
        {"Japanese kept", "こんにちは", "こんにちは"},
        {"markup kept literally", "<b>x</b>", "<b>x</b>"},
    };
    for (const Case& c : cases) {
        const std::string line = ui::decode_line(row_of(1500, 1.0, "A", c.text));
        // The message is the text after the last " | ", which works because no case text itself
        // contains " | ".
        EXPECT_EQ(line.substr(line.rfind(" | ") + 3), c.shown) << c.name;
        // Checks the whole line, not just the message, for a raw carriage return or line feed.
        EXPECT_EQ(line.find_first_of("\n\r"), std::string::npos) << c.name;
    }
}

// Source, sequence number, kind, audio frequency and text are the fields the suppression and
// journal tests vary.
modem::ReceivedFrame frame_of(std::string source, int seq, int kind, int af, std::string text) {
    modem::ReceivedFrame frame;
    frame.source = std::move(source);
    frame.seq = seq;
    frame.kind = kind;
    frame.af_hz = af;
    frame.text = std::move(text);
    return frame;
}

// The steps share one ReceivedIds, so their order matters. A frame first listed at 100 s is
// refused at 103 and at 190, then listed at 190.5. That is 87.5 s after the refused repeat at 103,
// so refused repeats do not restart the 90-s window. Plain text follows the same rule with 5 s:
// listed at 190, refused at 195, listed at 195.5.
TEST(RepeatSuppression, FramesForNinetySecondsPlainTextForFive) {
    const auto cq = ui::message_key(frame_of("mrv1", 7, 2, 1500, "CQ CQ DE A A K"));
    const auto hello = ui::message_key(frame_of("raw", -1, 0, 1500, "hello"));
    struct Step {
        const char* name;
        ui::MessageKey key;
        double now;
        bool listed;
    };
    const Step steps[] = {
        {"first frame", cq, 100.0, true},
        {"same frame from the final decode", cq, 103.0, false},
        {"same frame at 90 s", cq, 190.0, false},
        {"first plain text", hello, 190.0, true},
        {"frame again after 90 s", cq, 190.5, true},
        {"plain text again at 5 s", hello, 195.0, false},
        {"plain text again after 5 s", hello, 195.5, true},
        {"other sequence number", ui::message_key(frame_of("mrv1", 8, 2, 1500, "CQ CQ DE A A K")),
         196.0, true},
        {"other audio frequency", ui::message_key(frame_of("mrv1", 7, 2, 1400, "CQ CQ DE A A K")),
         196.0, true},
    };
    ui::ReceivedIds ids;
    for (const Step& step : steps)
        EXPECT_EQ(ui::admit_message(ids, step.key, step.now), step.listed) << step.name;
}

// Trace: "hello" at 10 is appended. "hello world" at 20, same AF and within 30 s, replaces it.
// "hello" at 22 is shorter and merges into the longer row. The same text at 28 is 8 s after 20,
// past 5 s, so it is appended.
TEST(PlainTextMerge, ContinuationsMergeRepeatsAndOthersAppend) {
    struct Step {
        const char* name;
        qso::DecodeRow row;
        double now;
        ui::RawListing listing;
        std::vector<std::string> texts;  // the list afterwards
    };
    const auto plain = [](int af, std::string text) { return row_of(af, 3.0, "--", raw(text)); };
    // The last three steps show that a different AF, a text that does not continue the last, and a
    // gap of exactly 30 s (30 to 60) each start a new row.
    const Step steps[] = {
        {"first", plain(1500, "hello"), 10.0, ui::RawListing::appended, {raw("hello")}},
        {"longer within 30 s",
         plain(1500, "hello world"),
         20.0,
         ui::RawListing::lengthened,
         {raw("hello world")}},
        {"shorter keeps the longer",
         plain(1500, "hello"),
         22.0,
         ui::RawListing::merged,
         {raw("hello world")}},
        {"same text after 5 s",
         plain(1500, "hello world"),
         28.0,
         ui::RawListing::appended,
         {raw("hello world"), raw("hello world")}},
        {"other audio frequency",
         plain(1400, "hello world!"),
         29.0,
         ui::RawListing::appended,
         {raw("hello world"), raw("hello world"), raw("hello world!")}},
        {"not a continuation",
         plain(1400, "bye"),
         30.0,
         ui::RawListing::appended,
         {raw("hello world"), raw("hello world"), raw("hello world!"), raw("bye")}},
        {"30 s after the last plain text",
         plain(1400, "bye now"),
         60.0,
         ui::RawListing::appended,
         {raw("hello world"), raw("hello world"), raw("hello world!"), raw("bye"), raw("bye now")}},
    };
    std::vector<qso::DecodeRow> rows;
    // The previous step's time is passed in and updated after each call, whatever the listing was.
    // So the 30-s window runs from the last plain text seen, not from the last row changed.
    double last_raw = 0.0;
    for (const Step& step : steps) {
        EXPECT_EQ(ui::list_plain_text(rows, step.row, step.now, last_raw), step.listing)
            << step.name;
        last_raw = step.now;
        std::vector<std::string> texts;
        for (const auto& row : rows) texts.push_back(row.text);
        EXPECT_EQ(texts, step.texts) << step.name;
    }
    EXPECT_EQ(rows.front().when, at(12, 34, 56));  // merging keeps the row's own time
}

// The existing row lacks RAW_PREFIX, so it is a frame row; plain text with the same AF and words
// is still appended beside it. The last argument, 0.5, is the previous plain-text time.
TEST(PlainTextMerge, NeverIntoAFrameRow) {
    std::vector<qso::DecodeRow> rows{row_of(1500, 3.0, "JA1ABC", "hello")};
    EXPECT_EQ(ui::list_plain_text(rows, row_of(1500, 3.0, "--", raw("hello")), 1.0, 0.5),
              ui::RawListing::appended);
    EXPECT_EQ(rows.size(), 2u);
}

// With 301 appends the oldest row, "0", is dropped and "1" through "300" remain, so the list holds
// 300 rows.
TEST(DecodeRows, TheListKeepsItsLastThreeHundred) {
    std::vector<qso::DecodeRow> rows;
    for (int i = 0; i < 301; ++i) ui::append_row(rows, row_of(1500, 0.0, "A", std::to_string(i)));
    ASSERT_EQ(rows.size(), ui::MAX_DECODE_ROWS);
    EXPECT_EQ(rows.front().text, "1");
    EXPECT_EQ(rows.back().text, "300");
}

// Nothing was decoded before 100 s. Searching, candidate, rejected and listening stay hidden until
// 8 s later: 107.99 is still hidden, while 108.0 is shown. Error, idle and decoded show at once.
TEST(StageHold, DecodedStaysEightSecondsUnlessSomethingMatters) {
    struct Case {
        const char* stage;
        double now;
        bool shown;
    };
    const double decoded_at = 100.0;
    const Case cases[] = {
        {"searching", 107.9, false},  {"candidate", 104.0, false}, {"rejected", 100.1, false},
        {"listening", 107.99, false}, {"searching", 108.0, true},  {"error", 100.5, true},
        {"idle", 100.5, true},        {"decoded", 101.0, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ui::stage_visible(c.stage, c.now, decoded_at), c.shown)
            << c.stage << " at " << c.now;
    // With decoded_at at 0 and now at 3, searching is shown even though only 3 s have passed, so 0
    // counts as nothing decoded.
    EXPECT_TRUE(ui::stage_visible("searching", 3.0, 0.0));  // nothing decoded yet
}

// Tab-separated fields in order: ISO UTC time, AF, S/N to one decimal (-7.25 gives -7.2), call,
// kind, sequence, source and text. In the text, tab, CR, LF and backslash become \t, \r, \n and
// \\, and other control bytes become \xNN.
TEST(JournalLine, FieldsInOrderWithEveryControlCharacterEscaped) {
    modem::ReceivedFrame frame = frame_of("mrv1", 4660, 3, 1500, "");
    frame.snr_db = -7.25;
    const qso::DecodeRow row =
        row_of(1500, -7.25, "JA1ABC", "R A DE B\tUR -07\r\n\\ \x1b\x7f ok", at(14, 2, 3));
    EXPECT_EQ(ui::journal_line(row, frame),
              "2026-12-16T14:02:03Z\t1500\t-7.2\tJA1ABC\t3\t4660\tmrv1\t"
              "R A DE B\\tUR -07\\r\\n\\\\ \\x1b\\x7f ok");

    // For plain text the journal drops RAW_PREFIX from the message. It writes S/N 0.0 although the
    // row carries 5.0, so that field comes from the frame.
    const modem::ReceivedFrame plain = frame_of("raw", -1, 0, 1600, "hello world");
    EXPECT_EQ(ui::journal_line(row_of(1600, 5.0, "--", raw("hello world"), at(0, 0, 1)), plain),
              "2026-12-16T00:00:01Z\t1600\t0.0\t--\t0\t-1\traw\thello world");

    // Editors break lines at the Unicode separators too; the journal keeps one line per row.
    EXPECT_EQ(ui::journal_line(row_of(1600, 5.0, "--", raw("a\u2028b\u2029c\\u2028"), at(0, 0, 1)),
                               plain),
              "2026-12-16T00:00:01Z\t1600\t0.0\t--\t0\t-1\traw\ta\\u2028b\\u2029c\\\\u2028");
}

// Under a comma-decimal locale the list, the journal and the S/N texts still write a point:
// another program reading the journal, or the operator comparing lines, sees one format.
TEST(DecodeLine, NumbersKeepTheirPointUnderACommaDecimalLocale) {
    // The test is skipped when the comma-decimal locale cannot be set on this system.
    const testsupport::CommaDecimalLocale locale;
    if (!locale.skip_reason.empty()) GTEST_SKIP() << locale.skip_reason;
    EXPECT_EQ(ui::decode_line(row_of(1500, 6.3, "N0CALL", "CQ CQ DE N0CALL K")),
              "12:34:56 | 1500 Hz | S/N +06.3 dB | N0CALL       | CQ CQ DE N0CALL K");
    // -3.65 is written as -03.6, with a point and not a comma.
    EXPECT_EQ(ui::decode_line(row_of(800, -3.65, "JA1ABC", "X")),
              "12:34:56 |  800 Hz | S/N -03.6 dB | JA1ABC       | X");
    modem::ReceivedFrame frame = frame_of("mrv1", 1, 3, 1500, "");
    frame.snr_db = -4.0;
    EXPECT_EQ(ui::journal_line(row_of(1500, -4.0, "JA1ABC", "X", at(14, 2, 3)), frame),
              "2026-12-16T14:02:03Z\t1500\t-4.0\tJA1ABC\t3\t1\tmrv1\tX");
    // The QSO S/N text keeps whole decibels with two digits: -7.5 becomes "-08".
    EXPECT_EQ(qso::QsoSession::_snr_text(-7.5), "-08");
}

}  // namespace
