// The first-run window: asks for the display language and the own call sign before the program
// is used. The language switch applies to this window at once; Continue hands both answers to
// the main window. Closing the window while no call sign is configured ends the program.
//
// Lifecycle: created by the main window's first-run check and shown once; Continue emits
// `completed` and closes it; any close stores its place (as every managed window does) and then,
// without a configured call sign, closes the main window on the next turn of the event loop.
#pragma once

#include <QString>

#include "ui/managed_window.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace ui {

class MainWindow;

class FirstRunWindow : public ManagedWindow {
    Q_OBJECT
public:
    explicit FirstRunWindow(MainWindow* main);

    MainWindow* const main;  // the owner: the station, its folders and its services

    // Takes the language and presets the drop-down to it.
    void set_language(const std::string& lang) override;
    void retranslate();

    // The drop-down changed: "English" gives "en", anything else "ja".
    void _lang_changed(const QString& text);
    // Continue: an empty call sign shows the error; otherwise `completed` and close.
    void _complete();

    QLabel* title = nullptr;
    QLabel* sub = nullptr;
    QLabel* lang_label = nullptr;
    QComboBox* lang_combo = nullptr;
    QLabel* call_label = nullptr;
    QLineEdit* call_edit = nullptr;
    QLabel* error = nullptr;
    QPushButton* go = nullptr;

signals:
    // The chosen language ("ja" or "en") and the call sign as it will be stored.
    void completed(const QString& lang, const QString& call);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool _error_shown = false;
};

}  // namespace ui
