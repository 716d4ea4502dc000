// The base of every secondary window: a top-level window of its own that comes back where it
// was, carries the program's icon and look, and remembers its place when it closes.
//
// Lifecycle: constructed hidden with its place restored (before the subclass builds its
// contents) -> shown and hidden as often as needed -> each close stores its place under its key
// in the main window's configuration and saves the file -> destroyed with the program.
#pragma once

#include <QMainWindow>
#include <QSize>
#include <string>

class QCloseEvent;
class QShowEvent;

namespace ui {

class MainWindow;

class ManagedWindow : public QMainWindow {
    Q_OBJECT
public:
    // A window with the base's own key "window", 760 x 620 by default, at least 360 x 280.
    explicit ManagedWindow(MainWindow* main, QWidget* parent = nullptr);
    // A window with its own key in the configuration's "windows" and its own sizes.
    ManagedWindow(MainWindow* main, const char* geometry_key, QSize default_size,
                  QSize minimum_size, QWidget* parent = nullptr);

    // The interface language changed ("ja" or "en"); a window with texts retranslates them here
    // after calling the base, which keeps the code in `lang`.
    virtual void set_language(const std::string& lang);

    MainWindow* const main;          // owner of the configuration and the store; outlives this
    const std::string geometry_key;  // record name under "windows"
    const QSize default_size;        // when no usable record exists
    const QSize minimum_size;        // applied no larger than the primary work area
    std::string lang;                // the interface language, the main window's at construction

protected:
    void showEvent(QShowEvent* event) override;    // then colours the caption
    void closeEvent(QCloseEvent* event) override;  // stores the place and saves, then closes
};

}  // namespace ui
