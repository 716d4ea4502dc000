// The normal start of the program: base folder, lock, hand-over to a running instance, main
// window and event loop.
//
// Test hook, read only where the start-up would show a message box, and meant only for the
// program's own tests; built in only with the CMake option MORIVANE_TEST_SWITCHES (on by
// default, off for installed and packaged builds; see shell/test_switches.h):
//   MORIVANE_TEST_NO_DIALOGS=1  the message text goes to standard error instead of a box; the
//                               exit code is unchanged
// The main window has test hooks of its own (ui/main_window.h).
#pragma once

#include <QString>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "shell/app_paths.h"
#include "shell/config_store.h"
#include "shell/version.h"

namespace app {

using shell::APP_NAME;       // "MORIVANE"
using shell::resource_file;  // path of a packed resource file, unchecked
using shell::VERSION;        // "0.15", from the project

// The folder holding the executable, absolute, links resolved. Works before any Qt object
// exists; throws std::filesystem::filesystem_error if the executable cannot be located.
std::filesystem::path program_dir();

// Where this program keeps its files: beside the executable for a portable installation, else
// the per-user data folder (shell::installation_folders).
shell::InstallationFolders app_folders();

// "--help" or "--version" anywhere on the command line: prints the text to standard output and
// gives the exit code 0, before any window or folder is made. Nothing otherwise.
std::optional<int> answer_information_request(int argc, char** argv);

// The normal start with the process's arguments, for the installation whose base folder and
// licence folder `folders` names. Gives the exit code: the event loop's result after a normal
// run, 0 when a running instance in that base folder took over, 1 when the start failed
// (folders or lock file cannot be made, the lock file is a folder, the lock is held but its
// holder does not answer, or may be stale); each failure is shown in a bilingual message box.
// Throws when the main window cannot be built, after showing that too; the lock is free again
// then. Keyed transmitters are released when the process dies from a signal; SIGTERM, SIGINT
// and SIGHUP then close the windows as the operator would, so the run ends normally.
int run(const shell::InstallationFolders& folders, int& argc, char** argv);

// How long a second start keeps asking a lock holder that is alive but not yet listening (its
// window is still being built) before it gives up.
inline constexpr std::chrono::seconds HOLDER_START_WAIT{5};

// The text of the message shown when another instance holds the lock and did not answer.
inline const QString ALREADY_RUNNING_MESSAGE = QStringLiteral(
    "MORIVANEはすでに起動しています。\nMORIVANE is already running from this folder.");

// The other start-up messages: Japanese line, English line, then the details.
QString folders_failed_message(const std::filesystem::path& folder, const std::string& reason);
QString lock_failed_message(const std::filesystem::path& lock_file, const QString& reason);
QString lock_is_folder_message(const std::filesystem::path& lock_file);
// In the configured language: Japanese shows both lines, English the English line alone.
QString already_running_message(const std::string& lang);
QString lock_maybe_stale_message(const std::filesystem::path& lock_file,
                                 const std::string& lang = "ja");
// The interface language of the installation's config.json, read without taking it over:
// "ja" when the file, its JSON or its `language` is missing or unusable.
std::string configured_language(const std::filesystem::path& config_file);
QString window_failed_message(const std::string& reason);
// Shown once after the main window appears when config.json could not be used.
QString config_problem_message(const std::filesystem::path& config_file,
                               const shell::ConfigLoadProblem& problem);

}  // namespace app
