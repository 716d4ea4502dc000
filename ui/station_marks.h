// How the decode list shows what a row means to the operator: a column of two symbols left of
// each line (what the message is, then how its sender stands in the log) and the row's colours. The
// symbols carry the meaning on their own, so the marks read without colour too.
#pragma once

#include <QColor>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "qso/worked_before.h"

namespace ui {

// Two symbols, "▶★": "▶" a call to me, "◆" a CQ, else a blank; then "★" not in the log, "○" in
// the log on another band, "✓" in the log on this band, "●" in the log while the band in use is
// not known, a blank for no sender.
std::string mark_symbols(const qso::RowMarks& marks);

struct MarkColours {
    std::optional<QColor> background;  // calls to me and CQs
    std::optional<QColor> foreground;  // stations in the log
    bool operator==(const MarkColours&) const = default;
};
MarkColours mark_colours(const qso::RowMarks& marks);
// Our own transmissions' rows: a colour none of the marks uses.
MarkColours own_transmission_colours();

// The legend under the list, rich text with each mark's symbol in its colours; and the same
// as plain lines for the list's tooltip. lang is "ja" or "en".
QString mark_legend(const std::string& lang);
QString mark_legend_lines(const std::string& lang);

// The alert played when a station calls me: a short two-note chime at a modest level, mono
// SAMPLE_RATE, with fades so that it does not click.
std::vector<float> alert_tone_samples();

}  // namespace ui
