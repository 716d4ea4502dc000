#include "ui/callsign_entry.h"

namespace ui {

QString clean_callsign(const QString& typed) {
    const QString folded = typed.normalized(QString::NormalizationForm_KC);
    QString kept;
    kept.reserve(folded.size());
    for (const QChar c : folded) {
        const QChar::Category category = c.category();
        // Surrogates pass: they are halves of characters outside the basic plane, not controls.
        if (category == QChar::Other_Control || category == QChar::Other_Format) continue;
        kept.append(c);
    }
    return kept.trimmed().toUpper();
}

}  // namespace ui
