// The main window's side of the control window.
#include "ui/control_window.h"
#include "ui/main_window.h"

namespace ui {

void MainWindow::show_control() {
    ControlWindow* window = _secondary(control_window, radio_session.get());
    window->refresh();
    _present(window);
    // The window shows the features and the filter, which only a full poll reads; read them now
    // rather than up to one poll period later.
    radio_session->_poll_radio();
}

}  // namespace ui
