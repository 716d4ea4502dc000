// The main window's side of the control window and of the QSO confirmation window.
#include "ui/main_window.h"

namespace ui {

// Until these windows are built their entries stay disabled (see _build_menus).
void MainWindow::show_control() {}

bool MainWindow::_control_window_visible() const {
    return false;
}

void MainWindow::_refresh_control_window() {}

void MainWindow::offer_qso_log() {}

}  // namespace ui
