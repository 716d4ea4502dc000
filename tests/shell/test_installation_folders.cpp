// Where a started program keeps its files: beside itself when its folder is a portable
// installation, else in the per-user data folder, with the licences where the install put them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>

#include "shell/app_paths.h"

namespace fs = std::filesystem;

namespace {

// Sets or clears an environment variable for one scope, then puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : _name(name) {
        if (const char* old = std::getenv(name)) _old = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (_old)
            setenv(_name, _old->c_str(), 1);
        else
            unsetenv(_name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* _name;
    std::optional<std::string> _old;
};

class InstallationFolders : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device seed;
        root = fs::temp_directory_path() / ("morivane-folders-" + std::to_string(seed()));
        fs::create_directories(root / "home");
        fs::create_directories(root / "data");
    }
    void TearDown() override {
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(root, ec))
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root, ec);
    }
    fs::path root;
};

TEST_F(InstallationFolders, PortableFolderOrPerUserDataFolder) {
    const struct {
        const char* name;
        std::function<void(const fs::path& program_dir)> make;
        bool portable;
        bool read_only = false;  // an administrator may still write there
    } cases[] = {
        {"writable with config/",
         [](const fs::path& dir) { fs::create_directories(dir / "config"); }, true},
        {"config/ is a link to a folder",
         [this](const fs::path& dir) {
             fs::create_directories(root / "elsewhere");
             fs::create_directory_symlink(root / "elsewhere", dir / "config");
         },
         true},
        {"without config/", [](const fs::path&) {}, false},
        {"a file named config", [](const fs::path& dir) { std::ofstream(dir / "config") << "x"; },
         false},
        {"config/ in a folder nobody may write",
         [](const fs::path& dir) {
             fs::create_directories(dir / "config");
             fs::permissions(
                 dir, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                 fs::perm_options::remove);
         },
         false, true},
    };
    const ScopedEnv data("XDG_DATA_HOME", (root / "data").string());
    int round = 0;
    for (const auto& c : cases) {
        const fs::path program_dir = root / ("install-" + std::to_string(round++)) / "usr" / "bin";
        fs::create_directories(program_dir);
        c.make(program_dir);
        const bool expect_portable = c.portable || (c.read_only && ::geteuid() == 0);

        const shell::InstallationFolders folders = shell::installation_folders(program_dir);
        if (expect_portable) {
            EXPECT_EQ(folders.base, program_dir) << c.name;
            EXPECT_EQ(folders.licenses, program_dir / "licenses") << c.name;
        } else {
            EXPECT_EQ(folders.base, root / "data" / "morivane") << c.name;
            EXPECT_EQ(folders.licenses,
                      program_dir.parent_path() / "share" / "morivane" / "licenses")
                << c.name;
        }
    }
}

TEST_F(InstallationFolders, PerUserDataFolderFollowsXdgDataHome) {
    const struct {
        const char* name;
        std::optional<std::string> xdg_data_home;
        fs::path expected;
    } cases[] = {
        {"set", (root / "data").string(), root / "data" / "morivane"},
        {"unset", std::nullopt, root / "home" / ".local" / "share" / "morivane"},
        {"empty", "", root / "home" / ".local" / "share" / "morivane"},
        // A relative value would move with the working folder; the XDG rules say to ignore it.
        {"relative", "data", root / "home" / ".local" / "share" / "morivane"},
    };
    const ScopedEnv home("HOME", (root / "home").string());
    for (const auto& c : cases) {
        const ScopedEnv data("XDG_DATA_HOME", c.xdg_data_home);
        EXPECT_EQ(shell::user_data_dir(), c.expected) << c.name;
        EXPECT_EQ(shell::installation_folders(root / "bin").base, c.expected) << c.name;
    }
}

TEST_F(InstallationFolders, EnsureLeavesAnInstalledLicenceFolderAlone) {
    // The installed licence folder is the install's: never made or changed by a start, even
    // when it is missing.
    const fs::path installed = root / "usr" / "share" / "morivane" / "licenses";
    const shell::AppPaths paths(root / "data" / "morivane", installed);
    EXPECT_EQ(paths.licenses_dir, installed);
    paths.ensure();
    for (const auto& dir : {paths.config_dir, paths.log_dir, paths.bak_dir})
        EXPECT_TRUE(fs::is_directory(dir)) << dir;
    EXPECT_FALSE(fs::exists(installed));
    EXPECT_FALSE(fs::exists(paths.base / "licenses"));

    // Without one, the licence folder is licenses/ under the base folder, and ensure makes it.
    const shell::AppPaths portable(root / "portable");
    portable.ensure();
    EXPECT_TRUE(fs::is_directory(root / "portable" / "licenses"));
}

}  // namespace
