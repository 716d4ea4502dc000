/*
 * Turns a row's marks into the two-symbol column and the colours the decode list shows, builds the
 * legend from the same symbols and colours, and synthesizes the chime played when a station calls
 * me. The symbol and colour constants are shared by mark_symbols, mark_colours and both legends,
 * so changing one here changes the list and its legend together.
 */
#include "ui/station_marks.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "modem/tbsk_phy.h"
#include "ui/translations.h"

namespace ui {
namespace {

// Raw UTF-8 bytes: mark_symbols appends them to a std::string as they are, and the legends turn
// them into QString with fromUtf8.
constexpr const char* TO_ME = "\xE2\x96\xB6";       // ▶
constexpr const char* CQ = "\xE2\x97\x86";          // ◆
constexpr const char* NEVER = "\xE2\x98\x85";       // ★
constexpr const char* OTHER_BAND = "\xE2\x97\x8B";  // ○
constexpr const char* THIS_BAND = "\xE2\x9C\x93";   // ✓
constexpr const char* WORKED = "\xE2\x97\x8F";      // ●

// Light enough that black text on them stays readable; red and green also differ in lightness,
// and the symbols tell them apart where the hues do not.
const QColor TO_ME_BACKGROUND(0xff, 0xc8, 0xc8);
const QColor CQ_BACKGROUND(0xcf, 0xef, 0xd2);
const QColor OTHER_BAND_TEXT(0x1f, 0x4f, 0xa0);
const QColor THIS_BAND_TEXT(0x80, 0x80, 0x80);
const QColor OWN_TX_BACKGROUND(0xfb, 0xec, 0xb8);

// One legend entry; its words never part, so a narrow window wraps the legend between entries.
// Japanese has no spaces to keep apart and may break between any two characters, so those are
// joined too (U+2060 WORD JOINER, which shows nothing).
QString swatch(const char* symbol, const QString& text, const QString& style) {
    // A U+2060 goes before every character but the first, and each space becomes U+00A0; "CQ"
    // becomes C, joiner, Q.
    QString joined;
    for (const QChar c : text) {
        if (!joined.isEmpty()) joined += QChar(0x2060);
        joined += c == QLatin1Char(' ') ? QChar(0x00A0) : c;
    }
    // Only the joined text is HTML-escaped; symbol and style go in as they are. An empty style
    // gives an uncoloured span, as for the NEVER and WORKED entries.
    return QStringLiteral("<span style=\"%1\">&nbsp;%2&nbsp;</span>&nbsp;%3")
        .arg(style, QString::fromUtf8(symbol), joined.toHtmlEscaped());
}

}  // namespace

std::string mark_symbols(const qso::RowMarks& marks) {
    // A call to me wins over a CQ: a row that is both shows only TO_ME. The column is two
    // characters but not two bytes, as each symbol takes several UTF-8 bytes and a blank one.
    std::string column = marks.to_me ? TO_ME : marks.cq ? CQ : " ";
    switch (marks.worked) {
        case qso::Worked::never:
            column += NEVER;
            break;
        case qso::Worked::other_band:
            column += OTHER_BAND;
            break;
        case qso::Worked::this_band:
            column += THIS_BAND;
            break;
        case qso::Worked::band_unknown:
            column += WORKED;
            break;
        case qso::Worked::unknown:
            column += ' ';
            break;
    }
    return column;
}

MarkColours mark_colours(const qso::RowMarks& marks) {
    MarkColours colours;
    if (marks.to_me)
        colours.background = TO_ME_BACKGROUND;
    else if (marks.cq)
        colours.background = CQ_BACKGROUND;
    // At most one of these applies, since worked holds one value; never and band_unknown leave the
    // text colour alone and rely on their symbols.
    if (marks.worked == qso::Worked::other_band) colours.foreground = OTHER_BAND_TEXT;
    if (marks.worked == qso::Worked::this_band) colours.foreground = THIS_BAND_TEXT;
    return colours;
}

// Background only: the foreground stays unset, so the row's text keeps its default colour.
MarkColours own_transmission_colours() {
    return {OWN_TX_BACKGROUND, std::nullopt};
}

QString mark_legend(const std::string& lang) {
    // Three non-breaking spaces then one plain space: that plain space is the only place the
    // legend may wrap, since swatch joins each entry's own words.
    const QString gap = QStringLiteral("&nbsp;&nbsp;&nbsp; ");
    return swatch(TO_ME, ui::tr(lang, "mark_to_me"),
                  QStringLiteral("background:%1;").arg(TO_ME_BACKGROUND.name())) +
           gap +
           swatch(CQ, ui::tr(lang, "mark_cq"),
                  QStringLiteral("background:%1;").arg(CQ_BACKGROUND.name())) +
           gap + swatch(NEVER, ui::tr(lang, "mark_never"), QString()) + gap +
           swatch(OTHER_BAND, ui::tr(lang, "mark_other_band"),
                  QStringLiteral("color:%1;").arg(OTHER_BAND_TEXT.name())) +
           gap +
           swatch(THIS_BAND, ui::tr(lang, "mark_this_band"),
                  QStringLiteral("color:%1;").arg(THIS_BAND_TEXT.name())) +
           gap + swatch(WORKED, ui::tr(lang, "mark_band_unknown"), QString());
}

QString mark_legend_lines(const std::string& lang) {
    QStringList lines;
    for (const auto& [symbol, key] :
         {std::pair{TO_ME, "mark_to_me"}, std::pair{CQ, "mark_cq"}, std::pair{NEVER, "mark_never"},
          std::pair{OTHER_BAND, "mark_other_band"}, std::pair{THIS_BAND, "mark_this_band"},
          std::pair{WORKED, "mark_band_unknown"}})
        lines << QString::fromUtf8(symbol) + QStringLiteral("  ") + ui::tr(lang, key);
    return lines.join(QLatin1Char('\n'));
}

std::vector<float> alert_tone_samples() {
    constexpr double NOTE_S = 0.12;
    constexpr double AMPLITUDE = 0.25;
    constexpr double FADE_S = 0.01;
    const double notes_hz[] = {880.0, 1320.0};
    std::vector<float> tone;
    // At a SAMPLE_RATE of 48000 each note is 5760 samples and the whole chime 11520; reserving
    // that total keeps push_back from reallocating.
    const auto note_samples = static_cast<std::size_t>(NOTE_S * modem::SAMPLE_RATE);
    tone.reserve(note_samples * std::size(notes_hz));
    for (const double hz : notes_hz)
        for (std::size_t k = 0; k < note_samples; ++k) {
            const double t = static_cast<double>(k) / modem::SAMPLE_RATE;
            // A 10 ms linear ramp at each end of each note: the envelope is 0 at t = 0, 0.5 at 5
            // ms, 1 from 10 ms to 110 ms, and 0.5 again 5 ms before the end. t restarts at 0 for
            // the second note, so it too starts at phase zero.
            const double envelope = std::min({1.0, t / FADE_S, (NOTE_S - t) / FADE_S});
            tone.push_back(static_cast<float>(AMPLITUDE * envelope *
                                              std::sin(2.0 * std::numbers::pi * hz * t)));
        }
    return tone;
}

}  // namespace ui
