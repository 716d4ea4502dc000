/*
 * Checks the shared stylesheet by rendering real widgets and reading their pixels. A Page builds
 * one main window holding each kind of widget the sheet styles, shows it, and samples colours at
 * widget centres or corners. A temporary Qt message handler collects warnings to prove the sheet
 * parses, with a deliberately broken sheet as a control. pixels_of counts pixels near a colour to
 * check selection highlights and radio indicators, and the last test pins the byte order of
 * windows_colorref.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QGroupBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QStringList>
#include <QVBoxLayout>
#include <memory>

#include "tests/support/qt_app.h"
#include "tests/support/qt_printers.h"
#include "ui/style.h"

namespace {

// Filled by collect while it is installed as the message handler. Each check clears it first, so
// only that page's warnings are counted.
QStringList messages;
void collect(QtMsgType, const QMessageLogContext&, const QString& text) {
    messages << text;
}

// A window with one of each widget the sheet addresses.
struct Page {
    // Widgets are created in the member initialisers and are reparented onto root by the layout.
    // setCentralWidget then hands root to the window, so the window deletes them all when the Page
    // is destroyed.
    Page(const QString& sheet) {
        window.setStyleSheet(sheet);
        window.resize(500, 600);
        auto* root = new QWidget;
        root->setObjectName(QStringLiteral("pageRoot"));
        auto* layout = new QVBoxLayout(root);
        card->setObjectName(QStringLiteral("card"));
        card->setMinimumHeight(40);
        group->setMinimumHeight(60);
        primary->setObjectName(QStringLiteral("primary"));
        auto_cq->setObjectName(QStringLiteral("autoCQ"));
        auto_cq->setCheckable(true);
        auto_cq->setChecked(true);
        checked->setCheckable(true);
        checked->setChecked(true);
        disabled->setEnabled(false);
        progress->setValue(100);
        for (QWidget* w : {static_cast<QWidget*>(card), static_cast<QWidget*>(group),
                           static_cast<QWidget*>(primary), static_cast<QWidget*>(auto_cq),
                           static_cast<QWidget*>(checked), static_cast<QWidget*>(disabled),
                           static_cast<QWidget*>(edit), static_cast<QWidget*>(progress)})
            layout->addWidget(w);
        layout->addStretch();
        window.setCentralWidget(root);
        window.menuBar()->addMenu(QStringLiteral("File"));
        window.statusBar()->showMessage(QStringLiteral(" "));
        window.show();
        // Lets the pending show, polish and layout events run, so the stylesheet is applied before
        // any grab.
        QCoreApplication::processEvents();
    }
    // The centre pixel stands for a widget's fill. A progress bar at 100% shows its chunk there.
    QRgb centre(QWidget* widget) {
        const QImage image = widget->grab().toImage();
        return image.pixel(image.width() / 2, image.height() / 2);
    }
    QRgb corner(QWidget* widget) {  // inside the layout's margin: the widget's own background
        const QImage image = widget->grab().toImage();
        // x = 3 and three pixels above the bottom stay clear of the child widgets packed from the
        // top.
        return image.pixel(3, image.height() - 3);
    }

    QMainWindow window;
    QFrame* card = new QFrame;
    QGroupBox* group = new QGroupBox(QStringLiteral("Group"));
    QPushButton* primary = new QPushButton;
    QPushButton* auto_cq = new QPushButton;
    QPushButton* checked = new QPushButton;
    QPushButton* disabled = new QPushButton;
    QLineEdit* edit = new QLineEdit;
    QProgressBar* progress = new QProgressBar;
};

TEST(CommonStylesheet, QtParsesItWithoutComplaint) {
    const auto previous = qInstallMessageHandler(collect);
    messages.clear();
    {
        // The check itself works: Qt does complain about a broken sheet.
        Page broken(QStringLiteral("QPushButton { background: red; "));
        EXPECT_TRUE(messages.join('\n').contains(QStringLiteral("Could not parse")));
    }
    messages.clear();
    { Page page(ui::common_stylesheet()); }
    qInstallMessageHandler(previous);
    // Only the sheet's own complaints count; the offscreen platform has its own remarks.
    const QStringList complaints = messages.filter(QStringLiteral("style"), Qt::CaseInsensitive) +
                                   messages.filter(QStringLiteral("parse"), Qt::CaseInsensitive);
    EXPECT_TRUE(complaints.isEmpty()) << complaints.join('\n');
}

TEST(CommonStylesheet, GivesEachKindOfWidgetItsColours) {
    Page page(ui::common_stylesheet());
    const struct {
        const char* name;
        QWidget* widget;
        QRgb colour;
    } cases[] = {
        {"card", page.card, qRgb(0xff, 0xfa, 0xfa)},
        {"group box", page.group, qRgb(0xff, 0xfa, 0xfa)},
        {"primary button", page.primary, qRgb(0x7b, 0x10, 0x20)},
        {"AutoCQ on", page.auto_cq, qRgb(0xc5, 0x22, 0x34)},
        {"checked button", page.checked, qRgb(0x7b, 0x10, 0x20)},
        {"disabled button", page.disabled, qRgb(0xf7, 0xf4, 0xf4)},
        {"line edit", page.edit, qRgb(0xff, 0xff, 0xff)},
        {"progress bar chunk", page.progress, qRgb(0x39, 0x8b, 0x67)},
        {"menu bar", page.window.menuBar(), qRgb(0xf8, 0xf0, 0xf1)},
        {"status bar", page.window.statusBar(), qRgb(0xf8, 0xf0, 0xf1)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QColor(page.centre(c.widget)).name(), QColor(c.colour).name()) << c.name;
    // The root's corner shows the page background, distinct from the card and group fill.
    EXPECT_EQ(QColor(page.corner(page.window.centralWidget())).name(),
              QColor(0xfc, 0xf7, 0xf7).name())
        << "page";
    // 15 px inside its 1-px border: Qt applies the height limit to the contents.
    EXPECT_LE(page.progress->height(), 15 + 2);
}

// Pixels of `widget` that are of the colour, give or take a little for smoothed edges.
int pixels_of(QWidget* widget, QColor colour, int tolerance = 8) {
    const QImage image = widget->grab().toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - colour.red()) <= tolerance &&
                std::abs(pixel.green() - colour.green()) <= tolerance &&
                std::abs(pixel.blue() - colour.blue()) <= tolerance)
                ++count;
        }
    }
    return count;
}

TEST(CommonStylesheet, SelectedTextIsBurgundy) {
    QWidget window;
    window.setStyleSheet(ui::common_stylesheet());
    auto* layout = new QVBoxLayout(&window);
    auto* line = new QLineEdit(QStringLiteral("CQ CQ DE JA1ZZZ"));
    auto* plain = new QPlainTextEdit(QStringLiteral("CQ CQ DE JA1ZZZ"));
    layout->addWidget(line);
    layout->addWidget(plain);
    window.show();
    line->selectAll();
    plain->selectAll();
    QCoreApplication::processEvents();
    // A fully selected line of text yields well over 200 highlight pixels. An unstyled selection
    // colour would give close to none.
    EXPECT_GT(pixels_of(line, QColor(ui::BURGUNDY)), 200);
    EXPECT_GT(pixels_of(plain, QColor(ui::BURGUNDY)), 200);
}

TEST(CommonStylesheet, AnUncheckedRadioButtonKeepsItsRing) {
    QWidget window;
    window.setStyleSheet(ui::common_stylesheet());
    auto* layout = new QVBoxLayout(&window);
    auto* on = new QRadioButton(QStringLiteral("CI-V"));
    auto* off = new QRadioButton(QStringLiteral("RTS"));
    on->setChecked(true);
    layout->addWidget(on);
    layout->addWidget(off);
    window.show();
    QCoreApplication::processEvents();
    // The indicator is the square at the left; its ring is darker than the window behind it.
    const QImage image = off->grab().toImage();
    // The top-right pixel is taken as the background, since the label text does not reach that
    // corner.
    const QColor behind = image.pixelColor(image.width() - 1, 0);
    int ring = 0;
    // Only a square as wide as the button is tall, at its left edge, is scanned. That square holds
    // the indicator, and pixels more than 60 lightness below the background count as ring.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < std::min(image.height(), image.width()); ++x)
            if (image.pixelColor(x, y).lightness() < behind.lightness() - 60) ++ring;
    EXPECT_GT(ring, 10);
    EXPECT_GT(pixels_of(on, QColor(ui::BURGUNDY)), 20) << "the checked indicator";
}

TEST(CaptionColour, IsTheWindowsColourValue) {
    // The value packs red into the lowest byte and blue into the highest, as the 0x01, 0x02, 0x03
    // case shows: it becomes 0x030201.
    EXPECT_EQ(ui::windows_colorref(QColor(ui::BURGUNDY)), 0x20107Bu);
    EXPECT_EQ(ui::windows_colorref(QColor(Qt::white)), 0xFFFFFFu);
    EXPECT_EQ(ui::windows_colorref(QColor(0x01, 0x02, 0x03)), 0x030201u);
}

}  // namespace
