// The configuration file config.json: defaults, merge on load, atomic save.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "shell/app_paths.h"

namespace shell {

// The live configuration tree: nested objects whose members keep their insertion order,
// which is the order a saved file lists them in.
using ConfigTree = nlohmann::ordered_json;

// The defaults, in the order a fresh file lists them.
const ConfigTree& DEFAULT_CONFIG();

class ConfigStore {
public:
    explicit ConfigStore(AppPaths paths);  // data starts as an independent copy of the defaults

    ConfigTree& load();  // merges config.json into data; a missing or broken file is ignored
    void save();         // writes all of data via config.tmp; throws std::system_error on failure

    AppPaths paths;
    ConfigTree data;
};

// Merges src into dst member by member: objects into objects recursively, anything else replaces.
void merge_config(ConfigTree& dst, const ConfigTree& src);

// The file text a save writes for a tree (two-space indent, no final newline).
std::string serialise_config(const ConfigTree& tree);

// Typed readers for the tree: a missing member or one of another type gives the fallback.
std::string config_string(const ConfigTree& tree, std::initializer_list<const char*> keys,
                          const std::string& fallback);
long long config_int(const ConfigTree& tree, std::initializer_list<const char*> keys,
                     long long fallback);
bool config_bool(const ConfigTree& tree, std::initializer_list<const char*> keys, bool fallback);

// Copies the log into bak/ under a time-stamped name and prunes to the newest `keep` copies.
// Gives the new backup's path, or nothing when the log is missing or empty; throws
// std::runtime_error ("Backup size verification failed") or std::system_error on failure.
std::optional<std::filesystem::path> backup_log(const AppPaths& paths, int keep = 10);

}  // namespace shell
