#include "tools/screenshots/scenes.h"

namespace screenshots {

void auxiliary_window_scenes(Studio&, ui::MainWindow&) {}

}  // namespace screenshots
