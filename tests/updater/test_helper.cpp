// The staged update end to end in temporary installations: staging, the helper's run with real
// processes for the launching program, a second instance and the restarted program, the swap
// with its rollbacks, and the restart receipt.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QLockFile>
#include <QRegularExpression>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/updater/package_fixture.h"
#include "updater/platform.h"
#include "updater/update.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using updater::Manifest;

// Old contents of the fixture installation; the default release differs in both, so a replaced
// file can be told apart by its content.
constexpr char OLD_EXE[] = "MZ old program";
constexpr char OLD_LICENSE[] = "TBSKmodem licence, old text\n";

// The system's platform, with the restart redirected to the stand-in (the packaged executable
// cannot run here) and every replacement recorded, and failed on request.
class TestPlatform : public updater::SystemPlatform {
public:
    struct Start {
        fs::path program;
        std::vector<std::string> arguments;
        fs::path working_dir;
        updater::Environment extra;
        std::int64_t pid = 0;
    };

    // Messages are collected instead of shown, so tests can compare the exact title and text.
    void show_error(const std::string& title, const std::string& text) override {
        messages.emplace_back(title, text);
    }
    // False by default, which makes launch_updater refuse; the launch test sets it to true.
    bool runs_as_packaged_executable() const override { return packaged; }
    // An empty path falls back to the real executable path.
    fs::path executable_path() const override {
        return executable.empty() ? SystemPlatform::executable_path() : executable;
    }
    std::unique_ptr<updater::ChildProcess> start_process(
        const fs::path& program, const std::vector<std::string>& arguments,
        const fs::path& working_dir, const updater::Environment& extra) override {
        if (program.filename() != updater::EXE)
            return SystemPlatform::start_process(program, arguments, working_dir, extra);
        auto child = SystemPlatform::start_process(UPDATER_STANDIN, restart, working_dir, extra);
        starts.push_back({program, arguments, working_dir, extra, child->pid()});
        return child;
    }
    // The name is recorded before the hook runs, so the hook's list already holds the current
    // attempt (size 1 on the first call), and a throw skips the real replacement and leaves the
    // target untouched.
    void replace_file(const fs::path& source, const fs::path& target) override {
        const std::string name = target.lexically_relative(root).generic_string();
        replaced.push_back(name);
        if (fail_replace) fail_replace(name, replaced);
        SystemPlatform::replace_file(source, target);
    }

    // Installation root; replaced files are recorded relative to it.
    fs::path root;
    std::vector<std::string> restart = {"restart-ok"};
    // Optional hook run before each replacement; it fails a call by throwing.
    std::function<void(const std::string&, const std::vector<std::string>&)> fail_replace;
    bool packaged = false;
    fs::path executable;
    std::vector<std::pair<std::string, std::string>> messages;
    std::vector<Start> starts;
    std::vector<std::string> replaced;
};

// A stand-in process, killed and collected when the test is done with it.
class StandIn {
public:
    explicit StandIn(std::vector<std::string> arguments)
        : _child(updater::system_platform().start_process(UPDATER_STANDIN, arguments,
                                                          fs::current_path(), {})) {}
    ~StandIn() { stop(_child->pid()); }
    std::int64_t pid() const { return _child->pid(); }
    bool running() { return _child->running(); }

    static void stop(std::int64_t pid) {
        ::kill(pid_t(pid), SIGKILL);
        ::waitpid(pid_t(pid), nullptr, 0);
    }

private:
    std::unique_ptr<updater::ChildProcess> _child;
};

// The message contains simulated, which FailedSwapRollsBack looks for in the recorded detail.
void throw_error(const std::string& name, std::errc code) {
    throw fs::filesystem_error("simulated", fs::path(name), std::make_error_code(code));
}

class Helper : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(_dir.isValid());
        base = fs::path(_dir.path().toStdString());
        root = base / "MORIVANE";
        // An installation at version 0.15 with user files in config, log and bak. Everything in
        // bak except the updater's two folders counts as the installation, so bak/nested must
        // survive the update and show up in the snapshot.
        fixture::write_file(root / updater::EXE, OLD_EXE);
        fixture::write_file(root / updater::LICENSE, OLD_LICENSE);
        updater::create_manifest(root, "0.15");
        fixture::write_file(root / "config" / "config.json", "{\n  \"language\": \"ja\"\n}");
        fixture::write_file(root / "log" / "morivane.adi", "header\n<EOH>\n<CALL:5>JA1ZZ <EOR>\n");
        fixture::write_file(root / "bak" / "morivane_20250101_000000_000000.adi", "<EOH>\n");
        fixture::write_file(root / "bak" / "nested" / "note.txt", "kept");
        package = fixture::release("0.16");
        package.write(base / "release.zip");
        // The platform and timings are plain members, so a test may change them after SetUp and
        // before run_helper.
        platform.root = root;
        // Short waits keep the failing cases quick; parent_wait is long enough for the 300 ms
        // parent in the success test.
        timings.parent_wait = 10s;
        timings.lock_wait = 300ms;
        timings.receipt_wait = 20s;
        timings.receipt_poll = 20ms;
        timings.replace_pause = 1ms;
    }

    // The installation as the operator sees it: everything but the updater's own folders.
    std::map<std::string, std::string> installation() const {
        // Leaves out the staging and snapshot folders, so comparing against a later call ignores
        // what the helper writes for itself.
        return fixture::tree(root, {"bak/updates", "bak/update-snapshots"});
    }

    // Same three words that follow --apply-update on the helper's command line: stage, root and
    // parent pid, all as text.
    int run_helper(const fs::path& stage, std::int64_t parent_pid) {
        return updater::helper_main({stage.string(), root.string(), std::to_string(parent_pid)},
                                    platform, timings);
    }

    // The id of a process that has already ended.
    std::int64_t gone_pid() {
        auto child =
            updater::system_platform().start_process(UPDATER_STANDIN, {"sleep", "0"}, base, {});
        while (child->running()) std::this_thread::sleep_for(5ms);
        return child->pid();
    }

    // Directory order is unspecified; tests take front() only after asserting there is exactly one
    // entry.
    std::vector<fs::path> snapshots() const {
        std::vector<fs::path> found;
        const fs::path folder = root / "bak" / "update-snapshots";
        if (fs::exists(folder))
            for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path());
        return found;
    }

    // The snapshot holds the installation as it was, and nothing of the updater's own.
    void expect_snapshot_of(const fs::path& snapshot,
                            const std::map<std::string, std::string>& before) {
        auto held = fixture::tree(snapshot);
        held.erase("config/morivane.lock");  // the helper's own lock, held while copying
        EXPECT_EQ(held, before);
    }

    // Parses the helper's result.json record of status, backup, version and detail.
    Manifest journal(const fs::path& stage) const {
        return Manifest::parse(fixture::read_file(stage / "result.json"));
    }

    fs::path base;
    fs::path root;
    fixture::Package package;
    TestPlatform platform;
    updater::HelperTimings timings;

private:
    QTemporaryDir _dir;
};

// The stage is a 32-hex-digit folder under bak/updates. It holds a byte-for-byte copy of the
// package with its modification time kept, and request.json with the root and the installed
// version as compact JSON.
TEST_F(Helper, StagingCopiesInspectsAndWritesTheRequest) {
    const fs::path stage = updater::prepare_update(base / "release.zip", root, "0.15");
    EXPECT_EQ(stage.parent_path(), root / "bak" / "updates");
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$"))
                    .match(QString::fromStdString(stage.filename().string()))
                    .hasMatch())
        << stage;
    EXPECT_EQ(fixture::read_file(stage / "release.zip"), fixture::read_file(base / "release.zip"));
    EXPECT_EQ(fs::last_write_time(stage / "release.zip"),
              fs::last_write_time(base / "release.zip"));
    EXPECT_EQ(fixture::read_file(stage / "request.json"),
              "{\"root\": \"" + root.string() + "\", \"version\": \"0.15\"}");
}

TEST_F(Helper, StagingEscapesNonAsciiInTheRequest) {
    const fs::path other = base / "局" / "MORIVANE";
    fs::create_directories(other.parent_path());
    fs::rename(root, other);
    const fs::path stage = updater::prepare_update(base / "release.zip", other, "0.15");
    const std::string request = fixture::read_file(stage / "request.json");
    EXPECT_NE(request.find("\\u5c40"), std::string::npos) << request;
    EXPECT_EQ(Manifest::parse(request)["root"], other.string());
}

// A 0.14 package against installed 0.15 is refused during staging, and its stage folder is
// removed, leaving bak/updates present but empty.
TEST_F(Helper, StagingRemovesTheFolderOfARefusedPackage) {
    fixture::release("0.14").write(base / "old.zip");
    try {
        updater::prepare_update(base / "old.zip", root, "0.15");
        ADD_FAILURE() << "a downgrade was staged";
    } catch (const updater::UpdateError& error) {
        EXPECT_STREQ(error.what(), "旧版への更新はできません");
    }
    EXPECT_TRUE(fs::is_empty(root / "bak" / "updates"));
}

// bak/updates is a link to a folder outside the installation; staging refuses it and writes
// nothing through the link.
TEST_F(Helper, StagingRefusesALinkedUpdatesFolder) {
    fs::create_directories(base / "elsewhere");
    fs::create_directory_symlink(base / "elsewhere", root / "bak" / "updates");
    try {
        updater::prepare_update(base / "release.zip", root, "0.15");
        ADD_FAILURE() << "staged through a link";
    } catch (const updater::UpdateError& error) {
        EXPECT_STREQ(error.what(), "リンク先は更新できません: bak/updates");
    }
    EXPECT_TRUE(fs::is_empty(base / "elsewhere"));
}

// platform.packaged is false here, so launching stops before it copies the helper executable into
// the stage.
TEST_F(Helper, LaunchingNeedsThePackagedExecutable) {
    const fs::path stage = updater::prepare_update(base / "release.zip", root, "0.15");
    try {
        updater::launch_updater(stage, root, platform);
        ADD_FAILURE() << "launched from a build that is not the packaged program";
    } catch (const updater::UpdateError& error) {
        EXPECT_STREQ(error.what(), "Windows EXE版から更新してください");
    }
    EXPECT_FALSE(fs::exists(stage / "MORIVANE-updater.exe"));
}

TEST_F(Helper, LaunchStartsACopyWithTheHelperCommandLine) {
    const fs::path stage = updater::prepare_update(base / "release.zip", root, "0.15");
    platform.packaged = true;
    platform.executable = UPDATER_STANDIN;
    updater::launch_updater(stage, root, platform);
    EXPECT_EQ(fixture::read_file(stage / "MORIVANE-updater.exe"),
              fixture::read_file(UPDATER_STANDIN));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!fs::exists(stage / "launched.txt") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    // Expected lines: the four arguments (the flag, the stage, the root, and this test's pid as
    // the parent) followed by the working folder, which is the stage.
    EXPECT_EQ(fixture::read_file(stage / "launched.txt"),
              "--apply-update\n" + stage.string() + "\n" + root.string() + "\n" +
                  std::to_string(QCoreApplication::applicationPid()) + "\n" + stage.string() +
                  "\n");
}

TEST_F(Helper, SuccessfulUpdateRestartsAndGetsTheReceipt) {
    const auto before = installation();
    const fs::path stage = updater::prepare_update(base / "release.zip", root, "0.15");
    // Only the staged copy counts from here on.
    fixture::write_file(base / "release.zip", "replaced after staging");
    StandIn parent({"sleep", "300"});

    EXPECT_EQ(run_helper(stage, parent.pid()), 0);

    EXPECT_TRUE(platform.messages.empty());
    EXPECT_FALSE(fs::exists(stage / "helper-error.txt"));
    EXPECT_FALSE(fs::exists(stage / "restart-error.txt"));
    EXPECT_EQ(fixture::read_file(root / updater::EXE), package.find(updater::EXE)->data);
    EXPECT_EQ(fixture::read_file(root / updater::LICENSE), package.find(updater::LICENSE)->data);
    EXPECT_EQ(fixture::read_file(root / updater::MANIFEST), package.find(updater::MANIFEST)->data);
    EXPECT_EQ(fixture::read_file(stage / "payload" / updater::EXE),
              package.find(updater::EXE)->data);
    // Replacement order is executable, licence, manifest, with one attempt each.
    EXPECT_EQ(platform.replaced,
              (std::vector<std::string>{updater::EXE, updater::LICENSE, updater::MANIFEST}));

    ASSERT_EQ(snapshots().size(), 1u);
    const fs::path snapshot = snapshots().front();
    // Snapshot folder names are eight digits, six digits and eight hex digits joined by
    // underscores.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]{8}_[0-9]{6}_[0-9a-f]{8}$"))
                    .match(QString::fromStdString(snapshot.filename().string()))
                    .hasMatch())
        << snapshot;
    expect_snapshot_of(snapshot, before);
    // The journal names the snapshot as the backup and records the new version with an empty
    // detail.
    EXPECT_EQ(fixture::read_file(stage / "result.json"),
              "{\"status\": \"succeeded\", \"backup\": \"" + snapshot.string() +
                  "\", \"version\": \"0.16\", \"detail\": \"\"}");

    // The restarted program: the executable in the root, started there with a fresh token,
    // which came back in its receipt.
    ASSERT_EQ(platform.starts.size(), 1u);
    // The restart ran the root's executable with no arguments and the root as its folder, with
    // exactly one extra environment entry: a fresh 32-hex-digit token.
    const auto& start = platform.starts.front();
    EXPECT_EQ(start.program, root / updater::EXE);
    EXPECT_TRUE(start.arguments.empty());
    EXPECT_EQ(start.working_dir, root);
    ASSERT_EQ(start.extra.size(), 1u);
    EXPECT_EQ(start.extra.front().first, "MORIVANE_RESTART_TOKEN");
    const std::string token = start.extra.front().second;
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$"))
                    .match(QString::fromStdString(token))
                    .hasMatch());
    EXPECT_EQ(fixture::read_file(root / "bak" / "updates" / "restart-ready.json"),
              "{\"token\": \"" + token +
                  "\", \"version\": \"0.15\", \"pid\": " + std::to_string(start.pid) + "}");
    StandIn::stop(start.pid);

    // The lock is free again for the next start.
    QLockFile lock(QString::fromStdString((root / "config" / "morivane.lock").string()));
    EXPECT_TRUE(lock.tryLock(0));
}

TEST_F(Helper, ParentStillRunningPastTheWait) {
    const auto before = installation();
    const fs::path stage = updater::prepare_update(base / "release.zip", root, "0.15");
    // The parent sleeps 30 s while the helper waits only 300 ms, so the helper gives up with exit
    // code 1 and writes the same text it shows.
    StandIn parent({"sleep", "30000"});
    timings.parent_wait = 300ms;

    EXPECT_EQ(run_helper(stage, parent.pid()), 1);

    EXPECT_EQ(fixture::read_file(stage / "helper-error.txt"),
              "アプリの終了待ちがタイムアウトしました");
    EXPECT_EQ(platform.messages, (std::vector<std::pair<std::string, std::string>>{
                                     {"MORIVANE 更新", "アプリの終了待ちがタイムアウトしました"}}));
    // The helper leaves the parent running, and nothing is snapshotted, replaced or restarted.
    EXPECT_TRUE(parent.running());
    EXPECT_EQ(installation(), before);
    EXPECT_TRUE(snapshots().empty());
    EXPECT_TRUE(platform.starts.empty());
}

TEST_F(Helper, LockHeldByAnotherProcess) {
    const auto before = installation();
    const fs::path stage = updater::prepare_update(base / "release.zip", root, "0.15");
    // hold-lock creates base/locked only after it has taken the lock, so waiting for that file
    // makes sure the lock is held before the helper tries for its 300 ms lock_wait.
    StandIn other({"hold-lock", root.string(), "30000"});
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!fs::exists(base / "locked") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(base / "locked"));

    // The parent has already ended, so only the lock can stop the helper.
    EXPECT_EQ(run_helper(stage, gone_pid()), 1);

    EXPECT_EQ(fixture::read_file(stage / "helper-error.txt"), "別のMORIVANEが実行中です");
    ASSERT_EQ(platform.messages.size(), 1u);
    EXPECT_EQ(platform.messages.front().second, "別のMORIVANEが実行中です");
    auto after = installation();
    after.erase("config/morivane.lock");  // the other instance's, still held
    EXPECT_EQ(after, before);
    EXPECT_TRUE(snapshots().empty());
}

TEST_F(Helper, InstalledManifestEditedAfterStaging) {
    const fs::path stage = updater::prepare_update(base / "release.zip", root, "0.15");
    // The installed manifest now says 0.14 while request.json says 0.15; the helper stops before
    // any snapshot or replacement and writes no journal.
    updater::create_manifest(root, "0.14");
    const auto before = installation();

    EXPECT_EQ(run_helper(stage, gone_pid()), 1);

    EXPECT_EQ(fixture::read_file(stage / "helper-error.txt"), "更新先のバージョンが変わっています");
    EXPECT_EQ(installation(), before);
    EXPECT_TRUE(snapshots().empty());
    EXPECT_FALSE(fs::exists(stage / "result.json"));
    EXPECT_TRUE(platform.replaced.empty());
}

TEST_F(Helper, RequestForAnotherInstallation) {
    const fs::path stage = updater::prepare_update(base / "release.zip", root, "0.15");
    // request.json now names a different root from the one passed to the helper, which refuses
    // without touching the installation.
    fixture::write_file(stage / "request.json",
                        "{\"root\": \"" + (base / "other").string() + "\", \"version\": \"0.15\"}");
    const auto before = installation();

    EXPECT_EQ(run_helper(stage, gone_pid()), 1);

    EXPECT_EQ(fixture::read_file(stage / "helper-error.txt"), "更新先が一致しません");
    EXPECT_EQ(installation(), before);
}

TEST_F(Helper, MissingLicenceFailsTheSnapshot) {
    const fs::path stage = updater::prepare_update(base / "release.zip", root, "0.15");
    // The licence is removed after staging, so copying it into the snapshot fails; the error names
    // the file and nothing is replaced.
    fs::remove(root / updater::LICENSE);
    const auto before = installation();

    EXPECT_EQ(run_helper(stage, gone_pid()), 1);

    const std::string error = fixture::read_file(stage / "helper-error.txt");
    EXPECT_NE(error.find("TBSKmodem_LICENSE.txt"), std::string::npos) << error;
    EXPECT_EQ(installation(), before);
    EXPECT_TRUE(snapshots().empty());  // the partial snapshot is gone
    EXPECT_FALSE(fs::exists(stage / "result.json"));
    EXPECT_TRUE(platform.replaced.empty());
}

// One scripted swap failure: the hook, the replacement attempts expected in order, the journal
// status, and the files expected to stay as the new release.
struct SwapFailure {
    const char* name;
    std::function<void(const std::string&, const std::vector<std::string>&)> fail;
    std::vector<std::string> calls;  // replacements tried, rollback included
    const char* status;
    std::vector<std::string> not_restored;  // names left as the new release
};

// The three names as std::string, compared by the hooks and used in the expected call lists.
const std::string EXE_NAME = updater::EXE;
const std::string LICENSE_NAME = updater::LICENSE;
const std::string MANIFEST_NAME = updater::MANIFEST;

// As these cases show, a permission error on the executable is tried again, while an I/O error
// ends the swap, after which files already replaced are restored in reverse order.
const SwapFailure SWAP_FAILURES[] = {
    {"executable stays in use",
     [](const std::string& name, const std::vector<std::string>&) {
         // Every executable attempt fails, so all 50 calls are on it; nothing was replaced, so
         // rollback makes no calls.
         if (name == EXE_NAME) throw_error(name, std::errc::permission_denied);
     },
     std::vector<std::string>(50, EXE_NAME),
     "rolled_back",
     {}},
    {"third file fails",
     [](const std::string& name, const std::vector<std::string>&) {
         // The manifest fails on the third call; rollback restores the licence and then the
         // executable, five calls in all.
         if (name == MANIFEST_NAME) throw_error(name, std::errc::io_error);
     },
     {EXE_NAME, LICENSE_NAME, MANIFEST_NAME, LICENSE_NAME, EXE_NAME},
     "rolled_back",
     {}},
    {"in use for a while, then third file fails",
     [](const std::string& name, const std::vector<std::string>& calls) {
         // The list includes the current call, so sizes 1 to 3 fail and the fourth attempt
         // succeeds; then the licence goes in, the manifest fails, and the licence and executable
         // are restored, eight calls in all.
         if (name == EXE_NAME && calls.size() < 4) throw_error(name, std::errc::permission_denied);
         if (name == MANIFEST_NAME) throw_error(name, std::errc::io_error);
     },
     {EXE_NAME, EXE_NAME, EXE_NAME, EXE_NAME, LICENSE_NAME, MANIFEST_NAME, LICENSE_NAME, EXE_NAME},
     "rolled_back",
     {}},
    {"executable cannot be restored",
     [](const std::string& name, const std::vector<std::string>& calls) {
         // The first executable call (size 1) succeeds and the manifest fails. The licence is
         // restored, but restoring the executable at size 5 fails, so the executable stays new and
         // the status is rollback_failed.
         if (name == MANIFEST_NAME || (name == EXE_NAME && calls.size() > 1))
             throw_error(name, std::errc::io_error);
     },
     {EXE_NAME, LICENSE_NAME, MANIFEST_NAME, LICENSE_NAME, EXE_NAME},
     "rollback_failed",
     {EXE_NAME}},
};

TEST_F(Helper, FailedSwapRollsBack) {
    for (const SwapFailure& c : SWAP_FAILURES) {
        SCOPED_TRACE(c.name);
        // Removing root also removes the previous case's stage and snapshot. Resetting the
        // platform and rerunning SetUp rebuild the installation and release.zip, so each case
        // expects exactly one snapshot.
        fs::remove_all(root);  // a fresh installation for each case
        platform = TestPlatform();
        SetUp();
        const auto before = installation();
        const fs::path stage = updater::prepare_update(base / "release.zip", root, "0.15");
        platform.fail_replace = c.fail;

        EXPECT_EQ(run_helper(stage, gone_pid()), 1);

        EXPECT_EQ(platform.replaced, c.calls);
        ASSERT_EQ(snapshots().size(), 1u);
        const fs::path snapshot = snapshots().front();
        expect_snapshot_of(snapshot, before);

        // Expected files are the originals, except those left as the new release.
        auto expected = before;
        for (const auto& name : c.not_restored) expected[name] = package.find(name)->data;
        EXPECT_EQ(installation(), expected);  // no temporary file left behind either

        const Manifest record = journal(stage);
        EXPECT_EQ(record["status"], c.status);
        EXPECT_EQ(record["backup"], snapshot.string());
        EXPECT_EQ(record["version"], "0.16");
        const std::string detail = record["detail"];
        const std::string error = fixture::read_file(stage / "helper-error.txt");
        // The error starts with the snapshot path. The detail is the cause followed by "; " and
        // the restore failures, which are empty after a full rollback.
        const std::string prefix = "更新失敗。バックアップ: " + snapshot.string() + " / ";
        EXPECT_TRUE(error.starts_with(prefix)) << error;
        // The cause is the text before the first "; ".
        const std::string cause = detail.substr(0, detail.find("; "));
        EXPECT_NE(cause.find("simulated"), std::string::npos) << detail;
        if (c.not_restored.empty()) {
            EXPECT_EQ(detail, cause + "; ");
            EXPECT_EQ(error, prefix + cause + " / 旧版に復元済み");
        } else {
            // After a failed restore, the text after the cause lists failures as name: message,
            // starting with the executable.
            const std::string failures = detail.substr(cause.size() + 2);
            EXPECT_TRUE(failures.starts_with(EXE_NAME + ": ")) << failures;
            EXPECT_EQ(error, prefix + cause + " / 復元失敗: " + failures);
        }
        ASSERT_EQ(platform.messages.size(), 1u);
        EXPECT_EQ(platform.messages.front(), std::make_pair(std::string("MORIVANE 更新"), error));
        EXPECT_TRUE(platform.starts.empty());  // the old program is not started again
    }
}

TEST_F(Helper, RestartedProgramExitsBeforeItsReceipt) {
    const fs::path stage = updater::prepare_update(base / "release.zip", root, "0.15");
    // A receipt of an earlier update carries another token and must not count.
    fixture::write_file(root / "bak" / "updates" / "restart-ready.json",
                        "{\"token\": \"0123456789abcdef0123456789abcdef\", \"version\": "
                        "\"0.15\", \"pid\": 1}");
    // restart-exit ends at once without reporting, and the stale receipt carries another token.
    // The helper therefore returns 2, while the journal still records success.
    platform.restart = {"restart-exit"};

    EXPECT_EQ(run_helper(stage, gone_pid()), 2);

    ASSERT_EQ(snapshots().size(), 1u);
    // The message joins, line by line, the unconfirmed-restart notice, the executable to start by
    // hand, the snapshot path and the reason.
    const std::string message = "更新は完了しましたが再起動を確認できません。\n" +
                                (root / updater::EXE).string() + " を起動してください。\n" +
                                "バックアップ: " + snapshots().front().string() + "\n" +
                                "再起動したアプリが画面表示前に終了しました";
    EXPECT_EQ(fixture::read_file(stage / "restart-error.txt"), message);
    EXPECT_EQ(platform.messages,
              (std::vector<std::pair<std::string, std::string>>{{"MORIVANE 更新", message}}));
    // A restart failure goes to restart-error.txt, not helper-error.txt.
    EXPECT_FALSE(fs::exists(stage / "helper-error.txt"));
    EXPECT_EQ(journal(stage)["status"], "succeeded");
    EXPECT_EQ(fixture::read_file(root / updater::EXE), package.find(updater::EXE)->data);
}

TEST_F(Helper, RestartNotConfirmedInTime) {
    const fs::path stage = updater::prepare_update(base / "release.zip", root, "0.15");
    // restart-silent lives 20 s without writing a receipt while receipt_wait is 300 ms, so the
    // helper returns 2 and the timeout reason ends the message.
    platform.restart = {"restart-silent", "20000"};
    timings.receipt_wait = 300ms;

    EXPECT_EQ(run_helper(stage, gone_pid()), 2);

    ASSERT_EQ(platform.starts.size(), 1u);
    StandIn::stop(platform.starts.front().pid);
    const std::string text = fixture::read_file(stage / "restart-error.txt");
    EXPECT_TRUE(text.ends_with("\n再起動画面を確認できませんでした")) << text;
    EXPECT_EQ(fixture::read_file(root / updater::EXE), package.find(updater::EXE)->data);
}

// report_startup works on this process's environment.
class StartupReport : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(_dir.isValid());
        root = fs::path(_dir.path().toStdString());
    }
    // The token lives in this process's environment, so it is cleared after each test to keep it
    // out of the next one.
    void TearDown() override { qunsetenv("MORIVANE_RESTART_TOKEN"); }
    // The receipt path that report_startup writes under the given root.
    fs::path receipt() const { return root / "bak" / "updates" / "restart-ready.json"; }
    fs::path root;

private:
    QTemporaryDir _dir;
};

TEST_F(StartupReport, WritesNoReceiptWithoutAValidToken) {
    // Rejected: unset, empty, upper-case hex, 31 and 33 characters, a non-hex letter, and 32
    // characters with a leading space. Only 32 lower-case hex digits count.
    const std::optional<std::string> values[] = {
        std::nullopt,
        std::string(""),
        std::string("0123456789ABCDEF0123456789ABCDEF"),   // upper case
        std::string("0123456789abcdef0123456789abcde"),    // 31
        std::string("0123456789abcdef0123456789abcdef0"),  // 33
        std::string("0123456789abcdef0123456789abcdeg"),
        std::string(" 0123456789abcdef0123456789abcde"),
    };
    for (const auto& value : values) {
        if (value)
            qputenv("MORIVANE_RESTART_TOKEN", QByteArray::fromStdString(*value));
        else
            qunsetenv("MORIVANE_RESTART_TOKEN");
        updater::report_startup(root);
        EXPECT_FALSE(fs::exists(receipt())) << value.value_or("(unset)");
        // The variable is removed even when the token is rejected.
        EXPECT_FALSE(qEnvironmentVariableIsSet("MORIVANE_RESTART_TOKEN"))
            << value.value_or("(unset)");
    }
}

TEST_F(StartupReport, WritesTheReceiptByRename) {
    // An older receipt is already there and must be replaced whole.
    fixture::write_file(receipt(), "{\"token\": \"older\"}");
    const std::string token = "0123456789abcdef0123456789abcdef";
    qputenv("MORIVANE_RESTART_TOKEN", QByteArray::fromStdString(token));

    updater::report_startup(root);

    EXPECT_EQ(fixture::read_file(receipt()),
              "{\"token\": \"" + token + "\", \"version\": \"0.15\", \"pid\": " +
                  std::to_string(QCoreApplication::applicationPid()) + "}");
    // The receipt is written to restart-ready.tmp and then renamed, so no temporary file remains.
    EXPECT_FALSE(fs::exists(root / "bak" / "updates" / "restart-ready.tmp"));
    EXPECT_FALSE(qEnvironmentVariableIsSet("MORIVANE_RESTART_TOKEN"));
}

}  // namespace
