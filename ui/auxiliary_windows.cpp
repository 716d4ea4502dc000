// The main window's side of the auxiliary windows: Settings, the operating note, About, the log
// viewer and the update window, each created on its first request.
#include "ui/main_window.h"

namespace ui {

void MainWindow::_present(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
}

// Until these windows are built their menu entries stay disabled (see _build_menus).
void MainWindow::show_warning(bool) {}
void MainWindow::show_settings() {}
void MainWindow::show_about() {}
void MainWindow::show_log_window() {}
void MainWindow::show_update() {}
void MainWindow::first_run_if_needed() {}

bool MainWindow::_monitor_playing() const {
    return false;
}

void MainWindow::_settings_connection_changed(const std::optional<QString>&) {}

void MainWindow::_refresh_log_window() {}

}  // namespace ui
