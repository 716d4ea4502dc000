/*
 * Factory helpers, each making a new widget without a parent. The layout or window that receives
 * it becomes its owner, and scrolling_page hands its scroll area to the window at once.
 */
#include "ui/window_parts.h"

#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ui {

QWidget* scrolling_page(QMainWindow* window) {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("pageRoot"));
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(page);
    window->setCentralWidget(scroll);
    return page;
}

QFrame* make_card(int left, int top, int right, int bottom, int spacing) {
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("card"));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(left, top, right, bottom);
    layout->setSpacing(spacing);
    return card;
}

QVBoxLayout* card_layout(QFrame* card) {
    // The cast is valid only for frames made by make_card, whose layout is a QVBoxLayout; a frame
    // without a layout gives null.
    return static_cast<QVBoxLayout*>(card->layout());
}

QLabel* plain_label(const QString& style, bool wrap) {
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    // An empty style leaves the label's own style sheet unset, so the application style applies.
    if (!style.isEmpty()) label->setStyleSheet(style);
    return label;
}

}  // namespace ui
