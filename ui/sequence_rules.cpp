/*
 * Rules behind the sequence panel that need no widgets. needed_step picks our next message from a
 * ContactProgress, and peer_step classifies a received text against the session's selected
 * station. step_text and free_text_to_send build the outgoing texts, and tx_size estimates a
 * text's air time from the modulator.
 */
#include "ui/sequence_rules.h"

#include <cctype>

#include "modem/frame.h"
#include "modem/tbsk_phy.h"
#include "modem/tone_profiles.h"

namespace ui {
namespace {

// The words of a text, upper case (ASCII letters only: the keywords are ASCII).
bool has_word(std::string_view text, std::string_view word) {
    // Scans word by word: skip a run of white space, measure the non-space run that follows, and
    // compare it only when its length equals the keyword's. Only the text side is upper-cased, so
    // `word` must already be upper case. Example: "tnx qsl 73" matches "QSL" at its second word.
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
        std::size_t end = at;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
        if (end - at == word.size()) {
            bool same = true;
            for (std::size_t i = 0; i < word.size() && same; ++i)
                same = std::toupper(static_cast<unsigned char>(text[at + i])) == word[i];
            if (same) return true;
        }
        at = end;
    }
    return false;
}

}  // namespace

// Example: a station is selected and both reports have passed with they_reported_first false,
// which gives "qsl". The same progress with they_reported_first true falls through to "report",
// because they answered our CQ and still lack ours.
std::string needed_step(const ContactProgress& progress) {
    if (!progress.target) return "cq";
    if (progress.qsl_rcvd) return "final";
    if (!progress.report_sent) return "report";
    if (progress.report_rcvd && !progress.they_reported_first) return "qsl";
    return "report";
}

std::string peer_step(const qso::QsoSession& session, std::string_view text) {
    if (session.his_call.empty()) return {};
    // A final from the peer is checked before the sender test, so it counts whatever
    // reply_call_to_me would say of the text.
    if (session.is_final_from_peer(text)) return "final";
    const auto sender = session.reply_call_to_me(text);
    if (!sender || *sender != session.his_call) return {};
    // QSL is tested before a report, so a text carrying both counts as "qsl".
    if (has_word(text, "QSL")) return "qsl";
    if (qso::find_report(text)) return "report";
    return {};
}

std::string step_text(const qso::QsoSession& session, std::string_view step,
                      std::string_view free_a, std::string_view free_b) {
    if (step == "cq") return session.cq_text();
    if (step == "report") return session.report_text(free_a);
    if (step == "qsl") return session.qsl_text(free_b);
    // Any other step name, "final" included, gives the final text.
    return session.final_text();
}

std::string free_text_to_send(const qso::QsoSession& session, std::string_view text,
                              bool de_prefix) {
    const std::string body = qso::QsoSession::free_text(text);
    // An empty body stays empty, so no bare "DE" line is ever built.
    if (!de_prefix || body.empty()) return body;
    std::string prefix;
    if (!session.his_call.empty()) prefix = session.his_call + " ";
    return prefix + "DE " + session.my_call + " " + body;
}

TxSize tx_size(std::string_view text) {
    // Built once, on the first call, and shared by every later call.
    static const modem::TbskModulator modulator(
        modem::TbskTone::createSin(modem::TX_POINTS, modem::TX_CYCLES));
    TxSize size;
    size.bytes = text.size();
    // Air time is the burst's sample count for the text plus the frame's fixed overhead bytes,
    // divided by the sample rate.
    size.seconds =
        static_cast<double>(modulator.burst_samples(modem::FRAME_OVERHEAD_BYTES + text.size())) /
        modem::SAMPLE_RATE;
    return size;
}

}  // namespace ui
