// The normal start of the program: base folder, lock, hand-over to a running instance, main
// window and event loop.
//
// Test hook, read only on the path that would show the "already running" message box and meant
// only for the program's own tests:
//   MORIVANE_TEST_NO_DIALOGS=1  the message text goes to standard error instead of a blocking
//                               box; the exit code is unchanged (1)
// The main window has test hooks of its own (ui/main_window.h).
#pragma once

#include <QString>
#include <filesystem>

#include "shell/version.h"

namespace app {

using shell::APP_NAME;       // "MORIVANE"
using shell::resource_file;  // path of a packed resource file, unchecked
using shell::VERSION;        // "0.15"

// The folder holding the executable, absolute, links resolved. Works before any Qt object
// exists; throws std::filesystem::filesystem_error if the executable cannot be located.
std::filesystem::path app_base_dir();

// The normal start with the process's arguments. Gives the exit code: the event loop's result
// after a normal run, 0 when a running instance in base_dir took over, 1 when one holds the lock
// and did not answer. Throws when the main window cannot be built; the lock is free again then.
// SIGTERM and SIGINT close the windows as the operator would, so the run ends normally.
int run(const std::filesystem::path& base_dir, int& argc, char** argv);

// The text of the message shown when another instance holds the lock and did not answer.
inline const QString ALREADY_RUNNING_MESSAGE = QStringLiteral(
    "MORIVANEはすでに起動しています。\nMORIVANE is already running from this folder.");

}  // namespace app
