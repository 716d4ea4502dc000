// The operating window: owner of the program's run-time state for the whole run.
//
// Lifecycle: constructed hidden (folders ensured, configuration loaded, title, icon and status
// bar set) -> shown by the start-up -> operating -> closed, which ends the event loop.
//
// Test hooks, read once in the constructor and meant only for the program's own tests:
//   MORIVANE_TEST_FAIL_MAIN_WINDOW=1  the constructor throws std::runtime_error after loading the
//                                     configuration, as a failing build of the window would
//   MORIVANE_TEST_ECHO_STATUS=1       every status-bar message is also written to standard
//                                     output as "status: <text>" (one line each), so that a test
//                                     can watch the status bar of a running process
#pragma once

#include <QMainWindow>
#include <QString>
#include <filesystem>
#include <string>

#include "shell/app_paths.h"
#include "shell/config_store.h"

namespace ui {

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(const std::filesystem::path& base_dir);  // throws if it cannot be built

    // Shows an outcome in the status bar for timeout_ms (0: until the next message).
    void show_status(const QString& text, int timeout_ms);

    std::filesystem::path base_dir;  // the installation folder
    shell::AppPaths paths;           // its folder layout, folders ensured
    shell::ConfigStore store;        // the configuration file
    bool first_launch = false;       // config.json did not exist before loading
    shell::ConfigTree& config;       // the store's live tree; windows change it in place
    std::string lang;                // "ja" or "en": the interface language
};

}  // namespace ui
