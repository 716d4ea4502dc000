#include "shell/app_paths.h"

#include <QtGlobal>
#include <cstdlib>

#ifndef Q_OS_WIN
#include <pwd.h>
#include <unistd.h>
#endif

namespace shell {

namespace {

// The folder as an absolute path without "." or ".." parts or a trailing separator, so that
// every path derived from it reads cleanly in messages.
std::filesystem::path absolute_folder(const std::filesystem::path& dir) {
    auto path = std::filesystem::absolute(dir.empty() ? std::filesystem::path(".") : dir)
                    .lexically_normal();
    if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
    return path;
}

#ifndef Q_OS_WIN
std::filesystem::path home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* account = ::getpwuid(::getuid()); account && account->pw_dir)
        return account->pw_dir;
    return "/";
}

bool portable(const std::filesystem::path& program_dir) {
    std::error_code error;
    return std::filesystem::is_directory(program_dir / "config", error) &&
           ::access(program_dir.c_str(), W_OK) == 0;
}
#endif

}  // namespace

AppPaths::AppPaths(const std::filesystem::path& base_dir, const std::filesystem::path& licenses_dir)
    : base(absolute_folder(base_dir)),
      config_dir(base / "config"),
      log_dir(base / "log"),
      bak_dir(base / "bak"),
      licenses_dir(licenses_dir.empty() ? base / "licenses" : absolute_folder(licenses_dir)),
      config_file(config_dir / "config.json"),
      log_file(log_dir / "morivane.adi") {}

void AppPaths::ensure() const {
    for (const auto* dir : {&config_dir, &log_dir, &bak_dir})
        std::filesystem::create_directories(*dir);
    // An installed program's licence folder belongs to the install, not to the operator.
    if (licenses_dir.parent_path() == base) std::filesystem::create_directories(licenses_dir);
}

std::filesystem::path user_data_dir() {
#ifdef Q_OS_WIN
    return {};
#else
    // Only an absolute value counts: a relative one would move with the working folder.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
        return std::filesystem::path(data) / "morivane";
    return home_dir() / ".local" / "share" / "morivane";
#endif
}

InstallationFolders installation_folders(const std::filesystem::path& program_dir) {
#ifndef Q_OS_WIN
    if (!portable(program_dir))
        return {user_data_dir(), (program_dir / MORIVANE_INSTALLED_LICENSES).lexically_normal()};
#endif
    return {program_dir, program_dir / "licenses"};
}

}  // namespace shell
