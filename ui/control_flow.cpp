// The main window's side of the control window.
#include "ui/main_window.h"

namespace ui {

// Until the window is built its button stays disabled (see _wire).
void MainWindow::show_control() {}

bool MainWindow::_control_window_visible() const {
    return false;
}

void MainWindow::_refresh_control_window() {}

}  // namespace ui
