#include "ui/spectrum_widget.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cstring>

namespace ui {
namespace {

constexpr int BINS = modem::SPECTRUM_BINS;
constexpr int INSET = 8;  // px between the widget's edge and the panel
constexpr double TOP_HZ = modem::SPECTRUM_TOP_HZ;
constexpr double PASS_LOW = 300.0 / TOP_HZ;  // where TBSK signals are expected
constexpr double PASS_HIGH = 2700.0 / TOP_HZ;

const QColor BACKGROUND(0x10, 0x16, 0x1c);
const QColor PASS_BAND(123, 16, 32, 28);

QImage empty_history() {
    QImage image(BINS, WATERFALL_ROWS, QImage::Format_RGB32);
    image.fill(BACKGROUND);
    return image;
}

}  // namespace

SpectrumGeometry spectrum_geometry(QSize widget_size) {
    const QRect panel = QRect(QPoint(0, 0), widget_size).adjusted(INSET, INSET, -INSET, -INSET);
    const int graph_height = std::max(25, (panel.height() - 18) / 2);
    const QRectF graph(panel.left(), panel.top(), panel.width(), graph_height);
    // The waterfall ends 16 px above the panel's last row, which leaves room for the labels.
    const double waterfall_height = std::max(1.0, panel.bottom() - graph.bottom() - 19);
    const QRectF waterfall(panel.left(), graph.bottom() + 3, panel.width(), waterfall_height);
    return {panel, graph, waterfall};
}

double display_floor_db(int sensitivity) {
    return -35.0 - 0.65 * sensitivity;
}

double display_fraction(double db, int sensitivity) {
    const double floor = display_floor_db(sensitivity);
    const double v = (db - floor) / (0.0 - floor);
    if (!(v > 0.0)) return 0.0;  // also a NaN from a broken input: drawn at the floor
    return std::min(v, 1.0);
}

QRgb waterfall_colour(double fraction) {
    return qRgb(static_cast<int>(15 + 220 * fraction), static_cast<int>(28 + 180 * fraction),
                static_cast<int>(38 + 78 * fraction));
}

SpectrumWidget::SpectrumWidget(QWidget* parent)
    : QWidget(parent),
      history(empty_history()),
      _label_font(QStringLiteral("Consolas"), 9),
      _grid_pen(QColor(0x34, 0x42, 0x4c), 1.0),
      _trace_pen(QColor(0x8d, 0xe4, 0xc9), 1.4),
      _label_pen(QColor(0xcb, 0xd5, 0xdc)),
      _notice_pen(QColor(0xd6, 0xc1, 0xc7)) {
    setMinimumHeight(SPECTRUM_WIDGET_MIN_HEIGHT);
    // Where Consolas is missing, another fixed-width face keeps the numbers the same width.
    _label_font.setStyleHint(QFont::TypeWriter);
    _label_ascent = QFontMetricsF(_label_font).ascent();
    for (int i = 0; i < static_cast<int>(_labels.size()); ++i) {
        _labels[i].setText(QString::number(i * 500));
        _labels[i].setTextFormat(Qt::PlainText);
        _labels[i].prepare(QTransform(), _label_font);
    }
    _notice_text.setTextFormat(Qt::PlainText);  // a notice may quote text from the air
    _notice_text.setPerformanceHint(QStaticText::AggressiveCaching);
}

void SpectrumWidget::clear() {
    spectrum.reset();
    history.fill(BACKGROUND);
    update();
}

void SpectrumWidget::set_samples(const SpectrumDb& spectrum_db) {
    spectrum = spectrum_db;
    if (history.size() != QSize(BINS, WATERFALL_ROWS) || history.format() != QImage::Format_RGB32)
        history = empty_history();
    // Move the waterfall up one row in place; the oldest row falls off the top.
    const qsizetype row_bytes = history.bytesPerLine();
    uchar* bits = history.bits();
    std::memmove(bits, bits + row_bytes, row_bytes * (WATERFALL_ROWS - 1));
    auto* newest = reinterpret_cast<QRgb*>(history.scanLine(WATERFALL_ROWS - 1));
    for (int i = 0; i < BINS; ++i)
        newest[i] = waterfall_colour(display_fraction(spectrum_db[i], sensitivity));
    notice.clear();
    update();
}

void SpectrumWidget::set_notice(const QString& text) {
    notice = text;
    update();
}

void SpectrumWidget::set_sensitivity(int sensitivity_) {
    sensitivity = std::clamp(sensitivity_, 0, 100);
    update();
}

void SpectrumWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const SpectrumGeometry g = spectrum_geometry(size());
    const QRect& r = g.panel;
    const QRectF& graph = g.graph;
    painter.fillRect(r, BACKGROUND);

    // Grid: a line every 500 Hz, and the top, middle and bottom of the scale.
    painter.setPen(_grid_pen);
    for (int i = 0; i <= 6; ++i) {
        const int x = static_cast<int>(r.left() + r.width() * i / 6.0);
        painter.drawLine(QPointF(x, graph.top()), QPointF(x, graph.bottom()));
    }
    for (int i = 0; i <= 2; ++i) {
        const int y = static_cast<int>(graph.top() + graph.height() * i / 2.0);
        painter.drawLine(QPointF(r.left(), y), QPointF(r.right(), y));
    }

    const double pass_left = r.left() + PASS_LOW * r.width();
    const double pass_right = r.left() + PASS_HIGH * r.width();
    painter.fillRect(QRectF(pass_left, graph.top(), pass_right - pass_left, graph.height()),
                     PASS_BAND);

    if (spectrum) {
        for (int i = 0; i < BINS; ++i) {
            _trace[i] = QPointF(
                r.left() + i * r.width() / double(BINS - 1),
                graph.bottom() - display_fraction((*spectrum)[i], sensitivity) * graph.height());
        }
        painter.setPen(_trace_pen);
        painter.drawPolyline(_trace.data(), BINS);
    }

    painter.drawImage(g.waterfall, history);

    // Each number sits about centred under its grid line; the end ones are kept inside the
    // panel, where the number would otherwise run off the widget.
    painter.setPen(_label_pen);
    painter.setFont(_label_font);
    const double label_top = r.bottom() - 4 - _label_ascent;
    for (int i = 0; i < static_cast<int>(_labels.size()); ++i) {
        const double width = _labels[i].size().width();
        const double line_x = static_cast<int>(r.left() + r.width() * (i * 500) / TOP_HZ);
        const double x = std::max<double>(r.left(), std::min(line_x - 15, r.right() + 1 - width));
        painter.drawStaticText(QPointF(x, label_top), _labels[i]);
    }

    if (!notice.isEmpty()) {
        if (_notice_text.text() != notice) _notice_text.setText(notice);
        painter.setPen(_notice_pen);
        painter.setFont(font());
        const double notice_top = r.top() + 18 - QFontMetricsF(font()).ascent();
        painter.drawStaticText(QPointF(r.left() + 10, notice_top), _notice_text);
    }
}

}  // namespace ui
