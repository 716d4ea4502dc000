// The sequence panel's rules that need no widgets: which step a contact needs next, what a
// message from the other station is as far as the steps go, and the free text as it goes out
// (the "DE" prefix, its size and its time on the air). The panel and the tests both call these.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "qso/qso.h"

namespace ui {

// Where a contact stands, as the step selection sees it.
struct ContactProgress {
    bool target = false;               // a station is selected
    bool report_sent = false;          // our report has gone out
    bool report_rcvd = false;          // theirs has come in
    bool they_reported_first = false;  // theirs came before ours: they answered our CQ
    bool qsl_rcvd = false;             // their QSL has come in
    bool operator==(const ContactProgress&) const = default;
};

// The step ("cq", "report", "qsl", "final") whose message the contact needs from us now: CQ
// without a station; FINAL once their QSL is in; our REPORT until it has gone out, and again
// while they keep sending theirs after answering our CQ (they have not heard ours); QSL once
// their report has answered ours.
std::string needed_step(const ContactProgress& progress);

// What a message from `session`'s station is: "report", "qsl" or "final" when it is that
// step addressed to the own call, "" for anything else (a CQ, free text, a message to another
// station, or no station selected).
std::string peer_step(const qso::QsoSession& session, std::string_view text);

// The text a step ("cq", "report", "qsl", "final") sends for `session`, with the free texts
// of the report and QSL steps as typed (no "[A]"/"[B]" markers: those are the preview's).
std::string step_text(const qso::QsoSession& session, std::string_view step,
                      std::string_view free_a, std::string_view free_b);

// The free text as sent: "<his> DE <my> <text>" with a station selected, "DE <my> <text>"
// without; the text alone with the prefix off or when it is empty after trimming.
std::string free_text_to_send(const qso::QsoSession& session, std::string_view text,
                              bool de_prefix);

// A transmitted text's size: its UTF-8 bytes and the burst's length on the air in seconds.
struct TxSize {
    std::size_t bytes = 0;
    double seconds = 0.0;
};
TxSize tx_size(std::string_view text);

}  // namespace ui
