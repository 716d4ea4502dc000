// The screenshot tool's scenes: each renders windows of the program, in one language, into PNG
// files of a folder. The main window's scenes and the auxiliary windows' scenes live in files of
// their own.
#pragma once

#include <QString>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <string>

namespace ui {
class MainWindow;
}

namespace screenshots {

struct Studio {
    std::filesystem::path out_dir;  // where the pictures go
    std::filesystem::path base;     // a fresh installation folder for this language
    std::string lang;               // "ja" or "en"
    // Saves a picture of a top-level window as <name>_<lang>.png, once everything is painted.
    std::function<void(QWidget* window, const std::string& name)> shoot;
    // Runs the event loop for ms milliseconds.
    std::function<void(int ms)> wait;
};

// The main window: idle, receiving (waterfall and decoded rows), transmitting, and at its
// narrowest content width.
void main_window_scenes(Studio& studio, ui::MainWindow& window);
// The auxiliary windows.
void auxiliary_window_scenes(Studio& studio, ui::MainWindow& window);
// The control window and the QSO confirmation window.
void contact_window_scenes(Studio& studio, ui::MainWindow& window);
// AutoCQ waiting for a station on the air, and a radio that stopped answering.
void on_air_scenes(Studio& studio, ui::MainWindow& window);
// The decode list's marks: CQs, a call to me, stations worked on this band, on another, never.
void station_scenes(Studio& studio, ui::MainWindow& window);

}  // namespace screenshots
