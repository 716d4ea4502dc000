#include "shell/stale_lock.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <system_error>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#endif

namespace shell {

#ifdef _WIN32

// A holder keeps the file open without sharing deletion, so only a file nobody holds can be
// deleted.
LockHolder remove_if_stale(const std::filesystem::path& lock_file) {
    const DWORD attributes = ::GetFileAttributesW(lock_file.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return LockHolder::gone;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return LockHolder::folder;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return LockHolder::unknown;
    std::error_code error;
    const auto changed = std::filesystem::last_write_time(lock_file, error);
    if (!error) {
        const auto age = std::filesystem::file_time_type::clock::now() - changed;
        if (age > -FRESH_LOCK_AGE && age < FRESH_LOCK_AGE) return LockHolder::starting;
    }
    if (::DeleteFileW(lock_file.c_str())) return LockHolder::removed;
    switch (::GetLastError()) {
        case ERROR_SHARING_VIOLATION:
            return LockHolder::live;
        case ERROR_FILE_NOT_FOUND:
            return LockHolder::gone;
        default:
            return LockHolder::unknown;
    }
}

#else

namespace {

// The same file, not merely the same inode number: a file removed and made again at once often
// gets its predecessor's number (ext4 does this), but never its change time.
bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

void pause_at(std::string_view step) {
    if (detail::stale_lock_pause) detail::stale_lock_pause(step);
}

// A descriptor closed on every way out; closing also drops the locks taken through it.
struct Descriptor {
    explicit Descriptor(int fd_) : fd(fd_) {}
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd;
};

// Changed within FRESH_LOCK_AGE of now, either way: a clock a little behind the file system's
// must not make a new file look old. A file from far in the future (another computer's clock)
// is not fresh.
bool is_fresh(const struct stat& file) {
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return true;
    const double age = static_cast<double>(now.tv_sec - file.st_mtim.tv_sec) +
                       static_cast<double>(now.tv_nsec - file.st_mtim.tv_nsec) * 1e-9;
    const double fresh = std::chrono::duration<double>(FRESH_LOCK_AGE).count();
    return age > -fresh && age < fresh;
}

}  // namespace

LockHolder remove_if_stale(const std::filesystem::path& lock_file) {
    struct stat before {};
    if (::lstat(lock_file.c_str(), &before) != 0)
        return errno == ENOENT ? LockHolder::gone : LockHolder::unknown;
    if (S_ISDIR(before.st_mode)) return LockHolder::folder;
    if (!S_ISREG(before.st_mode)) return LockHolder::unknown;
    if (is_fresh(before)) return LockHolder::starting;
    pause_at("looked");

    // From here on every judgement is of the file this descriptor holds: another start may
    // have replaced the file at the path since it was looked at.
    const Descriptor file(::open(lock_file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (file.fd < 0) return errno == ENOENT ? LockHolder::gone : LockHolder::unknown;
    struct stat opened {};
    if (::fstat(file.fd, &opened) != 0) return LockHolder::unknown;
    if (!same_file(before, opened)) return LockHolder::gone;
    if (is_fresh(opened)) return LockHolder::starting;
    pause_at("opened");

    // The holder takes both kinds of lock (flock for this host, fcntl for network file
    // systems). Where flock does not work, the holder could not take it either and holds
    // nothing this call could see, so that case cannot be told.
    if (::flock(file.fd, LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? LockHolder::live : LockHolder::unknown;
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(file.fd, F_SETLK, &whole) != 0)
        return errno == EAGAIN || errno == EACCES ? LockHolder::live : LockHolder::unknown;

    pause_at("locked");

    // Nobody holds it. Another start may have removed it and made a new lock file meanwhile;
    // that one must stay. While this call holds the lock, nobody else removes the file.
    struct stat locked {};
    struct stat now {};
    if (::fstat(file.fd, &locked) != 0 || !same_file(locked, opened)) return LockHolder::gone;
    if (::lstat(lock_file.c_str(), &now) != 0 || !same_file(now, opened)) return LockHolder::gone;
    if (::unlink(lock_file.c_str()) != 0)
        return errno == ENOENT ? LockHolder::gone : LockHolder::unknown;
    return LockHolder::removed;
}

#endif

}  // namespace shell
