/*
 * These tests cover ConfigStore: how AppPaths lays out and creates its folders, the exact bytes
 * save writes, how load merges a file into the defaults, and that any broken input loads as the
 * defaults. They also cover save replacing config.json through config.tmp, and save reporting
 * failures as std::system_error. Each TempBase test works in its own temporary base folder, and
 * loaded() writes the given bytes to the store's config path and then loads them. The final test
 * checks the config_string, config_int and config_bool readers, which fall back when a path is
 * missing or holds the wrong type.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "shell/config_store.h"

namespace fs = std::filesystem;
using shell::ConfigTree;

namespace {

class TempBase : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device seed;
        // The random suffix keeps repeated or parallel runs from sharing a folder.
        base = fs::temp_directory_path() / ("morivane-config-" + std::to_string(seed()));
        fs::create_directories(base);
    }
    void TearDown() override {
        std::error_code ec;
        // Removal errors are ignored, so TearDown never throws.
        fs::remove_all(base, ec);
    }

    void write_file(const fs::path& path, std::string_view bytes) {
        // Unlike a bare stream, this creates missing parent folders first, so a file can be
        // written before ensure runs.
        fs::create_directories(path.parent_path());
        // The explicit length keeps embedded NUL bytes, which a C string would cut off.
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::ssize(bytes));
    }
    static std::string read_file(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        // A missing file yields an empty string, not an error.
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // A store over a config.json that holds the given bytes, loaded.
    shell::ConfigStore loaded(std::string_view file_bytes) {
        shell::ConfigStore store{shell::AppPaths(base)};
        // The path is taken from the store, so the tests never repeat the folder layout
        // themselves.
        write_file(store.paths.config_file, file_bytes);
        store.load();
        return store;
    }

    fs::path base;
};

// What a fresh installation writes, byte for byte.
const char* const FRESH_FILE = R"({
  "language": "ja",
  "callsign": "",
  "warning_ack": false,
  "rig": {
    "maker": "ICOM",
    "model": "IC-7300",
    "com": "",
    "audio_in": "",
    "audio_out": ""
  },
  "display": {
    "show_jst": true
  },
  "autocq": {
    "interval_sec": 10,
    "repeat_count": 10
  },
  "tx": {
    "allow_disconnected": false
  },
  "tbsk": {
    "tone_profile": "narrow_100"
  },
  "rx_display": {
    "sq": 12,
    "sensitivity": 50
  },
  "backup": {
    "on_exit": true,
    "every_enabled": false,
    "every_count": 30,
    "pending_qsos": 0
  },
  "windows": {}
})";

TEST_F(TempBase, PathsLayoutAndEnsure) {
    // sub/.. is collapsed, so base and every path derived from it are normalised.
    const shell::AppPaths paths(base / "sub" / ".." / "inst");
    EXPECT_EQ(paths.base, base / "inst");
    EXPECT_EQ(paths.config_file, base / "inst" / "config" / "config.json");
    EXPECT_EQ(paths.log_file, base / "inst" / "log" / "morivane.adi");
    EXPECT_EQ(paths.bak_dir, base / "inst" / "bak");
    EXPECT_EQ(paths.licenses_dir, base / "inst" / "licenses");
    paths.ensure();
    paths.ensure();  // a second time is quiet
    for (const auto& dir : {paths.config_dir, paths.log_dir, paths.bak_dir, paths.licenses_dir})
        EXPECT_TRUE(fs::is_directory(dir)) << dir;
    // A relative base is turned into an absolute path.
    EXPECT_TRUE(shell::AppPaths("relative/inst").base.is_absolute());
}

TEST_F(TempBase, FreshStoreSavesDefaultsByteExact) {
    shell::ConfigStore store{shell::AppPaths(base)};
    // Editing store.data must not change what DEFAULT_CONFIG() returns.
    store.data["rig"]["model"] = "changed";  // must not reach the defaults
    EXPECT_EQ(shell::DEFAULT_CONFIG()["rig"]["model"], "IC-7300");
    store.data["rig"]["model"] = "IC-7300";

    // With no file present, load yields the defaults. Save then writes them with two-space
    // indents, in default key order and with no trailing newline.
    EXPECT_FALSE(fs::exists(store.paths.config_file));
    store.load();
    EXPECT_EQ(store.data, shell::DEFAULT_CONFIG());
    store.save();
    EXPECT_EQ(read_file(store.paths.config_file), FRESH_FILE);
}

// Non-ASCII text is written as raw UTF-8, and only the quote, backslash and tab are escaped.
// Members keep insertion order (x, y, w, h, not sorted), and empty containers print as {} and [].
TEST_F(TempBase, SaveWritesJapaneseAsIsAndNestedMembersInOrder) {
    shell::ConfigStore store{shell::AppPaths(base)};
    store.data = ConfigTree::object();
    store.data["callsign"] = "JA1ZZZ/あ";
    store.data["note"] = "日本語 \"引用\" \\ tab\t";
    store.data["windows"]["main"] = {
        {"x", -8}, {"y", 0}, {"w", 1280}, {"h", 720}, {"maximized", false}};
    store.data["windows"]["settings"] = ConfigTree::object();
    store.data["list"] = ConfigTree::array();
    store.save();
    EXPECT_EQ(read_file(store.paths.config_file),
              "{\n"
              "  \"callsign\": \"JA1ZZZ/あ\",\n"
              "  \"note\": \"日本語 \\\"引用\\\" \\\\ tab\\t\",\n"
              "  \"windows\": {\n"
              "    \"main\": {\n"
              "      \"x\": -8,\n"
              "      \"y\": 0,\n"
              "      \"w\": 1280,\n"
              "      \"h\": 720,\n"
              "      \"maximized\": false\n"
              "    },\n"
              "    \"settings\": {}\n"
              "  },\n"
              "  \"list\": []\n"
              "}");
}

// Each file's expected tree is the defaults with these JSON-pointer edits applied, in order.
struct LoadCase {
    const char* name;
    std::string file;
    // Each edit is a JSON pointer and the value placed there. Applying them in order also fixes
    // where new members appear.
    std::vector<std::pair<const char*, ConfigTree>> edits;
};

// The first eight cases merge. In those, a file value replaces the default even when its type
// differs ("rig" as text), and unknown members are appended after the default keys in file order.
// Every case from "empty file" on must load as the plain defaults, including nesting past the
// bound, where 200 levels pass and 300 do not.
std::vector<LoadCase> load_cases() {
    return {
        {"one key", R"({"language": "en"})", {{"/language", "en"}}},
        {"rig with only model", R"({"rig": {"model": "IC-705"}})", {{"/rig/model", "IC-705"}}},
        {"rig as text", R"({"rig": "IC-705"})", {{"/rig", "IC-705"}}},
        {"type differs from default",
         R"({"autocq": {"interval_sec": "fast"}, "warning_ack": 1})",
         {{"/autocq/interval_sec", "fast"}, {"/warning_ack", 1}}},
        {"members the defaults lack are kept, in file order",
         R"({"zeta": 1, "rig": {"com_port": "/dev/ttyUSB0", "model": "IC-9700"},)"
         R"( "windows": {"main": {"x": 5, "maximized": true}}, "alpha": [1, 2]})",
         {{"/rig/model", "IC-9700"},
          {"/rig/com_port", "/dev/ttyUSB0"},
          {"/windows/main", {{"x", 5}, {"maximized", true}}},
          {"/zeta", 1},
          {"/alpha", {1, 2}}}},
        {"Japanese call sign", "{\"callsign\": \"\xE3\x81\x82\"}", {{"/callsign", "あ"}}},
        {"byte-order mark", "\xEF\xBB\xBF{\"language\": \"en\"}", {{"/language", "en"}}},
        {"nesting within the bound",
         R"({"deep": )" + std::string(200, '[') + std::string(200, ']') + "}",
         {{"/deep", ConfigTree::parse(std::string(200, '[') + std::string(200, ']'))}}},
        // Everything below is broken and loads as the defaults.
        {"empty file", "", {}},
        {"top level list", R"([{"language": "en"}])", {}},
        {"top level text", R"("en")", {}},
        {"top level null", "null", {}},
        {"truncated", R"({"language": "en", "rig": {"model": )", {}},
        {"trailing garbage", R"({"language": "en"} x)", {}},
        {"invalid UTF-8 in a string", "{\"callsign\": \"JA\xFF\"}", {}},
        {"Latin-1 file", "{\"callsign\": \"caf\xE9\"}", {}},
        {"UTF-8 surrogate", "{\"callsign\": \"\xED\xA0\x80\"}", {}},
        {"escaped lone surrogate", R"({"callsign": "\ud800"})", {}},
        {"NUL after the object", std::string(R"({"language": "en"})") + '\0' + '\0', {}},
        {"NUL inside", std::string(R"({"language": "e)") + '\0' + R"(n"})", {}},
        {"number out of range", R"({"language": "en", "x": 1e400})", {}},
        {"100000 brackets", std::string(100000, '['), {}},
        {"too deep inside an object",
         R"({"language": "en", "x": )" + std::string(300, '{') + std::string(300, '}') + "}",
         {}},
    };
}

TEST_F(TempBase, LoadMergesFileIntoDefaults) {
    for (const auto& c : load_cases()) {
        ConfigTree expected = shell::DEFAULT_CONFIG();
        // Assigning through a json_pointer creates a missing member at the end of its object. For
        // example, /rig/com_port lands after audio_out.
        for (const auto& [pointer, value] : c.edits)
            expected[ConfigTree::json_pointer(pointer)] = value;

        // loaded() returns a new store with its own load_problem, since all cases write to the
        // same config.json.
        auto store = loaded(c.file);
        EXPECT_EQ(store.data, expected) << c.name;

        // The next save writes every default key plus whatever the file added.
        store.save();
        // The bytes must equal serialise_config of the merged tree, and a fresh load of them must
        // give that tree back: the round trip loses nothing.
        EXPECT_EQ(read_file(store.paths.config_file), shell::serialise_config(expected)) << c.name;
        shell::ConfigStore again{store.paths};
        EXPECT_EQ(again.load(), expected) << c.name;
    }
}

TEST_F(TempBase, ParsesBuffersLikeLoad) {
    ConfigTree tree = shell::DEFAULT_CONFIG();
    // The text merges into the tree it is given, so only tx.allow_disconnected changes and the
    // other defaults remain.
    EXPECT_TRUE(shell::merge_config_text(tree, R"({"tx": {"allow_disconnected": true}})"));
    EXPECT_EQ(tree["tx"]["allow_disconnected"], true);
    EXPECT_FALSE(shell::merge_config_text(tree, R"({"tx": 1)"));
    EXPECT_EQ(tree["tx"]["allow_disconnected"], true);  // a failed parse leaves the tree alone
}

TEST_F(TempBase, RandomBytesLoadAsDefaults) {
    // The length is 0 to 2047 bytes. Length 0 is an empty file, and every file must load as
    // exactly the defaults.
    std::mt19937 random(20250102);  // fixed seed: the same files every run
    for (int i = 0; i < 100; ++i) {
        std::string bytes(random() % 2048, '\0');
        for (auto& b : bytes) b = static_cast<char>(random());
        EXPECT_EQ(loaded(bytes).data, shell::DEFAULT_CONFIG()) << "file " << i;
    }
}

TEST_F(TempBase, DamagedFilesNeverLoseDefaultKeys) {
    // Single-byte damage to a real file: whatever still parses merges, nothing throws, and
    // every default key survives.
    const std::string good = FRESH_FILE;
    std::mt19937 random(7);
    for (int i = 0; i < 100; ++i) {
        std::string bytes = good;
        // One byte at a random position is replaced with a random value. The result may still
        // parse, merge partly or fail.
        bytes[random() % bytes.size()] = static_cast<char>(random());
        const auto store = loaded(bytes);
        // Whatever the damage, data stays an object, because a failed or partial load never
        // replaces the default tree.
        ASSERT_TRUE(store.data.is_object());
        for (const auto& [key, value] : shell::DEFAULT_CONFIG().items())
            EXPECT_TRUE(store.data.contains(key)) << key << " after damage " << i;
    }
}

TEST_F(TempBase, UnreadableConfigFileLoadsAsDefaults) {
    shell::ConfigStore store{shell::AppPaths(base)};
    // A folder where the file belongs cannot be read. Load falls back to the defaults instead of
    // throwing.
    fs::create_directories(store.paths.config_file / "inside");  // config.json is a folder
    EXPECT_EQ(store.load(), shell::DEFAULT_CONFIG());
}

TEST_F(TempBase, SaveReplacesAtomicallyAndLeavesNoTemporaryFile) {
    shell::ConfigStore store{shell::AppPaths(base)};
    const auto temp = store.paths.config_dir / "config.tmp";
    write_file(store.paths.config_file, R"({"callsign": "OLD"})");
    // This leftover is longer than the new content. Any of its tail that survived would show in
    // the reload, and the temp name must be gone after save.
    write_file(temp, "left over from a crash, longer than the new file will be.........");
    store.load();
    store.data["callsign"] = "JA1NEW";
    store.save();
    EXPECT_FALSE(fs::exists(temp));
    shell::ConfigStore again{store.paths};
    EXPECT_EQ(again.load()["callsign"], "JA1NEW");
}

// Save must throw std::system_error with a nonzero code whose system message appears in what(). A
// config.json that existed before must keep its old bytes.
TEST_F(TempBase, FailedSaveThrowsWithSystemTextAndKeepsOldFile) {
    // Failures that hold even for root: a folder in the way, a file where a folder belongs,
    // and a full disk.
    struct Case {
        const char* name;
        // This sets up one failure in the case's own base folder before the store saves.
        void (*prepare)(const shell::AppPaths&);
    };
    const Case cases[] = {
        {"config folder is a file",
         [](const shell::AppPaths& p) { std::ofstream(p.config_dir) << "not a folder"; }},
        {"config.json is a folder",
         [](const shell::AppPaths& p) { fs::create_directories(p.config_file / "keep"); }},
        {"disk full",
         [](const shell::AppPaths& p) {
             fs::create_directories(p.config_dir);
             std::ofstream(p.config_file) << R"({"callsign": "OLD"})";
             // /dev/full rejects writes with ENOSPC. So if save writes through config.tmp and
             // follows this link, it meets a full disk.
             fs::create_symlink("/dev/full", p.config_dir / "config.tmp");
         }},
    };
    for (const auto& c : cases) {
        // This case is skipped on systems without /dev/full.
        if (std::string_view(c.name) == "disk full" && !fs::exists("/dev/full")) continue;
        // Each case has its own subfolder, so one case's leftovers cannot affect the next.
        const shell::AppPaths paths(base / c.name);
        fs::create_directories(paths.base);
        c.prepare(paths);
        // Only the disk-full case has an existing file to compare afterwards.
        const bool had_file = fs::is_regular_file(paths.config_file);
        const std::string before = had_file ? read_file(paths.config_file) : "";

        shell::ConfigStore store{paths};
        store.data["callsign"] = "JA1NEW";
        try {
            store.save();
            ADD_FAILURE() << c.name << ": save succeeded";
        } catch (const std::system_error& e) {
            EXPECT_NE(e.code().value(), 0) << c.name;
            EXPECT_NE(std::string(e.what()).find(e.code().message()), std::string::npos)
                << c.name << ": " << e.what();
        }
        if (had_file) {
            EXPECT_EQ(read_file(paths.config_file), before) << c.name;
        }
    }
}

// config_string accepts only strings. config_int accepts integers in range and whole-valued floats
// (30.0 gives 30), but rejects 2.5, numeric text, booleans, 2^64-1 and 1e30. config_bool accepts
// only true JSON booleans. A missing key, or a non-object part way along the path, gives the
// fallback.
TEST(ConfigReaders, MissingOrWrongTypeGivesFallback) {
    const ConfigTree tree = ConfigTree::parse(R"({
        "rig": {"model": "IC-705", "cat_stopbits": 2, "civ_address": 148},
        "autocq": {"interval_sec": 30.0, "repeat_count": 2.5},
        "backup": {"every_count": "30", "on_exit": 1, "every_enabled": true,
                   "pending_qsos": -4, "huge": 18446744073709551615, "float_huge": 1e30},
        "display": "compact",
        "flag": false
    })");
    EXPECT_EQ(shell::config_string(tree, {"rig", "model"}, "x"), "IC-705");
    EXPECT_EQ(shell::config_string(tree, {"rig", "civ_address"}, "x"), "x");
    EXPECT_EQ(shell::config_string(tree, {"rig", "absent"}, "x"), "x");
    EXPECT_EQ(shell::config_string(tree, {"display", "show_jst"}, "x"), "x");
    EXPECT_EQ(shell::config_string(tree, {"display"}, "x"), "compact");

    struct IntCase {
        std::initializer_list<const char*> keys;
        long long expected;
    };
    const IntCase ints[] = {
        {{"rig", "cat_stopbits"}, 2},
        {{"autocq", "interval_sec"}, 30},
        {{"autocq", "repeat_count"}, 7},
        {{"backup", "every_count"}, 7},
        {{"backup", "on_exit"}, 1},
        {{"backup", "every_enabled"}, 7},
        {{"backup", "pending_qsos"}, -4},
        {{"backup", "huge"}, 7},
        {{"backup", "float_huge"}, 7},
        {{"display", "show_jst"}, 7},
        {{"rig", "model"}, 7},
        {{"missing", "deeper"}, 7},
    };
    for (const auto& c : ints)
        EXPECT_EQ(shell::config_int(tree, c.keys, 7), c.expected) << *std::next(c.keys.begin());

    EXPECT_TRUE(shell::config_bool(tree, {"backup", "every_enabled"}, false));
    EXPECT_FALSE(shell::config_bool(tree, {"flag"}, true));
    EXPECT_TRUE(shell::config_bool(tree, {"backup", "on_exit"}, true));  // 1 is not a boolean
    EXPECT_FALSE(shell::config_bool(tree, {"display", "show_jst"}, false));
    // When the root itself is not an object, the fallback is returned.
    EXPECT_TRUE(shell::config_bool(ConfigTree("text"), {"a"}, true));
}

}  // namespace
