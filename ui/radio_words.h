// The operator's words for what a radio family reports: its problems (rig/problem.h) and its own
// reasons, in the interface language. The one place where a radio's failure becomes text.
#pragma once

#include <QString>
#include <string>
#include <string_view>

#include "rig/problem.h"

namespace ui {

// The text of `problem` as `family` reported it, in `lang` ("ja" or "en"): a cut-short search or
// a radio that did not answer reads in the family's terms, and Hamlib's reason follows its
// "could not reach" text; `reason` is the refused text of baud_not_number. Problem::none is the
// connected text.
QString problem_text(std::string_view lang, rig::RadioFamily family, rig::Problem problem,
                     const std::string& reason = {});

// `message` followed by the family's own reason, named by where it came from:
// "PTT ON failed (Hamlib: Command rejected by the rig)". Just `message` without a reason.
QString with_reason(const QString& message, rig::RadioFamily family, const std::string& reason);

// What a connected radio that stopped answering is, in `lang`: "rigctld at localhost:4532 does
// not answer." for a radio shared through the daemon (`daemon`, `where` its host:port), "The radio
// on /dev/ttyUSB0 does not answer. ..." for one on a port (`where`); the general text without one.
QString not_answering_text(std::string_view lang, bool daemon, const std::string& where);

// The name the operator knows a family's own reasons by: "CI-V", "CAT" or "Hamlib".
QString reason_source(rig::RadioFamily family);

}  // namespace ui
