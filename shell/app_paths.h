// Folder layout of one installation: everything the program keeps lies under the base folder.
#pragma once

#include <filesystem>

namespace shell {

struct AppPaths {
    // base_dir may be relative (to the current folder) or empty (the current folder).
    explicit AppPaths(const std::filesystem::path& base_dir);

    // Creates config/, log/, bak/, licenses/ (and parents); quiet if present. Throws
    // std::filesystem::filesystem_error (a std::system_error) when a folder cannot be made.
    void ensure() const;

    std::filesystem::path base;          // the installation folder, absolute
    std::filesystem::path config_dir;    // config/: config.json, config.tmp, morivane.lock
    std::filesystem::path log_dir;       // log/: the ADIF log
    std::filesystem::path bak_dir;       // bak/: log backups, update staging and snapshots
    std::filesystem::path licenses_dir;  // licenses/
    std::filesystem::path config_file;   // config/config.json
    std::filesystem::path log_file;      // log/morivane.adi

    bool operator==(const AppPaths&) const = default;
};

}  // namespace shell
