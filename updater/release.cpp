/*
 * Verifies update ZIP packages, and writes and packs a release's manifest. inspect_zip and
 * inspect_zip_data parse the current version, check the package's size, then open a ZipReader and
 * run inspect_archive: entry count and declared sizes, safe names, duplicates under case folding,
 * no link or encrypted entries, only the expected names, the manifest's fixed fields and version,
 * and each listed file's SHA-256. inspect_opened turns ZIP and JSON failures into one UpdateError.
 * create_manifest hashes a release folder's files and writes the manifest that pack_release zips
 * with the executable and license.
 */
#include "updater/release.h"

#ifndef _WIN32
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#endif

#include <QCryptographicHash>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <system_error>
#include <vector>

#include "updater/platform.h"
#include "updater/zip_archive.h"

namespace updater {
namespace {

// Prefix of the message for any ZIP or JSON failure during inspection; the underlying error's text
// follows it.
constexpr char UNVERIFIABLE[] = "更新ZIPを検証できません: ";

bool all_digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// from_chars leaves value at 0 when it cannot parse; the only caller passes checked digit strings
// of at most six characters, which fit in 32 bits.
std::uint32_t to_number(std::string_view digits) {
    std::uint32_t value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value;
}

// The error code is built from errno as it stands at the call.
[[noreturn]] void throw_file_error(const char* what, const std::filesystem::path& path) {
    throw std::filesystem::filesystem_error(what, path,
                                            std::error_code(errno, std::generic_category()));
}

// The comparison form of an entry name: trailing "/" removed, then full Unicode case folding
// (so "STRASSE" and "straße" collide, as they would on a case-insensitive file system).
std::u16string folded(std::string_view name) {
    while (!name.empty() && name.back() == '/') name.remove_suffix(1);
    const QString text = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
#ifdef _WIN32
    // No ICU in the Windows build: Qt's upper case applies the full mappings that lengthen a
    // text ("ß" -> "SS", "ﬁ" -> "FI"), and simple folding of that gives the same comparison form.
    return text.toUpper().toCaseFolded().toStdU16String();
#else
    // Full folding can lengthen a text, three code units per unit at most.
    std::u16string out(static_cast<std::size_t>(text.size()) * 3 + 1, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_strFoldCase(
        out.data(), static_cast<int32_t>(out.size()), reinterpret_cast<const UChar*>(text.utf16()),
        static_cast<int32_t>(text.size()), U_FOLD_CASE_DEFAULT, &status);
    // If ICU fails, Qt's simple folding is used instead, so a comparison form is always returned.
    if (U_FAILURE(status)) return text.toCaseFolded().toStdU16String();
    out.resize(static_cast<std::size_t>(length));
    return out;
#endif
}

// Checks the part before its first dot, upper-cased in ASCII, against names Windows reserves for
// devices: CON, PRN, AUX, NUL, and COM or LPT with one digit 1 to 9. For example com3.txt gives
// COM3 and is reserved, while COM0 and COM10 are not.
bool is_reserved_device(std::string_view part) {
    std::string base(part.substr(0, part.find('.')));
    for (char& c : base)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
    return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
           base[3] >= '1' && base[3] <= '9';
}

void write_text(const std::filesystem::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw_file_error("cannot create file", path);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    // Checking again after close catches failures that surface only when the buffered data is
    // flushed.
    if (!out) throw_file_error("cannot write file", path);
}

// Joins a UTF-8 entry name under root the same way on every system.
std::filesystem::path under(const std::filesystem::path& root, std::string_view name) {
    return root / path_from_utf8(name);
}

// The manifest's JSON; trouble is told in a sentence rather than the parser's own message.
Manifest parse_manifest(const std::string& text) {
    // A manifest of nothing but spaces, tabs and line breaks gets its own message rather than a
    // parse error.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos)
        throw ZipError("the manifest is empty");
    try {
        return Manifest::parse(text);
    } catch (const nlohmann::json::parse_error& error) {
        // "... parse error at line 2, column 5: ..." carries where the text stops being JSON.
        const std::string what = error.what();
        const auto at = what.find("at line ");
        const auto end = at == std::string::npos ? at : what.find(':', at);
        std::string where;
        if (end != std::string::npos) where = " (" + what.substr(at + 3, end - at - 3) + ")";
        throw ZipError("the manifest is not valid JSON" + where);
    }
}

// A member the manifest must have.
const Manifest& manifest_member(const Manifest& manifest, const char* key) {
    // find on a JSON value that is not an object finds nothing, so a missing member and a
    // non-object both land in the same error.
    const auto it = manifest.find(key);
    if (it == manifest.end()) throw ZipError(std::string("the manifest has no \"") + key + "\"");
    return *it;
}

// A manifest's version must be a text before its format is looked at.
VersionKey manifest_version_key(const Manifest& value) {
    // A version that is not a text, such as the number 1.2, gets the same format error as a badly
    // written text.
    if (!value.is_string()) throw UpdateError("バージョン形式が不正です");
    return version_key(value.get_ref<const std::string&>());
}

// Steps from the opened archive on; archive and JSON trouble is wrapped by the caller.
Manifest inspect_archive(const ZipReader& archive, const VersionKey& current,
                         const std::optional<std::filesystem::path>& installed_root) {
    const auto& entries = archive.entries();

    // Declared sizes are added without trusting them: 64 entries of a few EiB each must not
    // wrap around to a small sum.
    bool over = entries.size() > MAX_ENTRIES;
    std::uint64_t total = 0;
    for (const ZipEntry& entry : entries) {
        if (over) break;
        // Comparing against MAX_BYTES - total before adding keeps the sum at most MAX_BYTES, so it
        // cannot wrap; once over is set the loop stops adding.
        if (entry.size > MAX_BYTES - total)
            over = true;
        else
            total += entry.size;
    }
    if (over) throw UpdateError("更新ZIPの展開サイズ／件数が上限を超えています");

    std::vector<std::u16string> seen;
    for (const ZipEntry& entry : entries) {
        // Each name is checked for unsafe forms first, then its folded form is compared with every
        // earlier one, a linear search per entry bounded by MAX_ENTRIES.
        _check_name(entry.name);
        auto key = folded(entry.name);
        if (std::find(seen.begin(), seen.end(), key) != seen.end())
            throw UpdateError("ZIP内に重複パスがあります");
        seen.push_back(std::move(key));
        // The high 16 bits of the external attributes hold a Unix mode for archives made with Unix
        // tools; file type bits 0120000 mark a symbolic link.
        const std::uint32_t mode = entry.external_attributes >> 16;
        if ((mode & 0170000) == 0120000 || entry.encrypted)
            throw UpdateError("リンク／暗号化ZIPは使用できません");
    }

    const std::array<std::string_view, 3> required = {EXE, LICENSE, MANIFEST};
    for (const ZipEntry& entry : entries) {
        // Names are compared exactly, without folding, against the three required files and
        // FOLDER_ENTRIES; any other entry rejects the package.
        const bool known =
            std::find(required.begin(), required.end(), entry.name) != required.end() ||
            std::find(FOLDER_ENTRIES.begin(), FOLDER_ENTRIES.end(), entry.name) !=
                FOLDER_ENTRIES.end();
        if (!known) throw UpdateError("配布ZIPに想定外のファイルがあります");
    }
    // Each required file must be present, while entries listed only in FOLDER_ENTRIES may be
    // absent.
    for (std::string_view name : required)
        if (!archive.find(name)) throw UpdateError("MORIVANE配布ZIPのファイルが不足しています");

    // This lookup always succeeds, as the check above has confirmed the manifest entry exists.
    const std::size_t manifest_index = *archive.find(MANIFEST);
    // The manifest's declared size is checked before it is read whole into memory.
    if (entries[manifest_index].size > MAX_MANIFEST_BYTES)
        throw UpdateError("マニフェストが大きすぎます");
    const Manifest manifest = parse_manifest(archive.read_all(manifest_index));
    if (!manifest.is_object()) throw ZipError("the manifest is not a JSON object");
    // These use JSON equality, so a format given as the text "1" fails just as a format of 2 does;
    // a missing member throws ZipError instead.
    if (manifest_member(manifest, "product") != PRODUCT ||
        manifest_member(manifest, "format") != 1 ||
        manifest_member(manifest, "platform") != "windows" ||
        manifest_member(manifest, "config_schema") != 1)
        throw UpdateError("MORIVANE Windows配布ZIPではありません");

    const VersionKey version = manifest_version_key(manifest_member(manifest, "version"));
    // Equal versions pass here and are examined at the end against the installed executable.
    if (version < current) throw UpdateError("旧版への更新はできません");

    const Manifest& files = manifest_member(manifest, "files");
    if (!files.is_object()) throw ZipError("\"files\" in the manifest is not an object");
    // Once every FILES name is present, the size check rules out extra keys, so files must list
    // exactly FILES.
    if (files.size() != FILES.size() ||
        !std::all_of(FILES.begin(), FILES.end(),
                     [&files](std::string_view name) { return files.contains(std::string(name)); }))
        throw UpdateError("更新対象ファイルが不正です");

    for (std::string_view name : FILES) {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        std::string head;
        // Each file is streamed once: the callback keeps its first two bytes for the executable
        // check and feeds every block to SHA-256; the size test also covers a first block of a
        // single byte.
        archive.read(*archive.find(name), [&](std::span<const char> block) {
            if (head.size() < 2)
                head.append(block.data(), std::min<std::size_t>(2 - head.size(), block.size()));
            hash.addData(QByteArrayView(block.data(), static_cast<qsizetype>(block.size())));
        });
        if (name == EXE && head != "MZ") throw UpdateError("Windows EXEではありません");
        const Manifest& expected = files.at(std::string(name));
        // The expected value must be a text equal to the lower-case hex digest that toHex
        // produces.
        if (!expected.is_string() ||
            expected.get<std::string>() != hash.result().toHex().toStdString())
            throw UpdateError(std::string(name) + " のハッシュが一致しません");
    }

    // A same-version package is accepted only if its executable differs from the installed one;
    // without installed_root that comparison cannot be made.
    if (version == current) {
        if (!installed_root) throw UpdateError("同版の検証にはインストール先が必要です");
        if (digest(under(*installed_root, EXE)) == files.at(EXE).get<std::string>())
            throw UpdateError("現在と同じ内容のZIPです");
    }
    return manifest;
}

// Opens the archive and inspects it, with archive and JSON trouble as the one error that says
// the package cannot be verified.
template <class Open>
Manifest inspect_opened(Open open, const VersionKey& current,
                        const std::optional<std::filesystem::path>& installed_root) {
    try {
        // The archive is opened inside the try, so failures while opening it are wrapped as well.
        const ZipReader archive = open();
        return inspect_archive(archive, current, installed_root);
    } catch (const ZipError& error) {
        throw UpdateError(UNVERIFIABLE + std::string(error.what()));
    } catch (const nlohmann::json::exception& error) {
        throw UpdateError(UNVERIFIABLE + std::string(error.what()));
    }
}

}  // namespace

// Parses "major.fraction": major has 1 to 4 digits, fraction 1 to 6 digits padded with zeros on
// the right, so 1.5 equals 1.50 and ranks above 1.49. Example: "2.05" gives {2, 50000}; "1.2.3"
// fails, as its fraction holds a dot.
VersionKey version_key(std::string_view value) {
    const auto point = value.find('.');
    if (point == std::string_view::npos) throw UpdateError("バージョン形式が不正です");
    const auto major = value.substr(0, point);
    const auto fraction = value.substr(point + 1);
    if (major.empty() || major.size() > 4 || fraction.empty() || fraction.size() > 6 ||
        !all_digits(major) || !all_digits(fraction))
        throw UpdateError("バージョン形式が不正です");
    std::string padded(fraction);
    padded.resize(6, '0');
    return {to_number(major), to_number(padded)};
}

// Reads in HASH_BLOCK_BYTES blocks; the last, short read still counts through gcount, and only
// bad() marks a failure, since reaching the end also ends the loop.
std::string digest(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw_file_error("cannot open file", path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<char> block(HASH_BLOCK_BYTES);
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        hash.addData(QByteArrayView(block.data(), static_cast<qsizetype>(in.gcount())));
    }
    if (in.bad()) throw_file_error("cannot read file", path);
    return hash.result().toHex().toStdString();
}

Manifest create_manifest(const std::filesystem::path& root, std::string_view version) {
    // Called only for its check: an invalid version throws before any file is hashed or written.
    version_key(version);
    Manifest files = Manifest::object();
    for (std::string_view name : FILES) files[std::string(name)] = digest(under(root, name));
    Manifest manifest = {{"product", PRODUCT},    {"format", 1},
                         {"platform", "windows"}, {"version", std::string(version)},
                         {"config_schema", 1},    {"files", files}};
    const auto target = under(root, MANIFEST);
    std::filesystem::create_directories(target.parent_path());
    // An indent of 2 and ensure_ascii off keep non-ASCII text as UTF-8; a final newline ends the
    // file.
    write_text(target, manifest.dump(2, ' ', false) + "\n");
    return manifest;
}

// Rejects names that are empty after trailing slashes, absolute, or hold a backslash, colon or
// NUL, or that have a part that is empty, "." or "..", ends in a space or dot, or is a reserved
// device. Example: "a//b" has an empty part and fails, while "docs/" trims to "docs" and passes.
void _check_name(std::string_view name) {
    std::string_view trimmed = name;
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
    // The explicit length 3 puts the NUL character into the set; a plain literal would stop before
    // it.
    bool bad = trimmed.empty() || name.front() == '/' ||
               name.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos;
    while (!bad) {
        const auto slash = trimmed.find('/');
        const auto part = trimmed.substr(0, slash);
        bad = part.empty() || part == "." || part == ".." || part.back() == ' ' ||
              part.back() == '.' || is_reserved_device(part);
        if (slash == std::string_view::npos) break;
        trimmed.remove_prefix(slash + 1);
    }
    if (bad) throw UpdateError("危険なZIPパスです");
}

Manifest inspect_zip(const std::filesystem::path& package, std::string_view current_version,
                     const std::optional<std::filesystem::path>& installed_root) {
    const VersionKey current = version_key(current_version);
    // The size on disk is checked before the file is opened; file_size throws if the package is
    // missing.
    if (std::filesystem::file_size(package) > MAX_BYTES) throw UpdateError("更新ZIPが大きすぎます");
    return inspect_opened([&package] { return ZipReader(package); }, current, installed_root);
}

Manifest inspect_zip_data(std::span<const char> package, std::string_view current_version,
                          const std::optional<std::filesystem::path>& installed_root) {
    const VersionKey current = version_key(current_version);
    if (package.size() > MAX_BYTES) throw UpdateError("更新ZIPが大きすぎます");
    // The lambda copies the span, not the bytes, so the caller's data must stay valid until
    // inspection returns.
    return inspect_opened([package] { return ZipReader(package); }, current, installed_root);
}

// symlink_status with an error code reports a missing file as no link instead of throwing;
// is_windows_link adds the junctions and Windows links that the C++ library does not see.
void _no_links(const std::filesystem::path& root, std::span<const std::string_view> names) {
    for (std::string_view name : names) {
        const auto path = under(root, name);
        std::error_code error;
        if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, error)) ||
            is_windows_link(path))
            throw UpdateError("リンク先は更新できません: " + std::string(name));
    }
}

// The archive gets the executable, the license and the manifest, in that order, each read from the
// same name under folder.
void pack_release(const std::filesystem::path& folder, const std::filesystem::path& package) {
    ZipWriter writer(package);
    for (std::string_view name :
         {std::string_view(EXE), std::string_view(LICENSE), std::string_view(MANIFEST)})
        writer.add_file(name, under(folder, name));
    writer.commit();
}

}  // namespace updater
