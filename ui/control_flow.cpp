// The main window's side of the control window.
#include "ui/control_window.h"
#include "ui/main_window.h"

namespace ui {

void MainWindow::show_control() {
    ControlWindow* window = _secondary(control_window);
    window->refresh();
    _present(window);
    // The window shows the features and the filter, which only a full poll reads; read them now
    // rather than up to one poll period later.
    _poll_radio();
}

bool MainWindow::_control_window_visible() const {
    return control_window != nullptr && control_window->isVisible();
}

void MainWindow::_refresh_control_window() {
    if (control_window != nullptr) control_window->refresh();
}

}  // namespace ui
