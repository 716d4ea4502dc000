// The contact: message texts, previews, recognition of received texts and the state changes
// that decodes cause.
#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "modem/rx_text.h"
#include "qso/qso.h"

namespace {

using qso::DecodeRow;
using qso::QsoSession;
using std::chrono::hours;
using std::chrono::minutes;

// Some UTF-8 spellings that recognition has to treat like their ASCII counterparts.
const std::string IDEO_SPACE = "\u3000";  // ideographic space
const std::string FW_5 = "\uFF15";        // full-width 5
const std::string FW_1 = "\uFF11";        // full-width 1
const std::string FW_2 = "\uFF12";        // full-width 2
const std::string NBSP = "\u00A0";        // no-break space
const std::string MATH_7 = "\U0001D7D5";  // mathematical bold digit seven

// Every test time falls on one fixed day, 20000 days after the clock's epoch, so results can be
// compared exactly: at(11, 30) is 11:30 on that day, and at(9) marks the start of a contact made
// by working().
shell::UtcTime at(int hour, int minute = 0) {
    return shell::UtcTime{} + hours(24 * 20000) + hours(hour) + minutes(minute);
}

// Fields go in DecodeRow's order: time, audio frequency, S/N, sender, text. The defaults are 1200
// Hz, -3.0 dB and 10:00.
DecodeRow row(std::string call, std::string text, int af_hz = 1200, double snr_db = -3.0,
              shell::UtcTime when = at(10)) {
    return DecodeRow{when, af_hz, snr_db, std::move(call), std::move(text)};
}

// Builds a contact in progress by setting the target and receive S/N directly on a session started
// at 09:00. Later tests read a started_utc still at at(9) as proof that the contact was kept, not
// restarted.
QsoSession working(const std::string& his = "HISCALL", std::optional<double> snr = -7.5) {
    QsoSession s("NOCALL", at(9));
    s.his_call = his;
    s.current_rx_snr = snr;
    return s;
}

// ---------------------------------------------------------------------------------------------
// S/N text

TEST(SnrText, RoundsHalfToEvenWithSignAndTwoDigits) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::optional<double> snr;
        const char* text;
    };
    // Halves go to the even neighbour: 0.5 gives 0, 1.5 gives 2, 2.5 gives 2, 3.5 gives 4, -7.5
    // gives -8. The sign is always written, and below ten the value is padded to two digits.
    // Larger values are written in full with no cap. Absent, NaN and both infinities all give
    // "+00".
    const Case cases[] = {
        {std::nullopt, "+00"},
        {0.0, "+00"},
        {-0.0, "+00"},
        {0.4, "+00"},
        {-0.4, "+00"},
        {0.5, "+00"},
        {-0.5, "+00"},  // rounds to zero, and zero is written with "+"
        {0.51, "+01"},
        {1.5, "+02"},
        {2.5, "+02"},
        {3.5, "+04"},
        {-2.5, "-02"},
        {-7.5, "-08"},
        {5.0, "+05"},
        {-5.0, "-05"},
        {12.0, "+12"},
        {-12.49, "-12"},
        {99.5, "+100"},
        {-123.6, "-124"},
        {1e6 + 0.5, "+1000000"},
        {1e20, "+100000000000000000000"},
        {std::numeric_limits<double>::quiet_NaN(), "+00"},
        {inf, "+00"},
        {-inf, "+00"},
    };
    for (const auto& c : cases) {
        // The optional S/N is shown as text in the failure message, or as "absent" when it has no
        // value.
        EXPECT_EQ(QsoSession::_snr_text(c.snr), c.text)
            << (c.snr ? std::to_string(*c.snr) : "absent");
    }
}

TEST(SnrText, LargestValueIsWrittenInFull) {
    // The most negative double is about -1.797e308, which has 309 integer digits. With the sign
    // that makes 310 characters, starting "-179".
    const std::string text = QsoSession::_snr_text(-std::numeric_limits<double>::max());
    EXPECT_EQ(text.size(), 310u);  // sign and 309 digits
    EXPECT_EQ(text.substr(0, 4), "-179");
}

// ---------------------------------------------------------------------------------------------
// Message texts and previews

TEST(MessageTexts, EachStepWithAndWithoutFreeText) {
    QsoSession s = working();
    EXPECT_EQ(s.cq_text(), "CQ CQ DE NOCALL NOCALL K");
    // working()'s S/N of -7.5 rounds half to even to -8, which the report writes twice as "-08dB".
    EXPECT_EQ(s.report_text(), "R HISCALL DE NOCALL UR -08dB -08dB BK");
    EXPECT_EQ(s.report_text("  TNX  "), "R HISCALL DE NOCALL UR -08dB -08dB TNX BK");
    // A free text of nothing but white space, here including the ideographic space, adds nothing.
    // The report keeps a single blank before BK.
    EXPECT_EQ(s.report_text("\t" + IDEO_SPACE + " \n"), "R HISCALL DE NOCALL UR -08dB -08dB BK");
    EXPECT_EQ(s.qsl_text(), "RR HISCALL DE NOCALL QSL BK");
    EXPECT_EQ(s.qsl_text(" FB OM "), "RR HISCALL DE NOCALL QSL FB OM BK");
    EXPECT_EQ(s.final_text(), "RRR HISCALL DE NOCALL TU QSO 73");
    // Only the ends are trimmed, with CR LF and the ideographic space counted as white space. The
    // double blank inside stays.
    EXPECT_EQ(QsoSession::free_text(IDEO_SPACE + " hello  world\r\n"), "hello  world");
    EXPECT_EQ(QsoSession::free_text("   "), "");
}

TEST(MessageTexts, ReportWithoutSnrCarriesPlusZero) {
    // With no receive S/N the report falls back to the same "+00" that _snr_text gives for an
    // absent value.
    QsoSession s = working("HISCALL", std::nullopt);
    EXPECT_EQ(s.report_text(), "R HISCALL DE NOCALL UR +00dB +00dB BK");
}

TEST(MessageTexts, OwnCallAsConfiguredAndChangeable) {
    QsoSession s = working();
    // The own call is used as set, lower case and slash included, and changing it leaves the
    // target alone.
    s.my_call = "ja1abc/p";
    EXPECT_EQ(s.cq_text(), "CQ CQ DE ja1abc/p ja1abc/p K");
    EXPECT_EQ(s.final_text(), "RRR HISCALL DE ja1abc/p TU QSO 73");
    EXPECT_EQ(s.his_call, "HISCALL");
}

TEST(MessageTexts, FreeTextWithBrokenUtf8ComesOutValid) {
    // A stray byte is replaced, never passed on to the frame as invalid UTF-8.
    EXPECT_EQ(QsoSession::free_text(" a\xFF"
                                    "b "),
              "a\uFFFD"
              "b");
    // The explicit length of 5 keeps the NUL byte. NUL is valid UTF-8, so free_text keeps it and
    // only trims the blanks.
    EXPECT_EQ(QsoSession::free_text(std::string(" a\0b ", 5)), std::string("a\0b", 3));
}

TEST(Previews, FreshSessionShowsPlaceholders) {
    const QsoSession s("NOCALL");
    struct Case {
        const char* kind;
        const char* preview;
    };
    // Unknown values show as {HISCALL} and {S/N}. [A] and [B] mark where the report's and the
    // QSL's free texts would go.
    const Case cases[] = {
        {"cq", "CQ CQ DE NOCALL NOCALL K"},
        {"report", "R {HISCALL} DE NOCALL UR {S/N}dB {S/N}dB [A] BK"},
        {"qsl", "RR {HISCALL} DE NOCALL QSL [B] BK"},
        {"final", "RRR {HISCALL} DE NOCALL TU QSO 73"},
    };
    for (const auto& c : cases) EXPECT_EQ(s.sequence_preview(c.kind), c.preview) << c.kind;
}

TEST(Previews, WorkingSessionShowsValuesAndTrimmedFreeTexts) {
    const QsoSession s = working("HISCALL", 4.5);
    struct Case {
        const char* kind;
        const char* a;
        const char* b;
        const char* preview;
    };
    // The report takes only free text a and the QSL only b; the final ignores both. A text that is
    // non-empty after trimming replaces the marker. An S/N of 4.5 rounds to +04.
    const Case cases[] = {
        {"report", "", "", "R HISCALL DE NOCALL UR +04dB +04dB [A] BK"},
        {"report", "  TNX ", "x", "R HISCALL DE NOCALL UR +04dB +04dB TNX BK"},
        {"qsl", "x", "", "RR HISCALL DE NOCALL QSL [B] BK"},
        {"qsl", "", " 73 ", "RR HISCALL DE NOCALL QSL 73 BK"},
        {"final", "x", "y", "RRR HISCALL DE NOCALL TU QSO 73"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(s.sequence_preview(c.kind, c.a, c.b), c.preview) << c.kind << " " << c.a;
    // The sent report leaves the marker out.
    EXPECT_EQ(s.report_text(), "R HISCALL DE NOCALL UR +04dB +04dB BK");
}

TEST(Previews, UnknownKindIsAnError) {
    const QsoSession s("NOCALL");
    // Kinds must match exactly, so upper case, an empty kind and a trailing blank are all
    // rejected. The error names the kind verbatim.
    for (const std::string& kind : std::initializer_list<std::string>{"free", "CQ", "", "cq "}) {
        try {
            (void)s.sequence_preview(kind);
            // This is reached only when no exception was thrown.
            ADD_FAILURE() << "no error for kind '" << kind << "'";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), "Unknown QSO sequence: " + kind);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Recognition rules

TEST(ReportRule, FindsTheFirstValidReport) {
    struct Case {
        std::string text;
        std::optional<int> report;
    };
    // From these cases: "UR" must stand as its own word, be followed by white space, then an
    // optional sign and one or two digits of any width. After that only the end, white space or
    // "dB" may follow. A failed match does not stop the search, so "UR 123 UR 45" gives 45. A NUL
    // inside the pattern breaks it, but a leading NUL does not.
    const Case cases[] = {
        {"UR 5", 5},
        {"ur -3 db", -3},
        {"UR -0", 0},
        {"UR +05dB +05dB", 5},
        {"R HISCALL DE NOCALL UR -12dB -12dB BK", -12},
        {"UR 7 DB", 7},
        {"Ur\t9", 9},
        {"UR 5 dBm", 5},  // the report ends at the blank, "dBm" is just more text
        {"UR99", std::nullopt},
        {"YOUR 5", std::nullopt},
        {"_UR 5", std::nullopt},
        {"UR 123", std::nullopt},
        {"UR 5dBm", std::nullopt},
        {"UR 5x", std::nullopt},
        {"UR +-5", std::nullopt},
        {"UR", std::nullopt},
        {"", std::nullopt},
        {"UR 123 UR 45", 45},
        {"(UR 8)", 8},
        {"UR" + IDEO_SPACE + FW_5, 5},
        {"UR " + FW_1 + FW_2 + "dB", 12},
        {"UR" + NBSP + "-" + MATH_7, -7},
        {"UR " + FW_1 + FW_2 + FW_5, std::nullopt},
        {"UR 5" + FW_1, 51},           // digits of any width make one number
        {"\u00C9UR 5", std::nullopt},  // so is an accented letter
        {"UR 5\u00E9", std::nullopt},
        {"UR 5" + IDEO_SPACE + "dB", 5},
        {std::string("UR\0 5", 5), std::nullopt},
        {std::string("\0UR 5", 5), 5},
        {"\xFFUR 5\xFF", 5},  // a broken byte is not a word character
        {"UR \xEF\xBC 5", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(qso::find_report(c.text), c.report) << c.text;
}

TEST(ReportRule, CaptureKeepsOldReportWhenNoneFound) {
    QsoSession s = working();
    // A found report is stored with a sign and two digits. Text with no valid report leaves the
    // stored value untouched, and -0 is stored as "+00".
    s._capture_report("UR 5");
    EXPECT_EQ(s.report_rcvd, "+05");
    s._capture_report("UR 123");
    EXPECT_EQ(s.report_rcvd, "+05");
    s._capture_report("");
    EXPECT_EQ(s.report_rcvd, "+05");
    s._capture_report("ur -0 DB");
    EXPECT_EQ(s.report_rcvd, "+00");
}

TEST(CallRule, CallCharactersOnly) {
    struct Case {
        std::string text;
        bool call;
    };
    // is_call only checks the alphabet: ASCII letters, digits and "/", at least one character.
    // That is why "/" alone passes.
    const Case cases[] = {
        {"JA1ABC", true},
        {"ja1abc/p", true},
        {"/", true},
        {"", false},
        {"JA1 ABC", false},
        {"JA1-ABC", false},
        {"JA" + FW_1 + "ABC", false},  // call digits are ASCII
        {"\u212A1ABC", false},         // a Kelvin sign is not the letter K
        {std::string("JA1\0", 4), false},
    };
    for (const auto& c : cases) EXPECT_EQ(qso::is_call(c.text), c.call) << c.text;
}

// What may be reported to PSK Reporter or marked for a listener: the shape of a real call, not
// every run of call characters a decode or a datagram can hold.
TEST(CallRule, StationCallShape) {
    struct Case {
        std::string text;
        bool station;
    };
    // From these cases: three to twelve characters, split at "/" into at most three non-empty
    // parts. At least one part must hold both a letter and a digit. The 403-character run is
    // rejected on length alone.
    const Case cases[] = {
        {"JA1ABC", true},
        {"ja1abc", true},
        {"K1A", true},             // three characters: the shortest
        {"JA1ABC/P", true},        // portable suffix
        {"JA1ABC/1", true},        // call area suffix
        {"KH6/JA1ABC", true},      // prefix
        {"KH6/JA1ABC/P", true},    // both
        {"4U1UN", true},           // a digit first
        {"JA1ABCDEFGHI", true},    // twelve
        {"JA1ABCDEFGHIJ", false},  // thirteen
        {"5", false},
        {"Q", false},
        {"DE", false},
        {"0000", false},    // no letter
        {"NOCALL", false},  // no digit
        {"ABC/1", false},   // letters and digits, but in no one part
        {"////A", false},
        {"/JA1ABC", false},  // empty part
        {"JA1ABC/", false},
        {"JA1//ABC", false},
        {"K/JA1ABC/P/M", false},  // three designators
        {"JA1 ABC", false},
        {"JA1-ABC", false},
        {"JA" + FW_1 + "ABC", false},  // a full-width digit
        {std::string("JA1\0AB", 6), false},
        {std::string(402, 'A') + "1", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(qso::is_station_call(c.text), c.station) << c.text;
}

TEST(CqRule, CallerOfACq) {
    struct Case {
        std::string text;
        std::optional<std::string> caller;
    };
    // The text must open, after white space, with one or more CQ words and then DE. The caller
    // comes back in upper case without a trailing slash. A broken byte ends the call, so
    // "HIS\xFFCALL" gives "HIS".
    const Case cases[] = {
        {"CQ CQ DE NOCALL NOCALL K", "NOCALL"},
        {"CQ CQ DE n0call K", "N0CALL"},
        {"cq de ja1abc/p k", "JA1ABC/P"},
        {"  CQ DE HISCALL", "HISCALL"},
        {"CQ DE HISCALL/ K", "HISCALL"},
        {"CQ\tCQ\nCQ DE HISCALL", "HISCALL"},
        {"CQ" + IDEO_SPACE + "CQ" + IDEO_SPACE + "DE" + IDEO_SPACE + "HISCALL", "HISCALL"},
        {"CQ DE HISCALL" + IDEO_SPACE + "K", "HISCALL"},
        {"CQ TEST DE HISCALL K", std::nullopt},
        {"RR CQ DE HISCALL", std::nullopt},
        {"CQCQ DE HISCALL", std::nullopt},
        {"CQ DE", std::nullopt},
        {"CQ DE /", std::nullopt},
        {"CQ DE HISCALL_2", std::nullopt},
        {"CQ DE HISCALL" + FW_1, std::nullopt},  // no word boundary before the full-width digit
        {"CQ DE HIS\xFF"
         "CALL",
         "HIS"},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(qso::cq_caller(c.text), c.caller) << c.text;
}

TEST(DeRule, CallAfterTheFirstDe) {
    struct Case {
        std::string text;
        std::optional<std::string> call;
    };
    // Only a whole-word DE counts, and the call after it is returned in upper case. A bare DE at
    // the end gives nothing.
    const Case cases[] = {
        {"NOCALL DE TEST1 TNX", "TEST1"},
        {"rr nocall de his/p qsl", "HIS/P"},
        {"CODE X DE HIS", "HIS"},  // "DE" inside a word does not count
        {"NOCALL" + IDEO_SPACE + "de" + IDEO_SPACE + "his", "HIS"},
        {"NOCALL DE", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(qso::call_after_de(c.text), c.call) << c.text;
}

// The decoder finds a burst's sender and the contact's rules read replies, reports and finals:
// they must split a text at the same characters, Unicode's white space and nothing else.
TEST(WhiteSpaceRule, EveryRuleSplitsAtTheSameCharacters) {
    struct Case {
        const char* name;
        std::string character;
        bool space;
    };
    // Each character is placed between the words of every rule's input. The rules must all find
    // their match when it is white space and all fail when it is not.
    const Case cases[] = {
        {"tab", "\t", true},
        {"vertical tab", "\v", true},
        {"next line U+0085", "\xC2\x85", true},
        {"no-break space", "\xC2\xA0", true},
        {"Ogham space mark", "\xE1\x9A\x80", true},
        {"em space", "\xE2\x80\x83", true},
        {"line separator", "\xE2\x80\xA8", true},
        {"ideographic space", IDEO_SPACE, true},
        {"file separator U+001C", "\x1C", false},
        {"Mongolian vowel separator U+180E", "\xE1\xA0\x8E", false},
        {"zero-width space", "\xE2\x80\x8B", false},
        {"byte order mark", "\xEF\xBB\xBF", false},
    };
    // working() supplies the own call NOCALL and the target HISCALL that is_final_from_peer needs.
    const QsoSession s = working();
    for (const auto& c : cases) {
        const std::string& w = c.character;
        const auto his = [&](bool found) {
            return found ? std::optional<std::string>("HISCALL") : std::nullopt;
        };
        // The modem's parsers and the contact's rules get the same inputs, so any difference in
        // what counts as a separator shows up as a pair of disagreeing checks.
        EXPECT_EQ(modem::cq_caller_of("CQ" + w + "DE" + w + "HISCALL"), his(c.space)) << c.name;
        EXPECT_EQ(qso::cq_caller("CQ" + w + "DE" + w + "HISCALL"), his(c.space)) << c.name;
        EXPECT_EQ(modem::call_after_de_of("NOCALL" + w + "DE" + w + "HISCALL"), his(c.space))
            << c.name;
        EXPECT_EQ(qso::call_after_de("NOCALL" + w + "DE" + w + "HISCALL"), his(c.space)) << c.name;
        EXPECT_EQ(qso::find_report("UR" + w + "-05"),
                  c.space ? std::optional<int>(-5) : std::nullopt)
            << c.name;
        EXPECT_EQ(s.is_final_from_peer("RRR NOCALL DE HISCALL TU QSO" + w + "73"), c.space)
            << c.name;
    }
}

TEST(FinalRule, FromThePeerOnly) {
    const QsoSession s = working();
    struct Case {
        std::string text;
        bool final_from_peer;
    };
    // After trimming, the whole text must be RRR, own call, DE, target, TU QSO 73, in any case.
    // Extra words, swapped calls, a different prefix or full-width digits all fail.
    const Case cases[] = {
        {"RRR NOCALL DE HISCALL TU QSO 73", true},
        {"  rrr nocall de hiscall tu qso 73 \n", true},
        {"RRR\tNOCALL  DE" + IDEO_SPACE + "HISCALL TU QSO 73" + IDEO_SPACE, true},
        {"RRR NOCALL DE HISCALL TU QSO 73 GL", false},
        {"X RRR NOCALL DE HISCALL TU QSO 73", false},
        {"RRR OTHER DE HISCALL TU QSO 73", false},
        {"RRR NOCALL DE OTHER TU QSO 73", false},
        {"RRR HISCALL DE NOCALL TU QSO 73", false},
        {"RRR NOCALL DE HISCALL TU QSO " + FW_1 + FW_2, false},
        {"RR NOCALL DE HISCALL TU QSO 73", false},
        {"RRRNOCALL DE HISCALL TU QSO 73", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(s.is_final_from_peer(c.text), c.final_from_peer) << c.text;

    // Without a target nothing is a final from the peer.
    const QsoSession idle("NOCALL");
    EXPECT_FALSE(idle.is_final_from_peer("RRR NOCALL DE HISCALL TU QSO 73"));
    // The own call as configured is compared ignoring case.
    QsoSession lower = working();
    lower.my_call = "nocall";
    EXPECT_TRUE(lower.is_final_from_peer("RRR NOCALL DE hiscall TU QSO 73"));
    // match_final needs no session. It returns the addressed call and the sender, both
    // upper-cased.
    const auto parts = qso::match_final("rrr a/b de c tu qso 73");
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(parts->first, "A/B");
    EXPECT_EQ(parts->second, "C");
}

TEST(ReplyRule, SenderOfMessagesToTheOwnCall) {
    const QsoSession s = working();
    struct Case {
        std::string text;
        std::optional<std::string> from;
    };
    // From these cases, the own call must stand at the start, after white space, or right after an
    // R, RR or RRR that itself starts a word. DE and a call must follow. If the first occurrence
    // fails, later ones are tried, so "XNOCALL DE A NOCALL DE B" gives B, while "NOCALL DE A
    // NOCALL DE B" stops at A.
    const Case cases[] = {
        {"RR NOCALL DE HISCALL QSL BK", "HISCALL"},
        {"NOCALL DE HISCALL", "HISCALL"},
        {"R NOCALL DE his/p UR -03dB -03dB BK", "HIS/P"},
        {"RRR NOCALL DE HISCALL TU QSO 73", "HISCALL"},
        {"RRRNOCALL DE HISCALL", "HISCALL"},  // the prefix may touch the call
        {"nocall de hiscall", "HISCALL"},
        {"TNX.NOCALL DE HISCALL", std::nullopt},  // "." stands before the call
        {"TNX NOCALL DE HISCALL", "HISCALL"},
        {"RRRRNOCALL DE HISCALL", std::nullopt},  // four R is no prefix
        {"XRNOCALL DE HISCALL", std::nullopt},
        {"XR NOCALL DE HISCALL", "HISCALL"},  // one blank before the call is enough
        {" rrNOCALL DE HISCALL", "HISCALL"},
        {"XNOCALL DE HISCALL", std::nullopt},
        {"CQ CQ DE HISCALL HISCALL K", std::nullopt},
        {"CQ CQ DE NOCALL NOCALL K", std::nullopt},
        {"NOCALLX DE HISCALL", std::nullopt},
        {"NOCALL DE HISCALL/ K", "HISCALL"},
        {"NOCALL DE", std::nullopt},
        {"NOCALL TEST DE HISCALL", std::nullopt},
        {"XNOCALL DE A NOCALL DE B", "B"},
        {"NOCALL DE A NOCALL DE B", "A"},
        {IDEO_SPACE + "RR" + IDEO_SPACE + "NOCALL" + IDEO_SPACE + "DE" + IDEO_SPACE + "HIS", "HIS"},
        {"\tNOCALL\nDE\tHIS", "HIS"},
        {"\xFFNOCALL DE HIS", std::nullopt},
        {std::string("\0NOCALL DE HIS", 14), std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(s.reply_call_to_me(c.text), c.from) << c.text;
}

TEST(ReplyRule, OwnCallIsTakenLiterally) {
    QsoSession s("JA1ABC/P");
    // The slash in the own call is matched as a character and case is ignored. "JA1ABC" alone is a
    // different call.
    EXPECT_EQ(s.reply_call_to_me("rr ja1abc/p de his bk"), "HIS");
    EXPECT_EQ(s.reply_call_to_me("RR JA1ABC DE HIS"), std::nullopt);
    // The dot is compared literally, so "ABC" does not match "A.C".
    s.my_call = "A.C";  // punctuation is no pattern
    EXPECT_EQ(s.reply_call_to_me("ABC DE HIS"), std::nullopt);
    EXPECT_EQ(s.reply_call_to_me("A.C DE HIS"), "HIS");
    // With an empty own call nothing is a reply, not even a text that starts with DE.
    s.my_call = "";
    EXPECT_EQ(s.reply_call_to_me("RR DE HIS"), std::nullopt);
    EXPECT_EQ(s.reply_call_to_me(" DE HIS"), std::nullopt);
}

TEST(Recognition, LongAndHostileTextsAreHandled) {
    const QsoSession s = working();
    // Runs of 200000 blanks check that long white space neither stops a match nor changes its
    // result.
    const std::string blanks(200000, ' ');
    EXPECT_EQ(s.reply_call_to_me(blanks + "NOCALL DE HIS"), "HIS");
    EXPECT_EQ(s.reply_call_to_me(blanks), std::nullopt);
    // Every "UR" inside the long run of U is part of one word, so no report is found.
    EXPECT_EQ(qso::find_report(std::string(100000, 'U') + "UR 5"), std::nullopt);
    EXPECT_EQ(qso::find_report(blanks + "UR" + blanks + "5"), 5);
    EXPECT_EQ(qso::cq_caller("CQ" + blanks + "DE" + blanks + "HIS"), "HIS");
    EXPECT_EQ(qso::call_after_de("DE " + std::string(200000, '/')), std::nullopt);
    EXPECT_TRUE(s.is_final_from_peer("RRR NOCALL DE HISCALL TU QSO 73" + blanks));

    std::string noise;
    // Because 37 and 256 share no factor, i * 37 + 11 mod 256 runs through every byte value, 16
    // times over 4096 steps. Only the absence of exceptions is checked here.
    for (int i = 0; i < 4096; ++i) noise += static_cast<char>((i * 37 + 11) % 256);
    EXPECT_NO_THROW((void)s.reply_call_to_me(noise));
    EXPECT_NO_THROW((void)qso::find_report(noise));
    EXPECT_NO_THROW((void)qso::cq_caller(noise));
    EXPECT_NO_THROW((void)s.is_final_from_peer(noise));
}

// ---------------------------------------------------------------------------------------------
// Decodes and the contact's state

TEST(Session, FreshValues) {
    // started_utc is compared with a reading floored to shell::Micros, so a truncated time is not
    // mistaken for one earlier than the construction.
    const auto before = std::chrono::system_clock::now();
    const QsoSession s("NOCALL");
    const auto after = std::chrono::system_clock::now();
    EXPECT_EQ(s.my_call, "NOCALL");
    EXPECT_EQ(s.his_call, "");
    EXPECT_EQ(s.af_hz, 1500);
    EXPECT_EQ(s.current_rx_snr, std::nullopt);
    EXPECT_EQ(s.report_sent, "");
    EXPECT_EQ(s.report_rcvd, "");
    EXPECT_FALSE(s.logged);
    EXPECT_GE(s.started_utc, std::chrono::floor<shell::Micros>(before));
    EXPECT_LE(s.started_utc, after);
}

TEST(Session, SelectingANewStationStartsANewContact) {
    QsoSession s = working("OLD");
    s.report_sent = "+03";
    s.report_rcvd = "-01";
    s.logged = true;
    // A row from another station restarts the contact. The target is taken upper-cased from
    // "new1", the frequency, S/N and start time come from the row, and both reports and the logged
    // flag are cleared.
    s.select_decode(row("new1", "CQ CQ DE NEW1 NEW1 K", 900, 6.2, at(11, 30)));
    EXPECT_EQ(s.his_call, "NEW1");
    EXPECT_EQ(s.af_hz, 900);
    EXPECT_EQ(s.current_rx_snr, 6.2);
    EXPECT_EQ(s.started_utc, at(11, 30));
    EXPECT_EQ(s.report_sent, "");
    EXPECT_EQ(s.report_rcvd, "");
    EXPECT_FALSE(s.logged);
}

TEST(Session, SelectingTheSameStationKeepsTheContact) {
    QsoSession s = working("HISCALL");
    s.report_sent = "+03";
    s.report_rcvd = "-01";
    // false means the contact was kept. Frequency and S/N still follow the row, and the received
    // report is read from its text ("UR +07dB" gives "+07"), while the start time and the sent
    // report stay.
    EXPECT_FALSE(s.select_decode(
        row("hiscall", "R NOCALL DE HISCALL UR +07dB +07dB BK", 1720, -9.0, at(12))));
    EXPECT_EQ(s.his_call, "HISCALL");
    EXPECT_EQ(s.af_hz, 1720);
    EXPECT_EQ(s.current_rx_snr, -9.0);
    EXPECT_EQ(s.started_utc, at(9));
    EXPECT_EQ(s.report_sent, "+03");
    EXPECT_EQ(s.report_rcvd, "+07");
    EXPECT_FALSE(s.logged);
}

// The same station again is a new contact once the last one is logged, or when it calls CQ
// anew: nothing of the old exchange may be sent in the new one.
TEST(Session, TheSameStationStartsANewContactAfterLoggingOrCallingCqAgain) {
    struct Case {
        const char* name;
        bool logged;
        std::string text;
        bool anew;
    };
    // Expected values follow from one rule. A restarted contact starts at the row's 12:00 with an
    // empty sent report, and takes +07 as received report only when its text holds one. A kept
    // contact keeps -01.
    const Case cases[] = {
        {"logged, then its report", true, "R NOCALL DE HISCALL UR +07 BK", true},
        {"logged, then its CQ", true, "CQ CQ DE HISCALL HISCALL K", true},
        {"not logged, its CQ again", false, "CQ CQ DE HISCALL HISCALL K", true},
        {"not logged, its final", false, "RRR NOCALL DE HISCALL TU QSO 73", false},
        {"not logged, a CQ it relays for another", false, "CQ DE OTHER K", false},
    };
    for (const Case& c : cases) {
        QsoSession s = working("HISCALL");
        s.report_sent = "+03";
        s.report_rcvd = "-01";
        s.logged = c.logged;
        EXPECT_EQ(s.select_decode(row("HISCALL", c.text, 1720, -9.0, at(12))), c.anew) << c.name;
        EXPECT_EQ(s.his_call, "HISCALL") << c.name;
        // The logged flag ends up cleared in every case, restarted or not.
        EXPECT_FALSE(s.logged) << c.name;
        EXPECT_EQ(s.started_utc, c.anew ? at(12) : at(9)) << c.name;
        EXPECT_EQ(s.report_sent, c.anew ? "" : "+03") << c.name;
        EXPECT_EQ(s.report_rcvd,
                  c.anew ? (c.text.find("UR") != std::string::npos ? "+07" : "") : "-01")
            << c.name;
    }
}

TEST(Session, SelectingFromIdleTakesTheRowsTimeAndReport) {
    QsoSession s("NOCALL", at(9));
    // From idle, a selected row sets the start time to its own 13:00 and the report "UR 5" is
    // stored as "+05".
    s.select_decode(row("HIS", "NOCALL DE HIS UR 5", 1000, 1.0, at(13)));
    EXPECT_EQ(s.started_utc, at(13));
    EXPECT_EQ(s.report_rcvd, "+05");
    EXPECT_EQ(s.his_call, "HIS");
}

// A row whose sender could not be told ("--", or anything that is not a call) has nobody to
// address: selecting it keeps the contact as it was, idle or not.
TEST(Session, SelectingARowWithoutASenderChangesNothing) {
    // "--", an empty string and a text with a blank are all not calls. The comparison covers the
    // whole session through operator==.
    for (const char* call : {"--", "", "JA1 ZZZ"}) {
        QsoSession idle("JA1ZZZ", at(9));
        const QsoSession idle_before = idle;
        idle.select_decode(row(call, "JA1ZZZ DE JA2BBB 599", 1000, 1.0, at(13)));
        EXPECT_EQ(idle, idle_before) << '"' << call << '"';
        QsoSession busy = working("HISCALL");
        const QsoSession busy_before = busy;
        busy.select_decode(row(call, "UR -03", 1000, 1.0, at(13)));
        EXPECT_EQ(busy, busy_before) << '"' << call << '"';
    }
}

TEST(Session, ObservingChangesOnlyTheTargetsData) {
    struct Case {
        const char* name;
        std::string target;
        DecodeRow row;
        bool changes;
    };
    // Only a row whose sender equals the target, ignoring case, changes anything. Even then it
    // touches only frequency, S/N and received report, never the target or the start time.
    const Case cases[] = {
        {"target, any case", "HISCALL", row("hisCall", "NOCALL DE HISCALL UR -2", 800, 3.0), true},
        {"other station", "HISCALL", row("OTHER", "NOCALL DE OTHER UR -2", 800, 3.0), false},
        {"no target", "", row("HISCALL", "NOCALL DE HISCALL UR -2", 800, 3.0), false},
        {"unknown sender", "HISCALL", row("--", "UR -2", 800, 3.0), false},
    };
    for (const auto& c : cases) {
        QsoSession s = working(c.target, -7.5);
        s.af_hz = 1500;
        s.report_rcvd = "+09";
        const QsoSession before = s;
        s.observe_decode(c.row);
        if (c.changes) {
            EXPECT_EQ(s.af_hz, 800) << c.name;
            EXPECT_EQ(s.current_rx_snr, 3.0) << c.name;
            EXPECT_EQ(s.report_rcvd, "-02") << c.name;
        } else {
            EXPECT_TRUE(s == before) << c.name;
        }
        EXPECT_EQ(s.his_call, c.target) << c.name;
        EXPECT_EQ(s.started_utc, at(9)) << c.name;
    }
}

TEST(Session, ObservingTargetWithoutReportKeepsReceivedReport) {
    QsoSession s = working();
    s.report_rcvd = "+04";
    // The QSL text holds no report, so the stored "+04" stays while the frequency still follows
    // the row.
    s.observe_decode(row("HISCALL", "RR NOCALL DE HISCALL QSL BK", 1600, -1.0));
    EXPECT_EQ(s.report_rcvd, "+04");
    EXPECT_EQ(s.af_hz, 1600);
}

TEST(Session, AFullContactFromCqToFinal) {
    // One contact traced through: the reply is recognised, selected, answered with a report and
    // followed by an observed QSL. report_sent is set by hand here. The start time is the reply's
    // 08:01, not the session's 08:00, and the frequency is the last observed row's 1410.
    QsoSession s("NOCALL", at(8));
    const auto reply = row("HISCALL", "NOCALL DE HISCALL UR +03dB +03dB BK", 1400, 2.6, at(8, 1));
    ASSERT_EQ(s.reply_call_to_me(reply.text), "HISCALL");
    s.select_decode(reply);
    EXPECT_EQ(s.report_text(), "R HISCALL DE NOCALL UR +03dB +03dB BK");
    s.report_sent = "+03";
    s.observe_decode(row("HISCALL", "RR NOCALL DE HISCALL QSL BK", 1410, 1.4, at(8, 2)));
    EXPECT_EQ(s.qsl_text(), "RR HISCALL DE NOCALL QSL BK");
    EXPECT_TRUE(s.is_final_from_peer("RRR NOCALL DE HISCALL TU QSO 73"));
    EXPECT_EQ(s.report_rcvd, "+03");
    EXPECT_EQ(s.af_hz, 1410);
    EXPECT_EQ(s.started_utc, at(8, 1));
}

}  // namespace
