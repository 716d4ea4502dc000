// Small building blocks the auxiliary windows share: the scrolling root page, framed cards and
// styled labels.
#pragma once

#include <QString>

class QFrame;
class QLabel;
class QMainWindow;
class QVBoxLayout;
class QWidget;

namespace ui {

// Who makes the program: the first-run header and the About window's project card, the same in
// both languages.
inline constexpr const char* MAKER_CREDIT =
    "MORIVANE project · free software under GPL-3.0-or-later";

// Makes a "pageRoot" page the window's content, inside a frameless scroll area that takes over
// only when the window is made smaller than the page; gives the page.
QWidget* scrolling_page(QMainWindow* window);

// A frame with object name "card" and a vertical layout with these margins and spacing.
QFrame* make_card(int left, int top, int right, int bottom, int spacing);
QVBoxLayout* card_layout(QFrame* card);

// A label whose text is shown as plain text, never guessed to be rich text.
QLabel* plain_label(const QString& style = QString(), bool wrap = false);

}  // namespace ui
