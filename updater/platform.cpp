/*
 * Provides one process-wide SystemPlatform, created on first use, and converts between UTF-8 text
 * and paths through char8_t strings, so no local code page takes part.
 */
#include "updater/platform.h"

namespace updater {

SystemPlatform& system_platform() {
    static SystemPlatform platform;
    return platform;
}

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    const auto text = path.u8string();
    return {text.begin(), text.end()};
}

}  // namespace updater
