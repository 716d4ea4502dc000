// The own call sign as the operator types it, turned into the form the program stores and sends.
#pragma once

#include <QString>

namespace ui {

// Trimmed and upper-cased. Full-width letters and digits (as a Japanese input method types them)
// become their ASCII forms, since stations recognise calls by ASCII letters and digits only; and
// control and format characters, which cannot be seen in the entry field, are dropped. Empty
// when nothing visible remains.
QString clean_callsign(const QString& typed);

}  // namespace ui
