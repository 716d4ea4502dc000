// Telling a live lock holder from a lock file that was left behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLockFile>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "shell/stale_lock.h"

namespace fs = std::filesystem;
using shell::LockHolder;

namespace {

struct LockFolder {
    LockFolder() : file(fs::path(dir.path().toStdString()) / "morivane.lock") {}
    // A file as a process that has gone would have left it, last changed `age` ago.
    void leave(const std::string& content, std::chrono::seconds age) const {
        std::ofstream(file, std::ios::binary) << content;
        fs::last_write_time(file, fs::file_time_type::clock::now() - age);
    }
    QTemporaryDir dir;
    fs::path file;
};

TEST(StaleLock, LeftFilesAreRemovedWhateverTheySay) {
    for (const char* content : {"", "\x01\x02 not a lock", "4242\nmorivane\nother-host\n"}) {
        LockFolder folder;
        folder.leave(content, std::chrono::hours(1));
        EXPECT_EQ(shell::remove_if_stale(folder.file), LockHolder::removed) << content;
        EXPECT_FALSE(fs::exists(folder.file)) << content;
    }
}

TEST(StaleLock, HeldFilesAreLeftAlone) {
    LockFolder folder;
    QLockFile lock(QString::fromStdString(folder.file.string()));
    ASSERT_TRUE(lock.tryLock(0));
    fs::last_write_time(folder.file, fs::file_time_type::clock::now() - std::chrono::hours(1));
    EXPECT_EQ(shell::remove_if_stale(folder.file), LockHolder::live);
    EXPECT_TRUE(fs::exists(folder.file));
    lock.unlock();
}

TEST(StaleLock, WhatCannotBeTakenOverIsToldApart) {
    {
        // Just made: its maker may lock it any moment, so it is not even locked to look.
        LockFolder folder;
        folder.leave("", std::chrono::seconds(0));
        EXPECT_EQ(shell::remove_if_stale(folder.file), LockHolder::starting);
        EXPECT_TRUE(fs::exists(folder.file));
        // From another computer whose clock runs far ahead: not new, just odd.
        fs::last_write_time(folder.file, fs::file_time_type::clock::now() + std::chrono::hours(5));
        EXPECT_EQ(shell::remove_if_stale(folder.file), LockHolder::removed);
    }
    {
        LockFolder folder;
        fs::create_directory(folder.file);
        EXPECT_EQ(shell::remove_if_stale(folder.file), LockHolder::folder);
        EXPECT_TRUE(fs::is_directory(folder.file));
    }
    {
        LockFolder folder;
        EXPECT_EQ(shell::remove_if_stale(folder.file), LockHolder::gone);
        fs::create_symlink(folder.file.parent_path() / "elsewhere", folder.file);
        EXPECT_EQ(shell::remove_if_stale(folder.file), LockHolder::unknown);
        EXPECT_TRUE(fs::is_symlink(folder.file));
    }
}

std::string content_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Two starts find the same stale lock at the same moment. One of them is paused between two
// steps of its look while the other takes the folder over: removes the stale file and makes its
// own lock file, which it has not locked yet (a new lock file is made first and locked a moment
// later). Whatever the paused start then finds, it must leave the other's file alone, or both
// would end up running on one folder.
TEST(StaleLock, AStartPausedBetweenItsStepsNeverRemovesTheFileOfOneThatTookOver) {
    enum class Takeover {
        replaced,    // removed and made again: a new inode, or on ext4 often the same number
        same_inode,  // what a reused inode number looks like: the old file's number, new content
    };
    struct Case {
        const char* step;
        Takeover how;
    };
    const Case cases[] = {
        {"looked", Takeover::replaced}, {"looked", Takeover::same_inode},
        {"opened", Takeover::replaced}, {"opened", Takeover::same_inode},
        {"locked", Takeover::replaced},
    };
    for (const Case& c : cases) {
        const std::string name =
            std::string(c.step) + (c.how == Takeover::replaced ? " / replaced" : " / same inode");
        LockFolder folder;
        folder.leave("4242\nmorivane\ngone-host\n", std::chrono::hours(1));
        bool took_over = false;
        bool other_running = false;  // the other start runs without pausing
        shell::detail::stale_lock_pause = [&](std::string_view step) {
            if (step != c.step || took_over || other_running) return;
            other_running = true;
            if (c.how == Takeover::replaced) {
                if (shell::remove_if_stale(folder.file) == LockHolder::removed) {
                    const int fd = ::open(folder.file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                    ASSERT_GE(fd, 0) << name;
                    ASSERT_EQ(::write(fd, "other\n", 6), 6);
                    ::close(fd);
                    took_over = true;
                }
            } else {
                std::ofstream(folder.file, std::ios::binary | std::ios::trunc) << "other\n";
                took_over = true;
            }
            other_running = false;
        };
        const LockHolder paused = shell::remove_if_stale(folder.file);
        shell::detail::stale_lock_pause = nullptr;
        if (took_over) {
            EXPECT_NE(paused, LockHolder::removed) << name;
            ASSERT_TRUE(fs::exists(folder.file)) << name;
            EXPECT_EQ(content_of(folder.file), "other\n") << name;
        } else {
            // The paused start held the lock: the other found it live and left it; only then
            // does the paused one remove the stale file.
            EXPECT_EQ(paused, LockHolder::removed) << name;
            EXPECT_FALSE(fs::exists(folder.file)) << name;
        }
    }
}

}  // namespace
