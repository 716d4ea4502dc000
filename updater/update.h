// The staged update: the running program stages a package and starts the update helper (a
// copy of its own executable) and closes; the helper waits for it, takes the installation lock,
// snapshots and swaps the files with rollback, restarts the program and waits for its receipt.
//
// Under the installation root:
//   bak/updates/<32 hex>/            one staging folder: release.zip, request.json, the helper
//                                    MORIVANE-updater.exe, payload/, result.json (journal),
//                                    helper-error.txt, restart-error.txt
//   bak/update-snapshots/<time>_<8 hex>/   the installation's files before the swap
//   bak/updates/restart-ready.json   the restarted program's receipt
//
// Failures throw UpdateError (release.h) with the operator's text, or the file system's error.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "updater/platform.h"
#include "updater/release.h"

namespace updater {

inline constexpr char RESTART_TOKEN_VARIABLE[] = "MORIVANE_RESTART_TOKEN";
inline constexpr char HELPER_TITLE[] = "MORIVANE 更新";

// How long the helper waits for what; production uses the defaults.
struct HelperTimings {
    std::chrono::milliseconds parent_wait{60000};   // the program's exit
    std::chrono::milliseconds lock_wait{3000};      // the installation lock
    std::chrono::milliseconds receipt_wait{45000};  // the restarted program's receipt
    std::chrono::milliseconds receipt_poll{100};
    int replace_attempts = 50;  // per file while the target is in use
    std::chrono::milliseconds replace_pause{100};
    bool operator==(const HelperTimings&) const = default;
};

// In the program: copies the package into a new staging folder, inspects the copy and writes
// the request. Gives the staging folder; on failure after creating it, removes it again.
std::filesystem::path prepare_update(const std::filesystem::path& zip_path,
                                     const std::filesystem::path& root,
                                     std::string_view current_version);

// In the program: copies the running executable into the staging folder as the helper and
// starts it without waiting. Only the packaged Windows executable may update itself.
void launch_updater(const std::filesystem::path& stage, const std::filesystem::path& root,
                    Platform& platform = system_platform());

// The helper's whole run for the command line's staging folder, root and parent process id.
// Gives 0 (updated and restarted), 1 (not applied, or rolled back) or 2 (applied, restart not
// confirmed); 1 and 2 are also written to the staging folder and shown to the operator.
int helper_main(const std::vector<std::string>& args, Platform& platform = system_platform(),
                const HelperTimings& timings = {});

// Waits for the program that started the helper to end.
void _wait_parent(std::int64_t pid, Platform& platform = system_platform(),
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(60000));

// Checks, snapshots and swaps; gives the snapshot folder. Rolls back what it replaced when the
// swap fails, and records each stage in the staging folder's journal.
std::filesystem::path apply_update(const std::filesystem::path& stage,
                                   const std::filesystem::path& root,
                                   std::string_view current_version,
                                   Platform& platform = system_platform(),
                                   const HelperTimings& timings = {});

// Replaces target by a copy of source in one rename, through "<target>.update-tmp"; retries
// while the target is in use.
void _atomic_copy(const std::filesystem::path& source, const std::filesystem::path& target,
                  Platform& platform = system_platform(), const HelperTimings& timings = {});

// In every normal start, once the main window shows: takes MORIVANE_RESTART_TOKEN out of the
// environment and, when it holds a restart token, writes the receipt for the waiting helper.
// Never throws: a receipt that cannot be written leaves the helper to report it.
void report_startup(const std::filesystem::path& root) noexcept;

}  // namespace updater
