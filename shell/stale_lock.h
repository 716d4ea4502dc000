// What stands behind a lock file that could not be taken: a live holder, or a file left by a
// process that is gone (a crash, a copy of a running installation's folder, a USB stick pulled
// from another computer). The lock file itself stays the one authority: a holder keeps it
// locked with the system's file locks for as long as it runs (QLockFile does), so a file that
// nobody has locked is stale whatever its content says.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>

namespace shell {

enum class LockHolder {
    live,      // a running process holds the file locked
    removed,   // nobody held it; the stale file has been removed, so the lock can be taken now
    gone,      // the file disappeared or was replaced meanwhile; try taking the lock again
    starting,  // made a moment ago: its maker may be about to lock it; look again shortly
    folder,    // a folder stands where the lock file belongs
    unknown,   // cannot be told safely (file locks unsupported there, no permission, a link)
};

// Looks at the lock file left in place and removes it only when no process holds it. Safe
// against other starts doing the same at the same moment: a file is removed only while this
// call holds it locked itself and the path still names that very file (inode and change time,
// so that a new file given the old one's inode number is not taken for it). A file changed less
// than FRESH_LOCK_AGE ago is not even locked for the look, since a starting holder creates the
// file first and locks it a moment later, and must not find it locked by somebody looking.
LockHolder remove_if_stale(const std::filesystem::path& lock_file);

inline constexpr std::chrono::seconds FRESH_LOCK_AGE{2};

namespace detail {
// For the tests only: called between the steps of remove_if_stale on POSIX ("looked",
// "opened", "locked"), so that another start can be made to act exactly there.
inline std::function<void(std::string_view step)> stale_lock_pause;
}  // namespace detail

}  // namespace shell
