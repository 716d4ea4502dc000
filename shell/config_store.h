// The configuration file config.json: defaults, merge on load, atomic save; and the log backup.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app_paths.h"

namespace shell {

// The live configuration tree: nested objects whose members keep their insertion order,
// which is the order a saved file lists them in.
using ConfigTree = nlohmann::ordered_json;

// The defaults, in the order a fresh file lists them.
const ConfigTree& DEFAULT_CONFIG();

// Deepest nesting of arrays and objects a configuration file may have; a deeper file is treated
// as broken. Ours nests three levels; the bound keeps merging and saving off deep recursion.
inline constexpr int MAX_CONFIG_DEPTH = 256;

// Largest configuration file that is read; a larger one is treated as broken. Ours is a few
// kilobytes; the bound keeps a runaway file from stalling the start or filling the memory.
inline constexpr std::uintmax_t MAX_CONFIG_BYTES = 1048576;

// A config.json that load() could not use. It is kept under another name before anything can
// replace it, so a hand edit with one typo does not cost every setting.
struct ConfigLoadProblem {
    std::string reason;  // English: what failed, with the parser's line and column if it had them
    std::optional<std::filesystem::path> kept;  // config/config.json.broken[.N], if it could be
    std::string keep_error;                     // why it could not be kept (when it could not)
    bool operator==(const ConfigLoadProblem&) const = default;
};

// Owns the tree that every window reads and changes in place. GUI thread only.
class ConfigStore {
public:
    explicit ConfigStore(AppPaths paths);  // data starts as an independent copy of the defaults

    // Creates the folders, then merges config.json into data. A missing file leaves data as it
    // was. A file that cannot be used (unreadable, larger than MAX_CONFIG_BYTES, not JSON, not
    // UTF-8, not an object, nested too deep) also leaves data as it was, and is kept as
    // config.json.broken (or .broken.1, .broken.2, ...) with the reason in load_problem: a
    // copy of the bytes that were read (a kept copy with the same bytes is named again instead
    // of kept twice), or the file itself renamed when it was not read (too large, unreadable).
    // Throws only when the folders cannot be created (std::system_error).
    ConfigTree& load();

    // Writes all of data to config.tmp, forces it to disk and renames it over config.json, so
    // config.json is always either the old or the new file. Throws std::system_error with the
    // operating system's text on failure; config.tmp may then remain.
    void save();

    AppPaths paths;
    ConfigTree data;
    std::optional<ConfigLoadProblem> load_problem;  // set by load() when the file was not used
};

// Merges src into dst member by member, in src's order: an object into an object recursively,
// anything else replaces or adds. Never removes a member. Recursion follows src's depth.
void merge_config(ConfigTree& dst, const ConfigTree& src);

// Parses the bytes of a configuration file and merges them into dst. Gives false, leaving dst
// untouched, when the bytes are not one JSON object in UTF-8 (a leading byte-order mark is
// allowed), hold a NUL byte, or nest deeper than MAX_CONFIG_DEPTH. Never throws.
bool merge_config_text(ConfigTree& dst, std::string_view bytes);
// The same, giving why the bytes were refused ("" when they were merged): printable ASCII,
// e.g. "parse error at line 3, column 5: syntax error while parsing object - unexpected '}';
// expected string literal".
std::string merge_config_text_error(ConfigTree& dst, std::string_view bytes);

// The file text a save writes for a tree: two-space indent, one member per line, ": " after each
// key, non-ASCII written as UTF-8, no final newline. Invalid UTF-8 in a string becomes U+FFFD.
std::string serialise_config(const ConfigTree& tree);

// Typed readers: walk the keys through nested objects; a missing member, or a member of another
// type anywhere on the way, gives the fallback. The tree itself is never changed.
// config_int takes integers, and floats that hold an exact integer within range (30.0 is 30),
// since JSON does not tell the two apart; booleans, strings and fractions are not integers.
// config_bool takes booleans only (not 0/1 or "true").
std::string config_string(const ConfigTree& tree, std::initializer_list<const char*> keys,
                          const std::string& fallback);
long long config_int(const ConfigTree& tree, std::initializer_list<const char*> keys,
                     long long fallback);
bool config_bool(const ConfigTree& tree, std::initializer_list<const char*> keys, bool fallback);

// Copies the log into bak/ as morivane_YYYYMMDD_HHMMSS_ffffff.adi (local time; "_01", "_02", ...
// added when the name is taken) and then deletes all but the `keep` greatest such names.
// Gives the new backup's path, or nothing when the log is missing or empty. Throws
// std::runtime_error ("Backup size verification failed") or std::system_error on failure; then
// no backup is created, the temporary copy is removed and nothing is pruned.
std::optional<std::filesystem::path> backup_log(const AppPaths& paths, int keep = 10);

// Seams for tests: the clock that names the backup, and a call made after the copy is closed
// and before its size is checked (given the temporary file's path).
struct BackupHooks {
    std::function<std::chrono::system_clock::time_point()> now;
    std::function<void(const std::filesystem::path& temp_file)> after_copy;
};
std::optional<std::filesystem::path> backup_log(const AppPaths& paths, int keep,
                                                const BackupHooks& hooks);

}  // namespace shell
