// The release package: its fixed names and limits, the version format, the manifest, and the
// inspection that every package passes before anything is taken from it.
//
// A package may come from anywhere, so every check here is a refusal boundary. Refusals throw
// UpdateError whose what() is the operator's text (Japanese, shown as it stands); file-system
// trouble (an unreadable package, a missing installed executable) throws
// std::filesystem::filesystem_error unchanged.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace updater {

inline constexpr char PRODUCT[] = "MORIVANE";
inline constexpr char EXE[] = "MORIVANE.exe";                       // top of the installation
inline constexpr char MANIFEST[] = "config/morivane-release.json";  // package and installation
inline constexpr char LICENSE[] = "licenses/TBSKmodem_LICENSE.txt";
inline constexpr std::array<std::string_view, 2> FILES = {EXE, LICENSE};  // replaced, in order
inline constexpr std::uint64_t MAX_BYTES = 536870912;  // package size; sum of member sizes
inline constexpr std::size_t MAX_ENTRIES = 64;
inline constexpr std::uint64_t MAX_MANIFEST_BYTES = 16384;
inline constexpr std::size_t HASH_BLOCK_BYTES = 1048576;

// Folder entries a package may hold; they are ignored.
inline constexpr std::array<std::string_view, 4> FOLDER_ENTRIES = {"bak/", "log/", "config/",
                                                                   "licenses/"};

// The installation's names that must not be links when an update is staged or applied.
inline constexpr std::array<std::string_view, 8> GUARDED_NAMES = {
    "bak", "bak/updates", "bak/update-snapshots", EXE, MANIFEST, "config", "log", "licenses"};

using Manifest = nlohmann::ordered_json;

// A refusal or failure of the updater; what() is the operator's text.
class UpdateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Ordering key of a version "M.F" (1-4 digits, a full stop, 1-6 digits): M, then F read as a
// decimal fraction (right-padded to six digits), so 0.2 > 0.15, 0.150 == 0.15, 1.0 > 0.999999.
struct VersionKey {
    std::uint32_t major = 0;
    std::uint32_t fraction = 0;  // 0 .. 999999
    auto operator<=>(const VersionKey&) const = default;
};

// Throws UpdateError "バージョン形式が不正です" unless value is a text in the version format.
VersionKey version_key(std::string_view value);

// SHA-256 of a file's content as 64 lower-case hexadecimal digits, read in 1 MiB blocks.
std::string digest(const std::filesystem::path& path);

// Release making: checks the version, hashes EXE and LICENSE in root, writes MANIFEST there
// (two-space indent, UTF-8, final line feed) and gives the manifest.
Manifest create_manifest(const std::filesystem::path& root, std::string_view version);

// Throws UpdateError "危険なZIPパスです" when an entry name could leave its folder or name a
// device: empty, absolute, "\", ":", NUL, empty/"."/".." parts, parts ending in " " or ".",
// reserved device names (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with any extension).
void _check_name(std::string_view name);

// Inspects a release package completely and gives its manifest. current_version is the running
// program's; installed_root is needed only to accept a rebuild of the same version. Reads the
// package (and the installed executable for a rebuild); changes nothing on disk.
Manifest inspect_zip(const std::filesystem::path& package, std::string_view current_version,
                     const std::optional<std::filesystem::path>& installed_root);
// The same inspection of a package held in memory (the file size step checks its length).
Manifest inspect_zip_data(std::span<const char> package, std::string_view current_version,
                          const std::optional<std::filesystem::path>& installed_root);

// Throws UpdateError "リンク先は更新できません: <name>" when root/name is a symbolic link or a
// directory junction. Names that do not exist pass.
void _no_links(const std::filesystem::path& root, std::span<const std::string_view> names);

// Release making: packs EXE, LICENSE and MANIFEST of a release folder into a new package.
void pack_release(const std::filesystem::path& folder, const std::filesystem::path& package);

}  // namespace updater
