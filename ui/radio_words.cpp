/*
 * Turns what a radio family reports into the operator's text in the interface language.
 * problem_key picks the translation key for each problem, by family where the texts differ.
 * problem_text looks that key up through ui::tr and appends the reason to the two texts that take
 * one. not_answering_text words a silent radio by where it answered, and with_reason adds a
 * family's own reason to any message, named through reason_source.
 */
#include "ui/radio_words.h"

#include "ui/translations.h"

namespace ui {
namespace {

using rig::Problem;
using rig::RadioFamily;

// The translation key of each problem; the search's own texts differ by family.
const char* problem_key(RadioFamily family, Problem problem) {
    // Only Yaesu and Hamlib have texts of their own; every other family takes the last choice in
    // each case below.
    const bool yaesu = family == RadioFamily::yaesu;
    const bool hamlib = family == RadioFamily::hamlib;
    switch (problem) {
        case Problem::none:
            return yaesu ? "radio_yaesu_connected" : "radio_connected";
        case Problem::not_connected:
            return "radio_not_connected";
        case Problem::no_port:
            // A Yaesu radio's operator is told to check the CAT settings, as when none answered.
            return yaesu ? "radio_yaesu_no_reply" : "radio_no_port";
        case Problem::aborted:
            return yaesu    ? "radio_yaesu_aborted"
                   : hamlib ? "radio_hamlib_aborted"
                            : "radio_civ_aborted";
        case Problem::no_reply:
            return yaesu    ? "radio_yaesu_no_reply"
                   : hamlib ? "radio_hamlib_no_reply"
                            : "radio_civ_no_reply";
        case Problem::no_model:
            return hamlib ? "radio_hamlib_model" : "radio_select_radio";
        case Problem::address_not_hex:
            return "radio_address_not_hex";
        case Problem::address_range:
            return "radio_address_range";
        case Problem::ptt_method:
            return hamlib ? "radio_hamlib_ptt" : "radio_yaesu_ptt";
        case Problem::stopbits:
            return "radio_stopbits";
        case Problem::baud_not_number:
            return "radio_baud_number";
    }
    // Reached only by a value outside the listed problems, which then reads as not connected.
    return "radio_not_connected";
}

}  // namespace

QString problem_text(std::string_view lang, RadioFamily family, Problem problem,
                     const std::string& reason) {
    QString text = ui::tr(lang, problem_key(family, problem));
    // These two texts end in ": " and take what follows: Hamlib's reason, the refused speed.
    if (problem == Problem::baud_not_number ||
        (problem == Problem::no_reply && family == RadioFamily::hamlib))
        text += QString::fromStdString(reason);
    return text;
}

QString not_answering_text(std::string_view lang, bool daemon, const std::string& where) {
    const QString place = QString::fromStdString(where);
    // Without a place (empty, or "AUTO", which names none) the general text is used, so no
    // {address} or {port} placeholder is left in the message.
    if (where.empty() || where == "AUTO") return ui::tr(lang, "radio_not_answering");
    if (daemon)
        return ui::tr(lang, "radio_silent_daemon").replace(QStringLiteral("{address}"), place);
    return ui::tr(lang, "radio_silent_port").replace(QStringLiteral("{port}"), place);
}

QString reason_source(RadioFamily family) {
    switch (family) {
        case RadioFamily::icom:
            return QStringLiteral("CI-V");
        case RadioFamily::yaesu:
            return QStringLiteral("CAT");
        case RadioFamily::hamlib:
            return QStringLiteral("Hamlib");
    }
    return QStringLiteral("Hamlib");
}

QString with_reason(const QString& message, RadioFamily family, const std::string& reason) {
    // For example "PTT OFF failed" with RadioFamily::yaesu and the reason "timeout" gives "PTT OFF
    // failed (CAT: timeout)".
    if (reason.empty()) return message;
    return QStringLiteral("%1 (%2: %3)")
        .arg(message, reason_source(family), QString::fromStdString(reason));
}

}  // namespace ui
