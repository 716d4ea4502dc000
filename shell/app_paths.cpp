#include "shell/app_paths.h"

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

}  // namespace

AppPaths::AppPaths(const std::filesystem::path& base_dir)
    : base(absolute_folder(base_dir)),
      config_dir(base / "config"),
      log_dir(base / "log"),
      bak_dir(base / "bak"),
      licenses_dir(base / "licenses"),
      config_file(config_dir / "config.json"),
      log_file(log_dir / "morivane.adi") {}

void AppPaths::ensure() const {
    for (const auto* dir : {&config_dir, &log_dir, &bak_dir, &licenses_dir})
        std::filesystem::create_directories(*dir);
}

}  // namespace shell
