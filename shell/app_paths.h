// Folder layout of one installation: everything the program keeps lies under the base folder.
#pragma once

#include <filesystem>

namespace shell {

struct AppPaths {
    explicit AppPaths(const std::filesystem::path& base_dir);

    void ensure() const;  // creates config/, log/, bak/, licenses/ (and parents); quiet if present

    std::filesystem::path base;          // the installation folder, absolute
    std::filesystem::path config_dir;    // config/: config.json, config.tmp, morivane.lock
    std::filesystem::path log_dir;       // log/: the ADIF log
    std::filesystem::path bak_dir;       // bak/: log backups, update staging and snapshots
    std::filesystem::path licenses_dir;  // licenses/
    std::filesystem::path config_file;   // config/config.json
    std::filesystem::path log_file;      // log/morivane.adi
};

}  // namespace shell
