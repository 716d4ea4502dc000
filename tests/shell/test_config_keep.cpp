// A configuration file that cannot be used is kept under another name, with the reason, before
// anything can replace it; the defaults are used meanwhile.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "shell/config_store.h"

namespace fs = std::filesystem;

namespace {

class KeptConfig : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device seed;
        // The random suffix keeps repeated or parallel runs from sharing a folder.
        base = fs::temp_directory_path() / ("morivane-keep-" + std::to_string(seed()));
        // write_file does not create parent folders, so config/ must exist before any test writes
        // config.json.
        fs::create_directories(base / "config");
    }
    void TearDown() override {
        std::error_code ec;
        // This uses the error_code overload, so a failed removal is ignored and TearDown never
        // throws.
        fs::remove_all(base, ec);
    }
    void write_file(const fs::path& path, const std::string& bytes) {
        // Binary mode passes bytes such as the NULs and \xff in the cases through unchanged. The
        // temporary stream is flushed and closed at the end of the statement, before the store
        // reads the file.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string read_file(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        // This reads the whole file as raw bytes. A missing file yields an empty string, not an
        // error.
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    fs::path config() const { return base / "config" / "config.json"; }
    // With 0 it gives config.json.broken, and with n it gives the numbered name, so broken(1) is
    // config.json.broken.1.
    fs::path broken(int number = 0) const {
        return base / "config" /
               (number ? "config.json.broken." + std::to_string(number) : "config.json.broken");
    }

    fs::path base;
};

// For every case, load must return exactly the defaults and report the exact reason text. It must
// also copy the bytes to config.json.broken while leaving config.json as it was until save
// overwrites it.
TEST_F(KeptConfig, FileThatFailsIsKeptWithItsReason) {
    const struct {
        const char* name;
        std::string bytes;
        std::string reason;
    } cases[] = {
        {"typo in a hand edit", "{\n  \"language\": \"en\",\n  \"callsign\": JA1ZZZ\n}",
         "parse error at line 3, column 15: syntax error while parsing value - invalid literal"},
        {"trailing comma", "{\"language\": \"en\",}",
         "parse error at line 1, column 19: syntax error while parsing object key - "
         "unexpected '}'; expected string literal"},
        {"empty", "  \n", "the file is empty"},
        {"not UTF-8", "{\"callsign\": \"\xff\xfe\"}",
         "parse error at line 1, column 15: syntax error while parsing value - invalid string: "
         "ill-formed UTF-8 byte"},
        {"zeros after a crash", std::string("{\"language\": \"en\"}\0\0\0", 21),
         "a NUL byte at offset 18"},
        {"a list", "[{\"language\": \"en\"}]", "the top level is a JSON array, not an object"},
        {"too deep", std::string(300, '['), "nested deeper than 256 levels"},
    };
    // All cases share one folder, so the kept copy is removed at the end of each round. Otherwise
    // the next round would find the unnumbered name taken.
    for (const auto& c : cases) {
        write_file(config(), c.bytes);
        // A new store each round means the previous round's load_problem cannot carry over.
        shell::ConfigStore store{shell::AppPaths(base)};
        EXPECT_EQ(store.load(), shell::DEFAULT_CONFIG()) << c.name;
        ASSERT_TRUE(store.load_problem) << c.name;
        EXPECT_EQ(store.load_problem->reason, c.reason) << c.name;
        EXPECT_EQ(store.load_problem->kept, broken()) << c.name;
        EXPECT_EQ(read_file(broken()), c.bytes) << c.name;
        // Left in place until a save replaces it; the kept copy is not touched by that.
        EXPECT_EQ(read_file(config()), c.bytes) << c.name;
        store.save();
        // store.data still holds the defaults, so save writes their serialised form over the
        // broken file.
        EXPECT_EQ(read_file(config()), shell::serialise_config(shell::DEFAULT_CONFIG()));
        EXPECT_EQ(read_file(broken()), c.bytes) << c.name;
        fs::remove(broken());
    }
}

// An existing config.json.broken is never overwritten: the copy goes to .1. A second load of the
// same failing bytes names .1 again instead of making .2.
TEST_F(KeptConfig, NumberedWhenTakenAndNotKeptTwice) {
    write_file(broken(), "kept last week");
    write_file(config(), "{\"language\": ");
    {
        shell::ConfigStore store{shell::AppPaths(base)};
        store.load();
        ASSERT_TRUE(store.load_problem);
        EXPECT_EQ(store.load_problem->kept, broken(1));
    }
    // The program ended before it saved: the same file fails again and the same copy is named.
    {
        shell::ConfigStore store{shell::AppPaths(base)};
        store.load();
        ASSERT_TRUE(store.load_problem);
        EXPECT_EQ(store.load_problem->kept, broken(1));
        EXPECT_FALSE(fs::exists(broken(2)));
        // After an edit and a save, config.json is usable again. Both kept copies stay as they
        // were, and the next load reports no problem.
        store.data["callsign"] = "JA1ZZZ";
        store.save();
    }
    EXPECT_EQ(read_file(broken()), "kept last week");
    EXPECT_EQ(read_file(broken(1)), "{\"language\": ");
    shell::ConfigStore fixed{shell::AppPaths(base)};
    EXPECT_EQ(fixed.load()["callsign"], "JA1ZZZ");
    EXPECT_FALSE(fixed.load_problem);
}

TEST_F(KeptConfig, UsableOrMissingFileIsNoProblem) {
    // The empty string writes no file, so config.json is missing. Missing, a valid object and a
    // byte-order mark before {} are all loaded without a problem and without a kept copy.
    for (const char* bytes : {"", "{\"language\": \"en\"}", "\xef\xbb\xbf{}"}) {
        if (*bytes) write_file(config(), bytes);
        shell::ConfigStore store{shell::AppPaths(base)};
        store.load();
        EXPECT_FALSE(store.load_problem) << bytes;
        EXPECT_FALSE(fs::exists(broken())) << bytes;
    }
}

// A runaway file is not read at all: refused by its size, and moved out of the way whole.
TEST_F(KeptConfig, OversizeFileIsRefusedAndMovedAside) {
    // The wrapper adds 11 bytes (9 for the opening, 2 for the closing), so this file is
    // MAX_CONFIG_BYTES + 11 bytes long.
    const std::string huge = "{\"pad\": \"" + std::string(shell::MAX_CONFIG_BYTES, 'x') + "\"}";
    write_file(config(), huge);
    shell::ConfigStore store{shell::AppPaths(base)};
    EXPECT_EQ(store.load(), shell::DEFAULT_CONFIG());
    ASSERT_TRUE(store.load_problem);
    EXPECT_EQ(store.load_problem->reason,
              "the file is larger than 1 MiB (" + std::to_string(huge.size()) + " bytes)");
    EXPECT_EQ(store.load_problem->kept, broken());
    EXPECT_EQ(fs::file_size(broken()), huge.size());
    // Unlike a parse failure, the oversize file is moved rather than copied, so config.json is
    // gone until save recreates it.
    EXPECT_FALSE(fs::exists(config()));
    store.save();
    EXPECT_TRUE(fs::exists(config()));

    // Exactly the limit is still read.
    const std::string limit =
        "{\"pad\": \"" + std::string(shell::MAX_CONFIG_BYTES - 11, 'x') + "\"}";
    // The pad is shortened by the same 11 bytes, so the file is exactly the limit; this guards the
    // arithmetic.
    ASSERT_EQ(limit.size(), shell::MAX_CONFIG_BYTES);
    write_file(config(), limit);
    shell::ConfigStore again{shell::AppPaths(base)};
    EXPECT_EQ(again.load()["pad"].get<std::string>().size(), shell::MAX_CONFIG_BYTES - 11);
    EXPECT_FALSE(again.load_problem);
}

// The folder is moved aside with its contents, so that save can create a regular file in its
// place.
TEST_F(KeptConfig, FolderInPlaceOfTheFileIsMovedAsideSoSavesWork) {
    fs::create_directories(config() / "inside");
    shell::ConfigStore store{shell::AppPaths(base)};
    EXPECT_EQ(store.load(), shell::DEFAULT_CONFIG());
    ASSERT_TRUE(store.load_problem);
    EXPECT_EQ(store.load_problem->reason, "it is a folder, not a file");
    EXPECT_TRUE(fs::is_directory(broken() / "inside"));
    store.save();
    EXPECT_TRUE(fs::is_regular_file(config()));
}

}  // namespace
