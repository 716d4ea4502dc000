// Telling a live lock holder from a lock file that was left behind.
#include <gtest/gtest.h>

#include <QLockFile>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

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

}  // namespace
