// The one contact being worked: its state, the texts of the four standard messages and the
// rules that read a received text (who sent it, whom it addresses, which report it carries).
//
// Texts in and out are UTF-8. Before a received text is matched, invalid UTF-8 sequences are
// read as U+FFFD (so they can never form part of a call or a keyword) and NUL bytes are kept
// as ordinary non-word characters; no input makes a recogniser throw.
//
// Matching is case-insensitive. White space, digits and word characters are Unicode: an
// ideographic space separates tokens, a full-width digit counts with its numeric value, and
// word characters are letters, digits and the underscore. Call signs themselves are ASCII
// (A-Z, 0-9, "/"), and every call handed out is upper case.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "shell/clock.h"

namespace qso {

// Pattern texts (PCRE syntax, to be compiled with Unicode properties; letter case is spelled out
// in the classes, so no case-insensitive option is needed). The functions below apply them.
inline constexpr std::string_view CALL = "[A-Za-z0-9/]+";
// Sign and one or two digits after "UR", optionally followed by "dB"; group 1 is the number.
inline constexpr std::string_view REPORT_RE =
    "(?<!\\w)[Uu][Rr]\\s+([+-]?\\d{1,2})(?:\\s*[Dd][Bb])?\\b";
// The whole text is a final message; group 1 is the addressee, group 2 the sender.
inline constexpr std::string_view FINAL_RE =
    "\\A\\s*[Rr]{3}\\s+([A-Za-z0-9/]+)\\s+[Dd][Ee]\\s+([A-Za-z0-9/]+)\\s+[Tt][Uu]\\s+"
    "[Qq][Ss][Oo]\\s+73\\s*\\z";
// A CQ call at the start of the text; group 1 is the caller.
inline constexpr std::string_view CQ_RE =
    "\\A\\s*[Cc][Qq](?:\\s+[Cc][Qq])*\\s+[Dd][Ee]\\s+([A-Za-z0-9/]+)\\b";

// The text is one call sign and nothing else (any letter case).
bool is_call(std::string_view text);
// The text has the shape of an amateur call sign, as a station would be reported or marked:
// 3..12 characters of ASCII letters, digits and "/", at most two "/" (a prefix and a suffix
// designator, "KH6/JA1ABC/P"), no part empty, and one part holding both a letter and a digit.
// Stricter than is_call, which takes any run of call characters the decoder found.
bool is_station_call(std::string_view text);
// ASCII letters upper-cased and every other byte as it was: calls are letters, digits and "/",
// so this is exact for them, and any other UTF-8 text passes unharmed.
std::string upper_ascii(std::string_view text);
// The caller of a CQ message ("CQ CQ DE JA1ABC K" -> "JA1ABC"), upper case; absent when the
// text is not a CQ of that form. A trailing "/" is not part of the call.
std::optional<std::string> cq_caller(std::string_view text);
// The call after the first "DE" that starts a word ("NOCALL DE TEST1 TNX" -> "TEST1"), upper
// case; absent when there is none.
std::optional<std::string> call_after_de(std::string_view text);
// The first signal report in the text ("UR -3 dB" -> -3), -99..99; absent when there is none.
std::optional<int> find_report(std::string_view text);
// Addressee and sender of a final message ("RRR A DE B TU QSO 73"), upper case; absent for
// anything else, including a final with more text around it.
std::optional<std::pair<std::string, std::string>> match_final(std::string_view text);

// One line of the decode list. Mutable: the receive workflow may lengthen `text`.
struct DecodeRow {
    shell::UtcTime when{};    // when the burst began (else when it was decoded)
    int af_hz = 0;            // audio frequency of the burst
    double snr_db = 0.0;      // estimated signal-to-noise ratio
    std::string call = "--";  // sender, upper case; "--" when no sender was found
    std::string text;         // decoded message text
    bool own = false;         // our own transmission, listed with what was heard
    bool operator==(const DecodeRow&) const = default;
};

// The current contact. One per main window, used from the GUI thread only; clearing the contact
// replaces the session with a new one. The fields are read and written by the workflows.
class QsoSession {
public:
    explicit QsoSession(std::string my_call);  // starts now
    QsoSession(std::string my_call, shell::UtcTime started_utc);

    // The S/N text of a value: sign always written, at least two digits, rounded half to even
    // ("+05", "-12", "+00", "-124"). Absent, NaN and infinite values give "+00".
    static std::string _snr_text(std::optional<double> snr_db);

    // Message texts: tokens joined by single spaces. Free texts are used with leading and
    // trailing white space removed; an empty one is left out.
    std::string cq_text() const;                                  // CQ CQ DE <my> <my> K
    std::string report_text(std::string_view free_a = {}) const;  // R <his> DE <my> UR ...
    std::string qsl_text(std::string_view free_b = {}) const;     // RR <his> DE <my> QSL ...
    std::string final_text() const;                               // RRR <his> DE <my> TU QSO 73
    static std::string free_text(std::string_view text);          // the text, trimmed

    // The text of one step ("cq", "report", "qsl", "final") as the sequence buttons show it:
    // "{HISCALL}" for no target, "{S/N}" for no S/N, "[A]"/"[B]" for an empty free text.
    // Throws std::invalid_argument("Unknown QSO sequence: <kind>") for any other kind.
    std::string sequence_preview(std::string_view kind, std::string_view free_a = {},
                                 std::string_view free_b = {}) const;

    // Makes the row's sender the target. A new contact starts at the row's time (reports
    // cleared, not logged) for another sender, for the same one once the contact is logged, and
    // for the same one calling CQ again; otherwise the contact keeps its start and reports. A
    // row without a call sign ("--") changes nothing. True when a new contact started.
    bool select_decode(const DecodeRow& row);
    // Refreshes frequency, S/N and received report from a row of the target; other rows, or
    // any row while there is no target, change nothing.
    void observe_decode(const DecodeRow& row);
    // Stores the first report found in the text in `report_rcvd`; no report keeps the old one.
    void _capture_report(std::string_view text);

    // The text is the target's final message to the own call. False without a target.
    bool is_final_from_peer(std::string_view text) const;
    // The sender (upper case) of a message addressed to the own call, such as
    // "RR <my> DE <his> QSL BK"; absent for anything else, including a CQ.
    std::optional<std::string> reply_call_to_me(std::string_view text) const;

    std::string my_call;                   // own call as configured; may be reassigned
    std::string his_call;                  // target, upper case; empty: no target
    int af_hz = 1500;                      // audio frequency of the target's last decode
    std::optional<double> current_rx_snr;  // S/N of the target's last decode, dB
    std::string report_sent;               // S/N text, or empty
    std::string report_rcvd;               // S/N text, or empty
    shell::UtcTime started_utc;            // start of the contact
    bool logged = false;                   // written to the log

    bool operator==(const QsoSession&) const = default;

private:
    std::string _report_tokens(std::string_view snr, std::string_view his,
                               std::string_view free_a) const;
    std::string _qsl_tokens(std::string_view his, std::string_view free_b) const;
    std::string _final_tokens(std::string_view his) const;
};

}  // namespace qso
