#include "tools/screenshots/scenes.h"

namespace screenshots {

void contact_window_scenes(Studio&, ui::MainWindow&) {}

}  // namespace screenshots
