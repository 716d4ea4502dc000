#include "ui/managed_window.h"

#include <QCloseEvent>
#include <QShowEvent>
#include <system_error>

#include "shell/config_store.h"
#include "ui/style.h"
#include "ui/window_placement.h"

namespace ui {

ManagedWindow::ManagedWindow(shell::ConfigStore& store_, const std::string& lang_,
                             const QIcon& icon, QWidget* parent)
    : ManagedWindow(store_, lang_, icon, "window", QSize(760, 620), QSize(360, 280), parent) {}

ManagedWindow::ManagedWindow(shell::ConfigStore& store_, const std::string& lang_,
                             const QIcon& icon, const char* geometry_key_, QSize default_size_,
                             QSize minimum_size_, QWidget* parent)
    // Qt::Window keeps the window top-level even when a parent is given.
    : QMainWindow(parent, Qt::Window),
      store(store_),
      geometry_key(geometry_key_),
      default_size(default_size_),
      minimum_size(minimum_size_),
      lang(lang_) {
    setWindowIcon(icon);
    setStyleSheet(common_stylesheet());
    restore_window_geometry(this, store.data, geometry_key, default_size, minimum_size);
}

void ManagedWindow::set_language(const std::string& lang_) {
    lang = lang_;
}

void ManagedWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    apply_windows_caption_color(this);
}

void ManagedWindow::closeEvent(QCloseEvent* event) {
    save_window_geometry(this, store.data, geometry_key);
    try {
        store.save();
    } catch (const std::system_error&) {
        // The place is still in the tree; the main window's close saves the file again, and a
        // window must close whether or not the disk takes the file now.
    }
    QMainWindow::closeEvent(event);
}

}  // namespace ui
