// The base of every secondary window: a top-level window of its own that comes back where it
// was, carries the program's icon and look, and remembers its place when it closes.
//
// Lifecycle: constructed hidden with its place restored (before the subclass builds its
// contents) -> shown and hidden as often as needed -> each close stores its place under its key
// in the configuration and saves the file -> destroyed with the program.
#pragma once

#include <QIcon>
#include <QMainWindow>
#include <QSize>
#include <string>

class QCloseEvent;
class QShowEvent;

namespace shell {
class ConfigStore;
}

namespace ui {

class ManagedWindow : public QMainWindow {
    Q_OBJECT
public:
    // store: the configuration its place is kept in, saved at each close; it outlives the
    // window. lang: the interface language now. icon: the program's.
    // A window with the base's own key "window", 760 x 620 by default, at least 360 x 280.
    ManagedWindow(shell::ConfigStore& store, const std::string& lang, const QIcon& icon,
                  QWidget* parent = nullptr);
    // A window with its own key in the configuration's "windows" and its own sizes.
    ManagedWindow(shell::ConfigStore& store, const std::string& lang, const QIcon& icon,
                  const char* geometry_key, QSize default_size, QSize minimum_size,
                  QWidget* parent = nullptr);

    // The interface language changed ("ja" or "en"); a window with texts retranslates them here
    // after calling the base, which keeps the code in `lang`.
    virtual void set_language(const std::string& lang);

    shell::ConfigStore& store;       // the configuration the place is kept in
    const std::string geometry_key;  // record name under "windows"
    const QSize default_size;        // when no usable record exists
    const QSize minimum_size;        // applied no larger than the primary work area
    std::string lang;                // the interface language ("ja" or "en")

protected:
    void showEvent(QShowEvent* event) override;    // then colours the caption
    void closeEvent(QCloseEvent* event) override;  // stores the place and saves, then closes
};

}  // namespace ui
