// A save killed at any moment (SIGKILL: nothing of the process runs any more) leaves the old or
// the new configuration, never a partial one: a helper that saves without pause is killed at
// random moments, 200 times, and the file is loaded after each.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "shell/config_store.h"
#include "tests/shell/config_saver.h"

namespace fs = std::filesystem;

extern char** environ;

namespace {

TEST(ConfigKill, KilledSavesLeaveTheOldOrTheNewFile) {
    std::random_device seed;
    const fs::path base =
        fs::temp_directory_path() / ("morivane-config-kill-" + std::to_string(seed()));
    fs::create_directories(base);
    std::mt19937 random(11);  // fixed: the same moments every run

    long long last_n = 0;
    for (int round = 0; round < 200; ++round) {
        std::string program = CONFIG_SAVER, folder = base.string();
        char* args[] = {program.data(), folder.data(), nullptr};
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, args[0], &actions, nullptr, args, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // Once it has saved for the first time, it does nothing but save: a moment within the
        // next few saves.
        char ready[6] = {};
        EXPECT_EQ(::read(out[0], ready, sizeof ready), 6) << "round " << round;
        ::close(out[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 30'000));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // Killed while it ran: an exit of its own means it could not load the last file.
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << ": saver ended on its own";

        shell::ConfigStore store{shell::AppPaths(base)};
        store.load();
        ASSERT_FALSE(store.load_problem) << "round " << round << ": " << store.load_problem->reason;
        const long long n = shell::config_int(store.data, {"n"}, 0);
        // Each saver saved at least once before it was killed; its file or a later one is there.
        ASSERT_GT(n, last_n) << "round " << round << ": an older file came back";
        EXPECT_EQ(shell::config_string(store.data, {"pad"}, "").size(), configtest::expected_pad(n))
            << "round " << round;
        EXPECT_EQ(shell::config_string(store.data, {"callsign"}, ""), "JA" + std::to_string(n))
            << "round " << round;
        last_n = n;
    }
    EXPECT_FALSE(fs::exists(base / "config" / "config.json.broken"));
    std::error_code ignored;
    fs::remove_all(base, ignored);
}

}  // namespace
