// The common look of every window: colours, the shared style sheet and the caption colour.
#pragma once

#include <QColor>
#include <QString>
#include <cstdint>

class QWidget;

namespace ui {

inline constexpr const char* BURGUNDY = "#7b1020";       // accent: titles, selections, caption
inline constexpr const char* BURGUNDY_PALE = "#fcf7f7";  // window background
inline constexpr const char* TEXT = "#2b2b2b";           // text
inline constexpr const char* BORDER = "#d8c4c9";         // card and group borders

// The style sheet set on the main window and on every secondary window. It addresses the object
// names "pageRoot" (a window's root page), "card" (framed information cards), "autoCQ" (the AutoCQ
// button) and "primary" (a secondary window's main action button).
QString common_stylesheet();

// Colours the window's caption (burgundy by default) with white caption text through the desktop
// window manager on Windows; does nothing elsewhere, and nothing on a Windows that lacks the
// attributes. Call it from showEvent: each time the window is shown.
void apply_windows_caption_color(QWidget* window, const QColor& color = QColor(BURGUNDY));

// A colour as the Windows COLORREF that the caption attributes take: red + green * 256 +
// blue * 65536 (BURGUNDY gives 0x20107B).
std::uint32_t windows_colorref(const QColor& color);

}  // namespace ui
