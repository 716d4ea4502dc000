#include "ui/style.h"

#include <QWidget>

#ifdef Q_OS_WIN
#include <QLibrary>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace ui {

QString common_stylesheet() {
    // Written with the colour names in place so that the rules read like the palette; filled in
    // once. Qt has no ::selection sub-control: selected text takes its colours from the editors'
    // selection-* properties. A radio button is transparent without being told; a background on
    // it would make Fusion draw the ring of an unchecked button in that transparent colour.
    // A spin box or a drop-down list with a border of its own loses Fusion's buttons (only stray
    // corners are drawn), so their buttons and arrows are drawn here too.
    static const QString sheet = [] {
        QString text = QStringLiteral(R"(QMainWindow { background: @PALE; }
QWidget#pageRoot { background: @PALE; color: @TEXT; }
QFrame#card { background: #fffafa; border: 1px solid @BORDER; border-radius: 9px; }
QGroupBox { background: #fffafa; border: 1px solid @BORDER; border-radius: 8px; margin-top: 12px; padding-top: 8px; font-weight: 700; }
QGroupBox::title { subcontrol-origin: margin; left: 10px; padding: 0 5px; color: @BURGUNDY; }
QLineEdit, QPlainTextEdit, QComboBox, QSpinBox, QListWidget { background: white; color: @TEXT; border: 1px solid #cdbcc0; border-radius: 5px; padding: 4px; }
QComboBox QAbstractItemView { background: white; color: @TEXT; selection-background-color: @BURGUNDY; selection-color: white; }
QComboBox:on { background: #fff8f9; color: @TEXT; }
QLineEdit, QPlainTextEdit { selection-background-color: @BURGUNDY; selection-color: white; }
QListWidget::item:selected { background: @BURGUNDY; color: white; }
QPushButton { background: #f1e5e8; border: 1px solid #bc9fa6; border-radius: 6px; padding: 7px 10px; }
QPushButton:hover { background: #e7cbd2; border-color: #a15869; }
QPushButton:disabled { background: #f7f4f4; color: #777; border-color: #d7d0d0; }
QPushButton:checked { background: @BURGUNDY; color: white; border-color: @BURGUNDY; }
QPushButton#autoCQ:checked, QPushButton#autoCQ:checked:hover { background: #c52234; color: #ffffff; border: 2px solid #9b1424; font-weight: 800; }
QRadioButton { color: @BURGUNDY; font-weight: 700; }
QRadioButton::indicator:checked { background: @BURGUNDY; border: 2px solid white; border-radius: 7px; }
QPushButton#primary { background: @BURGUNDY; color: white; border-color: @BURGUNDY; font-weight: 700; }
QPushButton#primary:hover { background: #bf3650; border-color: #9a1c31; }
QPushButton#primary:disabled { background: #e3d9dc; color: #625b5d; border-color: #cfc5c8; }
QMenuBar { background: #f8f0f1; color: @TEXT; }
QMenuBar::item:selected { background: #e4c7ce; }
QMenu { background: white; color: @TEXT; }
QMenu::item:selected { background: @BURGUNDY; color: white; }
QStatusBar { background: #f8f0f1; }
QProgressBar { background: white; border: 1px solid #cdbcc0; border-radius: 4px; max-height: 15px; }
QProgressBar::chunk { background: #398b67; border-radius: 3px; }
QSpinBox { padding-left: 3px; padding-right: 15px; }
QSpinBox::up-button, QSpinBox::down-button { subcontrol-origin: border; width: 13px; background: #f4eaec; border-left: 1px solid #cdbcc0; }
QSpinBox::up-button { subcontrol-position: top right; border-top-right-radius: 5px; }
QSpinBox::down-button { subcontrol-position: bottom right; border-bottom-right-radius: 5px; }
QSpinBox::up-button:hover, QSpinBox::down-button:hover { background: #e7cbd2; }
QSpinBox::up-arrow { image: url(:/resources/arrow_up.png); }
QSpinBox::down-arrow { image: url(:/resources/arrow_down.png); }
QSpinBox::up-arrow:disabled, QSpinBox::up-arrow:off { image: url(:/resources/arrow_up_disabled.png); }
QSpinBox::down-arrow:disabled, QSpinBox::down-arrow:off { image: url(:/resources/arrow_down_disabled.png); }
QComboBox { padding-right: 22px; }
QComboBox::drop-down { subcontrol-origin: border; subcontrol-position: top right; width: 18px; background: #f4eaec; border-left: 1px solid #cdbcc0; border-top-right-radius: 5px; border-bottom-right-radius: 5px; }
QComboBox::down-arrow { image: url(:/resources/arrow_down.png); }
QComboBox::down-arrow:disabled { image: url(:/resources/arrow_down_disabled.png); }
)");
        text.replace(QLatin1String("@PALE"), QLatin1String(BURGUNDY_PALE));
        text.replace(QLatin1String("@TEXT"), QLatin1String(TEXT));
        text.replace(QLatin1String("@BORDER"), QLatin1String(BORDER));
        text.replace(QLatin1String("@BURGUNDY"), QLatin1String(BURGUNDY));
        return text;
    }();
    return sheet;
}

std::uint32_t windows_colorref(const QColor& color) {
    return static_cast<std::uint32_t>(color.red()) |
           static_cast<std::uint32_t>(color.green()) << 8 |
           static_cast<std::uint32_t>(color.blue()) << 16;
}

void apply_windows_caption_color(QWidget* window, const QColor& color) {
#ifdef Q_OS_WIN
    // Attributes 35 and 36 exist from Windows 11 on; older systems refuse them, which changes
    // nothing. The function is looked up at run time so that a system without it still starts.
    constexpr DWORD CAPTION_COLOR_ATTRIBUTE = 35;
    constexpr DWORD CAPTION_TEXT_COLOR_ATTRIBUTE = 36;
    using SetWindowAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
    static const auto set_attribute = reinterpret_cast<SetWindowAttribute>(
        QLibrary::resolve(QStringLiteral("dwmapi"), "DwmSetWindowAttribute"));
    if (window == nullptr || set_attribute == nullptr) return;
    const auto handle = reinterpret_cast<HWND>(window->winId());
    const DWORD caption = windows_colorref(color);
    const DWORD caption_text = windows_colorref(QColor(Qt::white));
    (void)set_attribute(handle, CAPTION_COLOR_ATTRIBUTE, &caption, sizeof caption);
    (void)set_attribute(handle, CAPTION_TEXT_COLOR_ATTRIBUTE, &caption_text, sizeof caption_text);
#else
    (void)window;
    (void)color;
#endif
}

}  // namespace ui
