#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <ostream>

#include "tests/support/qt_app.h"
#include "tests/support/qt_printers.h"
#include "ui/spectrum_widget.h"

namespace {

constexpr QRgb BACKGROUND = 0xff10161c;
constexpr QRgb FLOOR_COLOUR = 0xff0f1c26;
constexpr QRgb FULL_SCALE_COLOUR = 0xffebd074;

// The panel of a 690 x 166 widget: inset 8 px, graph rows 8 ... 73 with its bottom line at 74,
// waterfall rows 77 ... 140, labels below.
constexpr int WIDTH = 690;
constexpr int HEIGHT = 166;
constexpr int GRAPH_TOP = 8;
constexpr int GRAPH_BOTTOM = 74;
constexpr int WATERFALL_TOP = 77;
constexpr int WATERFALL_LAST = 140;
constexpr int PANEL_LEFT = 8;
constexpr int PANEL_RIGHT = 681;

ui::SpectrumDb flat(float db) {
    ui::SpectrumDb spectrum;
    spectrum.fill(db);
    return spectrum;
}

// x of display bin i, as the trace places it.
int bin_x(int i) {
    return static_cast<int>(PANEL_LEFT + i * (PANEL_RIGHT - PANEL_LEFT + 1) / 255.0);
}

QImage rendered(ui::SpectrumWidget& widget) {
    QImage image(widget.size(), QImage::Format_RGB32);
    image.fill(Qt::magenta);
    widget.render(&image);
    return image;
}

bool near(QRgb a, QRgb b, int tolerance) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance &&
           std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// Strongest green of the pixels of rows y0 ... y1 in column x: the trace is the only green thing.
int green_in_rows(const QImage& image, int x, int y0, int y1) {
    int green = 0;
    for (int y = y0; y <= y1; ++y) green = std::max(green, qGreen(image.pixel(x, y)));
    return green;
}
constexpr int TRACE_GREEN = 150;  // the trace is #8de4c9; the grid's green is 0x42

class SpectrumWidgetTest : public ::testing::Test {
protected:
    void SetUp() override { widget.resize(WIDTH, HEIGHT); }
    ui::SpectrumWidget widget;
};

TEST(SpectrumScale, FloorFractionAndColour) {
    EXPECT_DOUBLE_EQ(ui::display_floor_db(0), -35.0);
    EXPECT_DOUBLE_EQ(ui::display_floor_db(50), -67.5);
    EXPECT_DOUBLE_EQ(ui::display_floor_db(100), -100.0);

    const struct {
        double db;
        int sensitivity;
        double fraction;
    } cases[] = {
        {0.0, 50, 1.0},
        {6.0, 50, 1.0},
        {-120.0, 50, 0.0},
        {-67.5, 50, 0.0},
        {-33.75, 50, 0.5},
        {-50.0, 100, 0.5},
        {-50.0, 0, 0.0},
        {-35.0, 0, 0.0},
        {-17.5, 0, 0.5},
        {-75.0, 100, 0.25},
        {std::numeric_limits<double>::quiet_NaN(), 50, 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(ui::display_fraction(c.db, c.sensitivity), c.fraction)
            << c.db << " dB at sensitivity " << c.sensitivity;
    }

    EXPECT_EQ(ui::waterfall_colour(0.0), FLOOR_COLOUR);
    EXPECT_EQ(ui::waterfall_colour(1.0), FULL_SCALE_COLOUR);
    EXPECT_EQ(ui::waterfall_colour(0.5), qRgb(125, 118, 77));
    EXPECT_EQ(ui::waterfall_colour(0.999), qRgb(234, 207, 115)) << "cut, not rounded";
}

TEST(SpectrumGeometry, PanelGraphAndWaterfall) {
    const struct {
        QSize size;
        QRect panel;
        QRectF graph, waterfall;
    } cases[] = {
        // The minimum height: a 66-px graph and a 64-px waterfall 3 px below it.
        {{690, 166}, {8, 8, 674, 150}, {8, 8, 674, 66}, {8, 77, 674, 64}},
        {{690, 300}, {8, 8, 674, 284}, {8, 8, 674, 133}, {8, 144, 674, 131}},
        {{690, 167}, {8, 8, 674, 151}, {8, 8, 674, 66}, {8, 77, 674, 65}},
        // Too small for the rule: the graph keeps 25 px, the waterfall 1 px.
        {{300, 40}, {8, 8, 284, 24}, {8, 8, 284, 25}, {8, 36, 284, 1}},
    };
    for (const auto& c : cases) {
        const auto g = ui::spectrum_geometry(c.size);
        EXPECT_EQ(g.panel, c.panel) << c.size.width() << " x " << c.size.height();
        EXPECT_EQ(g.graph, c.graph) << c.size.width() << " x " << c.size.height();
        EXPECT_EQ(g.waterfall, c.waterfall) << c.size.width() << " x " << c.size.height();
    }
}

TEST_F(SpectrumWidgetTest, StartsEmptyAtTheMinimumHeight) {
    EXPECT_EQ(widget.minimumHeight(), 166);
    EXPECT_FALSE(widget.spectrum.has_value());
    EXPECT_EQ(widget.sensitivity, 50);
    EXPECT_TRUE(widget.notice.isEmpty());
    ASSERT_EQ(widget.history.size(), QSize(256, 70));
    EXPECT_EQ(widget.history.format(), QImage::Format_RGB32);
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 256; ++x) ASSERT_EQ(widget.history.pixel(x, y), BACKGROUND);
}

TEST_F(SpectrumWidgetTest, EmptyPanelShowsBackgroundGridAndPassBand) {
    const QImage image = rendered(widget);
    // Away from every line and outside the pass band (which spans x 75.4 ... 614.6).
    for (const auto& [x, y] : {std::pair{30, 20},
                               {650, 60},
                               {30, WATERFALL_TOP + 10},
                               {400, WATERFALL_LAST},
                               {PANEL_LEFT, HEIGHT - 9}})
        EXPECT_EQ(image.pixel(x, y), BACKGROUND) << x << ", " << y;
    // Inside the pass band: the burgundy tint over the background.
    for (const int x : {90, 300, 600})
        EXPECT_TRUE(near(image.pixel(x, 20), qRgb(28, 21, 28), 2))
            << x << ": " << QColor(image.pixel(x, 20)).name();
    // The waterfall area holds no tint: it is empty history.
    EXPECT_EQ(image.pixel(300, WATERFALL_TOP + 5), BACKGROUND);

    // A vertical grid line every 500 Hz, through the graph only.
    for (int i = 0; i <= 6; ++i) {
        const int x = static_cast<int>(PANEL_LEFT + (PANEL_RIGHT - PANEL_LEFT + 1) * i / 6.0);
        const QRgb line = qRgb(0x34, 0x42, 0x4c);
        // A 1-px line on a whole coordinate shares two columns; only those in the panel count.
        int strongest = 0;
        for (const int column : {x - 1, x})
            if (column >= PANEL_LEFT && column <= PANEL_RIGHT)
                strongest = std::max(strongest, qBlue(image.pixel(column, 20)));
        EXPECT_GE(strongest, 0x2c) << i * 500 << " Hz at x " << x;
        EXPECT_LE(strongest, qBlue(line) + 2) << i * 500 << " Hz at x " << x;
        if (i > 0 && i < 6) {
            EXPECT_EQ(image.pixel(x, WATERFALL_TOP + 10), BACKGROUND) << "not in the waterfall";
        }
    }
    // Horizontal lines at the top, middle and bottom of the graph.
    for (const int y : {GRAPH_TOP, 41, GRAPH_BOTTOM}) {
        const int strongest =
            std::max(qBlue(image.pixel(30, std::max(GRAPH_TOP, y - 1))), qBlue(image.pixel(30, y)));
        EXPECT_GE(strongest, 0x2c) << "line at y " << y;
    }
    // No trace without a spectrum.
    for (const int x : {30, 300, 650})
        EXPECT_LT(green_in_rows(image, x, GRAPH_TOP, GRAPH_BOTTOM + 1), 100) << x;
}

TEST_F(SpectrumWidgetTest, QuietBandTracesAlongTheBottomAndColoursTheFloor) {
    widget.set_samples(flat(-120.0f));
    const QImage image = rendered(widget);
    for (const int x : {30, 300, 650}) {
        EXPECT_GE(green_in_rows(image, x, GRAPH_BOTTOM - 1, GRAPH_BOTTOM), TRACE_GREEN) << x;
        EXPECT_LT(green_in_rows(image, x, GRAPH_TOP, GRAPH_BOTTOM - 3), 100) << x;
        EXPECT_EQ(image.pixel(x, WATERFALL_LAST), FLOOR_COLOUR) << x;
        EXPECT_EQ(image.pixel(x, WATERFALL_LAST - 1), BACKGROUND) << x << ": one row only";
    }
    for (int i = 0; i < 256; ++i) ASSERT_EQ(widget.history.pixel(i, 69), FLOOR_COLOUR) << i;
}

TEST_F(SpectrumWidgetTest, FullScaleBinsReachTheTopInTheBrightestColour) {
    ui::SpectrumDb spectrum = flat(-120.0f);
    for (int i = 126; i <= 130; ++i) spectrum[i] = i == 128 ? 3.0f : 0.0f;  // above 0 dB too
    widget.set_samples(spectrum);
    const QImage image = rendered(widget);
    const int x = bin_x(128);
    EXPECT_GE(green_in_rows(image, x, GRAPH_TOP, GRAPH_TOP + 1), TRACE_GREEN);
    EXPECT_LT(green_in_rows(image, x, GRAPH_TOP + 4, GRAPH_BOTTOM - 4), 100);
    EXPECT_EQ(image.pixel(x, WATERFALL_LAST), FULL_SCALE_COLOUR);
    EXPECT_EQ(image.pixel(bin_x(60), WATERFALL_LAST), FLOOR_COLOUR);
    for (int i = 126; i <= 130; ++i) EXPECT_EQ(widget.history.pixel(i, 69), FULL_SCALE_COLOUR);
    EXPECT_EQ(widget.history.pixel(125, 69), FLOOR_COLOUR);
}

TEST_F(SpectrumWidgetTest, SensitivityMovesTheTraceAtOnceAndTheWaterfallFromTheNextRow) {
    const struct {
        int sensitivity;
        int trace_y;  // where -50 dB lies
    } cases[] = {{100, 41}, {50, 57}, {0, GRAPH_BOTTOM}};
    widget.set_samples(flat(-50.0f));
    const QRgb row_at_50 = widget.history.pixel(100, 69);
    EXPECT_EQ(row_at_50, ui::waterfall_colour(17.5 / 67.5));
    for (const auto& c : cases) {
        widget.set_sensitivity(c.sensitivity);
        const QImage image = rendered(widget);
        EXPECT_GE(green_in_rows(image, 300, c.trace_y - 1, c.trace_y), TRACE_GREEN)
            << "sensitivity " << c.sensitivity;
        EXPECT_LT(green_in_rows(image, 300, GRAPH_TOP, c.trace_y - 3), 100)
            << "sensitivity " << c.sensitivity;
        EXPECT_EQ(widget.history.pixel(100, 69), row_at_50) << "drawn rows keep their colour";
    }
    widget.set_sensitivity(100);
    widget.set_samples(flat(-50.0f));
    EXPECT_EQ(widget.history.pixel(100, 69), ui::waterfall_colour(0.5));
    EXPECT_EQ(widget.history.pixel(100, 68), row_at_50);

    widget.set_sensitivity(140);
    EXPECT_EQ(widget.sensitivity, 100);
    widget.set_sensitivity(-3);
    EXPECT_EQ(widget.sensitivity, 0);
}

TEST_F(SpectrumWidgetTest, WaterfallKeepsTheLast70SpectraNewestAtTheBottom) {
    // Spectrum k is flat at a level whose colour differs from every other one's.
    const auto level = [](int k) { return static_cast<float>(-67.5 + 0.9 * k); };
    for (int k = 0; k < 71; ++k) widget.set_samples(flat(level(k)));
    for (int row = 0; row < 70; ++row) {
        const QRgb expected = ui::waterfall_colour(ui::display_fraction(level(row + 1), 50));
        ASSERT_EQ(widget.history.pixel(0, row), expected) << "row " << row;
        ASSERT_EQ(widget.history.pixel(255, row), expected) << "row " << row;
    }
    const QImage image = rendered(widget);
    EXPECT_EQ(image.pixel(300, WATERFALL_TOP),
              ui::waterfall_colour(ui::display_fraction(level(1), 50)));
    EXPECT_EQ(image.pixel(300, WATERFALL_LAST),
              ui::waterfall_colour(ui::display_fraction(level(70), 50)));
}

TEST_F(SpectrumWidgetTest, WaterfallFillsItsRectangleAndClearEmptiesIt) {
    for (int k = 0; k < 70; ++k) widget.set_samples(flat(0.0f));
    QImage image = rendered(widget);
    for (const int x : {PANEL_LEFT, 300, PANEL_RIGHT}) {
        EXPECT_EQ(image.pixel(x, WATERFALL_TOP - 1), BACKGROUND) << x;
        for (int y = WATERFALL_TOP; y <= WATERFALL_LAST; ++y)
            ASSERT_EQ(image.pixel(x, y), FULL_SCALE_COLOUR) << x << ", " << y;
        EXPECT_NE(image.pixel(x, WATERFALL_LAST + 1), FULL_SCALE_COLOUR) << x;
    }
    EXPECT_NE(image.pixel(PANEL_LEFT - 1, 100), FULL_SCALE_COLOUR);
    EXPECT_NE(image.pixel(PANEL_RIGHT + 1, 100), FULL_SCALE_COLOUR);

    widget.set_notice(QStringLiteral("Audio IN capture failed"));
    widget.clear();
    EXPECT_FALSE(widget.spectrum.has_value());
    EXPECT_EQ(widget.notice, QStringLiteral("Audio IN capture failed")) << "the notice stays";
    image = rendered(widget);
    for (int y = WATERFALL_TOP; y <= WATERFALL_LAST; ++y)
        ASSERT_EQ(image.pixel(300, y), BACKGROUND) << y;
    EXPECT_LT(green_in_rows(image, 300, GRAPH_TOP, GRAPH_BOTTOM + 1), 100) << "no trace";
}

// Pixels of the notice's colour (#d6c1c7) in the top left of the panel, where the notice goes.
int notice_pixels(const QImage& image) {
    int count = 0;
    for (int y = GRAPH_TOP; y < GRAPH_TOP + 20; ++y)
        for (int x = PANEL_LEFT + 5; x < 300; ++x)
            if (qRed(image.pixel(x, y)) > 120 &&
                qGreen(image.pixel(x, y)) < qRed(image.pixel(x, y)))
                ++count;
    return count;
}

TEST_F(SpectrumWidgetTest, NoticeIsDrawnUntilTheNextSpectrum) {
    EXPECT_EQ(notice_pixels(rendered(widget)), 0);
    widget.set_notice(QStringLiteral("Select Audio IN in Settings"));
    EXPECT_GT(notice_pixels(rendered(widget)), 40);
    widget.set_samples(flat(-120.0f));
    EXPECT_TRUE(widget.notice.isEmpty());
    EXPECT_EQ(notice_pixels(rendered(widget)), 0);
    // Text from the air is never taken for markup.
    widget.set_notice(QStringLiteral("<b></b>"));
    EXPECT_GT(notice_pixels(rendered(widget)), 10);
}

TEST_F(SpectrumWidgetTest, FrequencyLabelsSitBelowTheWaterfallInsideThePanel) {
    for (int k = 0; k < 70; ++k) widget.set_samples(flat(-120.0f));
    const QImage image = rendered(widget);
    // Label pixels are light grey (#cbd5dc); nothing else in the panel is that light.
    const auto is_label = [&](int x, int y) { return qBlue(image.pixel(x, y)) > 110; };
    int left = WIDTH, right = -1, top = HEIGHT, bottom = -1;
    for (int y = 0; y < HEIGHT; ++y) {
        for (int x = 0; x < WIDTH; ++x) {
            // Below the trace's lowest line (the waterfall is dark at -120 dB).
            if (x >= PANEL_LEFT && x <= PANEL_RIGHT && y > GRAPH_BOTTOM + 1 && y < HEIGHT - 8 &&
                is_label(x, y)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    EXPECT_GT(top, WATERFALL_LAST) << "labels must not cover the waterfall";
    EXPECT_LE(bottom, HEIGHT - 9);
    // The first and last numbers are whole: they start at and end within the panel's edges.
    EXPECT_LE(left, PANEL_LEFT + 2);
    EXPECT_GE(right, PANEL_RIGHT - 3);
    // Every number has ink near its grid line.
    for (int i = 0; i <= 6; ++i) {
        const int line = static_cast<int>(PANEL_LEFT + (PANEL_RIGHT - PANEL_LEFT + 1) * i / 6.0);
        int ink = 0;
        for (int y = WATERFALL_LAST + 1; y < HEIGHT - 8; ++y)
            for (int x = std::max(PANEL_LEFT, line - 20); x <= std::min(PANEL_RIGHT, line + 20);
                 ++x)
                ink += is_label(x, y) ? 1 : 0;
        EXPECT_GT(ink, 5) << i * 500 << " Hz";
    }
}

}  // namespace
