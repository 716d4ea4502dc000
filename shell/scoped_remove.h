// Removes a file when the scope ends, on every way out; for temporary files that must not be
// left behind whether the work around them succeeded, failed or threw.
#pragma once

#include <filesystem>
#include <system_error>

namespace shell {

class ScopedRemove {
public:
    explicit ScopedRemove(const std::filesystem::path& path) : _path(path) {}
    ~ScopedRemove() {
        std::error_code ignored;  // already renamed away is the usual case, not a failure
        std::filesystem::remove(_path, ignored);
    }
    ScopedRemove(const ScopedRemove&) = delete;
    ScopedRemove& operator=(const ScopedRemove&) = delete;

private:
    const std::filesystem::path& _path;  // read at the end, so it may be set after construction
};

}  // namespace shell
