// The configuration file config.json: defaults, merge on load, atomic save; and the log backup.
#pragma once

#include <chrono>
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

// Owns the tree that every window reads and changes in place. GUI thread only.
class ConfigStore {
public:
    explicit ConfigStore(AppPaths paths);  // data starts as an independent copy of the defaults

    // Creates the folders, then merges config.json into data. A missing, unreadable or broken
    // file (not JSON, not UTF-8, not an object, nested too deep) is ignored and leaves data as
    // it was. Throws only when the folders cannot be created (std::system_error).
    ConfigTree& load();

    // Writes all of data to config.tmp, forces it to disk and renames it over config.json, so
    // config.json is always either the old or the new file. Throws std::system_error with the
    // operating system's text on failure; config.tmp may then remain.
    void save();

    AppPaths paths;
    ConfigTree data;
};

// Merges src into dst member by member, in src's order: an object into an object recursively,
// anything else replaces or adds. Never removes a member. Recursion follows src's depth.
void merge_config(ConfigTree& dst, const ConfigTree& src);

// Parses the bytes of a configuration file and merges them into dst. Gives false, leaving dst
// untouched, when the bytes are not one JSON object in UTF-8 (a leading byte-order mark is
// allowed), hold a NUL byte, or nest deeper than MAX_CONFIG_DEPTH. Never throws.
bool merge_config_text(ConfigTree& dst, std::string_view bytes);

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
