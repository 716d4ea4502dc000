// The logging workflow: the contact offered for confirmation, then appended to the ADIF log.
#include "ui/main_window.h"

namespace ui {

void MainWindow::offer_qso_log() {}

}  // namespace ui
