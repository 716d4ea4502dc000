#include "ui/managed_window.h"

#include <QCloseEvent>
#include <QShowEvent>
#include <system_error>

#include "ui/main_window.h"
#include "ui/style.h"
#include "ui/window_placement.h"

namespace ui {

ManagedWindow::ManagedWindow(MainWindow* main_, QWidget* parent)
    : ManagedWindow(main_, "window", QSize(760, 620), QSize(360, 280), parent) {}

ManagedWindow::ManagedWindow(MainWindow* main_, const char* geometry_key_, QSize default_size_,
                             QSize minimum_size_, QWidget* parent)
    // Qt::Window keeps the window top-level even when a parent is given.
    : QMainWindow(parent, Qt::Window),
      main(main_),
      geometry_key(geometry_key_),
      default_size(default_size_),
      minimum_size(minimum_size_),
      lang(main_->lang) {
    setWindowIcon(main->windowIcon());
    setStyleSheet(common_stylesheet());
    restore_window_geometry(this, main->config, geometry_key, default_size, minimum_size);
}

void ManagedWindow::set_language(const std::string& lang_) {
    lang = lang_;
}

void ManagedWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    apply_windows_caption_color(this);
}

void ManagedWindow::closeEvent(QCloseEvent* event) {
    save_window_geometry(this, main->config, geometry_key);
    try {
        main->store.save();
    } catch (const std::system_error&) {
        // The place is still in the tree; the main window's close saves the file again, and a
        // window must close whether or not the disk takes the file now.
    }
    QMainWindow::closeEvent(event);
}

}  // namespace ui
