/*
 * Tests backup_log, which copies the log file into bak/ under a name built from local time to the
 * microsecond and then prunes older backups. Each test gets its own temporary installation and a
 * TZ pinned to JST-9, so the names are predictable. BackupHooks supplies a fixed clock and a
 * callback that runs after the temporary copy is written. The cases cover naming, counters for
 * names already taken, pruning to the greatest names, and failures that must leave bak/ as it was.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>

#include "shell/config_store.h"

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// Sample log text; it only has to come through the copy byte for byte.
const std::string LOG_TEXT = "ADIF export\n<EOH>\n<CALL:6>JA1ZZZ <QSO_DATE:8>20250102 <EOR>\n";

// 2025-01-02 09:30:15.123456 UTC.
const system_clock::time_point FIXED_TIME =
    sys_days{year{2025} / 1 / 2} + 9h + 30min + 15s + microseconds{123456};

class BackupLog : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device seed;
        // The random suffix keeps parallel runs from sharing a directory.
        base = fs::temp_directory_path() / ("morivane-backup-" + std::to_string(seed()));
        paths.emplace(base);
        paths->ensure();
        // Names are local time; a fixed zone makes them predictable (JST has no summer time).
        if (const char* tz = std::getenv("TZ")) saved_tz = tz;
        qputenv("TZ", QByteArray("JST-9"));
        // tzset makes the C library read TZ again, so local-time conversion uses JST-9 from here
        // on.
        tzset();
    }
    void TearDown() override {
        // Restores the caller's TZ, or removes it if there was none, so later tests see the old
        // zone.
        if (saved_tz)
            qputenv("TZ", QByteArray(saved_tz->c_str()));
        else
            qunsetenv("TZ");
        tzset();
        std::error_code ec;
        fs::remove_all(base, ec);
    }

    void write_log(std::string_view text) {
        // Binary mode keeps the text byte-exact, with no newline translation.
        std::ofstream(paths->log_file, std::ios::binary).write(text.data(), std::ssize(text));
    }
    static std::string read_file(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Every file name in bak/.
    std::set<std::string> bak_names() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(paths->bak_dir))
            names.insert(entry.path().filename().string());
        return names;
    }
    // Twelve older backups, morivane_20240101_000000_000001.adi ... _000012.adi.
    std::set<std::string> make_old_backups() {
        std::set<std::string> names;
        // The counters are zero-padded, so the names sort in counter order and pruning drops the
        // lowest counters first.
        for (int i = 1; i <= 12; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "morivane_20240101_000000_%06d.adi", i);
            std::ofstream(paths->bak_dir / name) << "old " << i;
            names.insert(name);
        }
        return names;
    }
    static shell::BackupHooks at(system_clock::time_point when) {
        // The backup sees the given instant as "now", and no after_copy callback runs.
        return {.now = [when] { return when; }, .after_copy = {}};
    }

    fs::path base;
    std::optional<shell::AppPaths> paths;
    std::optional<std::string> saved_tz;
};

TEST_F(BackupLog, CopiesTheLogUnderALocalTimeStamp) {
    write_log(LOG_TEXT);
    const auto made = shell::backup_log(*paths, 10, at(FIXED_TIME));
    ASSERT_TRUE(made);
    // 09:30:15 UTC plus nine hours is 18:30:15 JST, with the microseconds 123456 appended.
    EXPECT_EQ(*made, paths->bak_dir / "morivane_20250102_183015_123456.adi");
    EXPECT_EQ(read_file(*made), LOG_TEXT);
    EXPECT_EQ(bak_names(), std::set<std::string>{"morivane_20250102_183015_123456.adi"});

    // Leading zeros of the fraction, and a stamp across midnight local time.
    const auto late = sys_days{year{2024} / 12 / 31} + 15h + 0min + 7s + microseconds{42};
    // 15:00:07 UTC on 2024-12-31 is 00:00:07 JST on 2025-01-01, and 42 µs is padded to 000042.
    EXPECT_EQ(shell::backup_log(*paths, 10, at(late))->filename(),
              "morivane_20250101_000007_000042.adi");
}

TEST_F(BackupLog, RealClockNameHasTheStampShape) {
    write_log(LOG_TEXT);
    const auto made = shell::backup_log(*paths);
    ASSERT_TRUE(made);
    EXPECT_TRUE(std::regex_match(made->filename().string(),
                                 std::regex(R"(morivane_\d{8}_\d{6}_\d{6}\.adi)")))
        << *made;
    EXPECT_EQ(read_file(*made), LOG_TEXT);
}

TEST_F(BackupLog, SameMicrosecondGetsACounter) {
    write_log(LOG_TEXT);
    const std::string stem = "morivane_20250102_183015_123456";
    // The limit of 200 keeps pruning out of the way while the same stamp is used three times.
    EXPECT_EQ(shell::backup_log(*paths, 200, at(FIXED_TIME))->filename(), stem + ".adi");
    EXPECT_EQ(shell::backup_log(*paths, 200, at(FIXED_TIME))->filename(), stem + "_01.adi");
    EXPECT_EQ(shell::backup_log(*paths, 200, at(FIXED_TIME))->filename(), stem + "_02.adi");

    // The counter keeps at least two digits and grows past them.
    for (int i = 3; i <= 99; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%s_%02d.adi", stem.c_str(), i);
        std::ofstream(paths->bak_dir / name) << "taken";
    }
    // With _03 to _99 taken, the next name is _100. The total is 101: the plain name, 99 numbered
    // names and _100.
    EXPECT_EQ(shell::backup_log(*paths, 200, at(FIXED_TIME))->filename(), stem + "_100.adi");
    EXPECT_EQ(bak_names().size(), 101u);
}

TEST_F(BackupLog, PrunesToTheGreatestNames) {
    const auto old = make_old_backups();
    std::ofstream(paths->bak_dir / "notes.txt") << "not a backup";
    std::ofstream(paths->bak_dir / "morivane_manual.txt") << "not a backup";
    fs::create_directories(paths->bak_dir / "updates");
    write_log(LOG_TEXT);

    // With a limit of 10, the new backup and the nine greatest old names stay, so 000001 to 000003
    // go. Names that do not match the backup pattern, and the folder, are left alone.
    const auto made = shell::backup_log(*paths, 10, at(FIXED_TIME));
    ASSERT_TRUE(made);
    // The new one plus the nine newest old ones (000004 .. 000012) remain.
    std::set<std::string> expected(std::next(old.begin(), 3), old.end());
    expected.insert(made->filename().string());
    expected.insert({"notes.txt", "morivane_manual.txt", "updates"});
    EXPECT_EQ(bak_names(), expected);
}

TEST_F(BackupLog, NothingToBackUpPrunesNothing) {
    const auto old = make_old_backups();
    // A missing or empty log gives no backup and prunes nothing.
    EXPECT_FALSE(shell::backup_log(*paths, 10, at(FIXED_TIME)));  // no log file
    write_log("");
    EXPECT_FALSE(shell::backup_log(*paths, 10, at(FIXED_TIME)));  // empty log file
    EXPECT_EQ(bak_names(), old);
}

TEST_F(BackupLog, LogGrowingDuringCopyFailsAndLeavesNoTrace) {
    const auto old = make_old_backups();
    write_log(LOG_TEXT);
    bool temp_seen = false;
    shell::BackupHooks hooks = at(FIXED_TIME);
    // Checks that the temporary copy is a .tmp file in bak/ holding the full log, then grows the
    // log so the size check after the copy fails.
    hooks.after_copy = [&](const fs::path& temp) {
        temp_seen = fs::is_regular_file(temp) && temp.parent_path() == paths->bak_dir &&
                    temp.extension() == ".tmp" && read_file(temp) == LOG_TEXT;
        std::ofstream(paths->log_file, std::ios::app) << "<CALL:6>JA2ZZZ <EOR>\n";
    };
    try {
        shell::backup_log(*paths, 10, hooks);
        ADD_FAILURE() << "backup succeeded";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Backup size verification failed");
    }
    EXPECT_TRUE(temp_seen);
    // The temporary file is removed and no pruning happens.
    EXPECT_EQ(bak_names(), old);  // no backup, no temporary file, nothing pruned
}

TEST_F(BackupLog, UnreadableLogFailsWithSystemErrorAndLeavesNoTrace) {
    const auto old = make_old_backups();
    // A folder where the log should be makes reading fail with std::system_error.
    fs::create_directories(paths->log_file / "inside");  // the log is a folder
    EXPECT_THROW(shell::backup_log(*paths, 10, at(FIXED_TIME)), std::system_error);
    EXPECT_EQ(bak_names(), old);
}

}  // namespace
