// The spectrum trace over 0 ... 3000 Hz with its grid and the 300 ... 2700 Hz pass band, and a
// waterfall of the last 70 spectra below it; a one-line notice may be written over the panel.
// The widget only paints what it is given: 256 dB values per spectrum (0 dB is full scale).
//
// Lifecycle: constructed empty -> set_samples() about 23 times a second while receiving (47
// while sending) -> clear() when a run ends. GUI thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPen>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QStaticText>
#include <QString>
#include <QWidget>
#include <array>
#include <optional>

#include "modem/signal_view.h"

namespace ui {

inline constexpr int WATERFALL_ROWS = 70;               // spectra kept, newest at the bottom
inline constexpr int SPECTRUM_WIDGET_MIN_HEIGHT = 166;  // px

using SpectrumDb = std::array<float, modem::SPECTRUM_BINS>;

// Where the parts of the panel lie in a widget of the given size.
struct SpectrumGeometry {
    QRect panel;       // the widget inset by 8 px; its right and bottom are the last pixels inside
    QRectF graph;      // the trace's area at the top of the panel; bottom() = top + height
    QRectF waterfall;  // the history image is scaled into this, 3 px below the graph
};
SpectrumGeometry spectrum_geometry(QSize widget_size);

// Bottom of the display scale in dB for a sensitivity of 0 ... 100: -35 dB ... -100 dB.
double display_floor_db(int sensitivity);
// Height of a dB value on the display scale: 0 at the floor and below, 1 at 0 dB and above.
double display_fraction(double db, int sensitivity);
// Waterfall colour of a display fraction 0 ... 1: #0f1c26 at the floor to #ebd074 at full scale.
QRgb waterfall_colour(double fraction);

class SpectrumWidget : public QWidget {
    Q_OBJECT
public:
    explicit SpectrumWidget(QWidget* parent = nullptr);

    void clear();                                  // no trace, empty waterfall; the notice stays
    void set_samples(const SpectrumDb& spectrum);  // trace it, add a waterfall row, drop the notice
    void set_notice(const QString& text);          // drawn over the panel until the next spectrum
    void set_sensitivity(int sensitivity);         // 0 ... 100: the trace at once, the waterfall
                                                   // from its next row on

    std::optional<SpectrumDb> spectrum;  // the last spectrum given; absent draws no trace
    QImage history;                      // 256 x 70 RGB32, one column per bin, newest row last
    int sensitivity = 50;                // 0 ... 100
    QString notice;                      // shown when not empty

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Everything painting needs is made here once, so that a repaint allocates nothing of its own.
    std::array<QPointF, modem::SPECTRUM_BINS> _trace;
    std::array<QStaticText, 7> _labels;  // 0, 500, ... 3000
    QStaticText _notice_text;
    QFont _label_font;
    double _label_ascent = 0.0;
    QPen _grid_pen;
    QPen _trace_pen;
    QPen _label_pen;
    QPen _notice_pen;
};

}  // namespace ui
