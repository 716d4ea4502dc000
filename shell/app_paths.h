// Folder layout of one installation: everything the program keeps lies under the base folder.
#pragma once

#include <filesystem>

namespace shell {

struct AppPaths {
    // base_dir may be relative (to the current folder) or empty (the current folder).
    // licenses_dir: where the licence texts lie; empty means licenses/ under the base folder.
    explicit AppPaths(const std::filesystem::path& base_dir,
                      const std::filesystem::path& licenses_dir = {});

    // Creates config/, log/, bak/ and, when it lies under the base folder, licenses/ (with
    // parents); quiet if present. Throws std::filesystem::filesystem_error (a std::system_error)
    // when a folder cannot be made.
    void ensure() const;

    std::filesystem::path base;          // the installation folder, absolute
    std::filesystem::path config_dir;    // config/: config.json, config.tmp, morivane.lock
    std::filesystem::path log_dir;       // log/: the ADIF log
    std::filesystem::path bak_dir;       // bak/: log backups, update staging and snapshots
    std::filesystem::path licenses_dir;  // licenses/, or the installed program's licence folder
    std::filesystem::path config_file;   // config/config.json
    std::filesystem::path log_file;      // log/morivane.adi

    bool operator==(const AppPaths&) const = default;
};

// Where a program started from program_dir (the folder of its executable) keeps its files.
struct InstallationFolders {
    std::filesystem::path base;      // the base folder of AppPaths
    std::filesystem::path licenses;  // the folder of the licence texts

    bool operator==(const InstallationFolders&) const = default;
};

// A portable installation, a program_dir that is writable and holds a config/ folder, keeps
// everything beside the executable, licences included. On Linux any other program_dir (an
// installed program, say in /usr/bin) keeps the operator's files in user_data_dir() and finds
// its licences where the install put them, share/morivane/licenses beside the bin folder; on
// Windows the program always runs portable. program_dir should be absolute.
InstallationFolders installation_folders(const std::filesystem::path& program_dir);

// $XDG_DATA_HOME/morivane when that variable holds an absolute path, otherwise
// ~/.local/share/morivane ($HOME, or the account's home folder when HOME is unset).
std::filesystem::path user_data_dir();

}  // namespace shell
