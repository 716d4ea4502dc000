// Release packages for the updater tests: real ZIP files written with libzip, plus the few
// byte-level edits of an archive that no honest writer would make.
#pragma once

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "updater/release.h"
#include "updater/zip_archive.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace fixture {

namespace fs = std::filesystem;

// Lowercase hex SHA-256 of the bytes, 64 characters long, the form release() writes into the
// manifest's files map and rehash() rewrites.
inline std::string sha256(const std::string& data) {
    return QCryptographicHash::hash(QByteArrayView(data.data(), qsizetype(data.size())),
                                    QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

// Creates any missing parent folders and truncates an existing file. ASSERT_TRUE returns only from
// this function on failure, so the caller carries on unless it checks for a fatal failure itself.
inline void write_file(const fs::path& path, const std::string& data) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), std::streamsize(data.size()));
    ASSERT_TRUE(out.good()) << path;
}

// A symbolic link at `link` to `target`. MinGW's std::filesystem makes none, so Windows asks
// the system, as a user without the privilege may where developer mode allows it.
inline void make_link(const fs::path& target, const fs::path& link) {
#ifdef _WIN32
    // The kind of link follows the target as it exists now, so a directory target must be made
    // before its link; a missing target gets a file link.
    const DWORD flags = (fs::is_directory(target) ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) |
                        SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    // The Windows error code travels in a filesystem_error, so callers catch the same exception
    // type on both platforms.
    if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags))
        throw fs::filesystem_error(
            "cannot create symlink", target, link,
            std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
#else
    if (fs::is_directory(target))
        fs::create_directory_symlink(target, link);
    else
        fs::create_symlink(target, link);
#endif
}

// Reads the whole file as raw bytes; a file that cannot be opened reads as an empty string rather
// than throwing.
inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every file under root by relative path, with its content; `skip` names top-level-relative
// folders left out ("bak/updates").
inline std::map<std::string, std::string> tree(const fs::path& root,
                                               const std::vector<std::string>& skip = {}) {
    std::map<std::string, std::string> files;
    // A missing root gives an empty map rather than an exception.
    if (!fs::exists(root)) return files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        // Relative paths use forward slashes on every platform, so skip entries and map keys such
        // as bak/updates compare the same on Windows.
        const std::string relative = it->path().lexically_relative(root).generic_string();
        // Entries are matched by their full relative path, so bak/updates skips nothing named
        // updates elsewhere; for a folder, disabling pending recursion also keeps its contents
        // out.
        if (std::find(skip.begin(), skip.end(), relative) != skip.end()) {
            it.disable_recursion_pending();
            continue;
        }
        // Only regular files are recorded, so empty folders leave no trace and two trees that
        // differ only in empty folders compare equal.
        if (it->is_regular_file()) files[relative] = read_file(it->path());
    }
    return files;
}

// One archive entry as Package::write hands it to ZipWriter; the constructor covers the name,
// content and folder flag, and the remaining fields are set on the member afterwards.
struct Member {
    Member(std::string name, std::string data, bool directory = false)
        : name(std::move(name)), data(std::move(data)), directory(directory) {}
    std::string name;
    std::string data;
    bool directory = false;
    // When empty, set_unix_mode is not called for the entry; encrypted entries get a fixed
    // password; compress=false is passed straight to add_bytes.
    std::optional<std::uint32_t> unix_mode;
    bool encrypted = false;
    bool compress = true;
};

// A package as a list of members; the manifest is one of them, kept as text.
struct Package {
    std::vector<Member> members;

    // Returns the first member with that name, or nullptr when there is none.
    Member* find(const std::string& name) {
        for (auto& member : members)
            if (member.name == name) return &member;
        return nullptr;
    }
    // Removes every member of that name, not just the first.
    void remove(const std::string& name) {
        std::erase_if(members, [&](const Member& m) { return m.name == name; });
    }
    // Needs the manifest member to be present, because find's result is dereferenced directly.
    updater::Manifest manifest() { return updater::Manifest::parse(find(updater::MANIFEST)->data); }
    void set_manifest(const updater::Manifest& manifest) {
        // Stored with two-space indentation and a trailing newline, the same form that release()
        // writes.
        find(updater::MANIFEST)->data = manifest.dump(2) + "\n";
    }
    // Parses, edits and writes back the manifest text, so any field can change without touching
    // the order of members.
    void edit_manifest(const std::function<void(updater::Manifest&)>& edit) {
        auto manifest = this->manifest();
        edit(manifest);
        set_manifest(manifest);
    }
    // Rewrites the manifest's digests for the members as they are now.
    void rehash() {
        // Only the executable and licence digests are refreshed, and both members must exist;
        // other entries under files stay as they were.
        edit_manifest([this](updater::Manifest& m) {
            m["files"][updater::EXE] = sha256(find(updater::EXE)->data);
            m["files"][updater::LICENSE] = sha256(find(updater::LICENSE)->data);
        });
    }

    // Members go into the archive in vector order. Each add returns the entry index that the mode
    // and encryption calls need, so those calls follow the add of the same member.
    void write(const fs::path& path) const {
        updater::ZipWriter writer(path);
        for (const auto& member : members) {
            const std::size_t index =
                member.directory ? writer.add_directory(member.name)
                                 : writer.add_bytes(member.name, member.data, member.compress);
            if (member.unix_mode) writer.set_unix_mode(index, *member.unix_mode);
            if (member.encrypted) writer.encrypt(index, "secret");
        }
        // commit comes after every member and its attributes have been added.
        writer.commit();
    }
};

// Builds a valid release of the given version: executable, licence and manifest in that order,
// with digests computed from the given contents. A test that edits a member afterwards either
// calls rehash() or leaves the digest stale.
inline Package release(const std::string& version, const std::string& exe = "MZ\x90 new program",
                       const std::string& license = "TBSKmodem licence, new text\n") {
    Package package;
    package.members.push_back({updater::EXE, exe});
    package.members.push_back({updater::LICENSE, license});
    updater::Manifest manifest = {
        {"product", "MORIVANE"},
        {"format", 1},
        {"platform", "windows"},
        {"version", version},
        {"config_schema", 1},
        {"files", {{updater::EXE, sha256(exe)}, {updater::LICENSE, sha256(license)}}}};
    package.members.push_back({updater::MANIFEST, manifest.dump(2) + "\n"});
    return package;
}

// Byte-level edits of a written archive, for what libzip refuses to write.
struct ZipBytes {
    // The whole archive as read from disk; each edit changes it in place and save() writes it
    // back.
    std::string bytes;

    // Little-endian reads, as ZIP stores its fields. Each byte is widened to 32 bits before
    // shifting, so the top byte cannot overflow an int: 0x78 0x56 0x34 0x12 gives 0x12345678.
    static std::uint32_t get32(const std::string& b, std::size_t at) {
        return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
               std::uint32_t(std::uint8_t(b[at + 2])) << 16 |
               std::uint32_t(std::uint8_t(b[at + 3])) << 24;
    }
    static std::uint16_t get16(const std::string& b, std::size_t at) {
        return std::uint16_t(std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8);
    }
    // Little-endian writes at a fixed offset; the caller must keep all four bytes inside the
    // archive.
    void put32(std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = char((value >> (8 * i)) & 0xFF);
    }
    void put16(std::size_t at, std::uint16_t value) {
        bytes[at] = char(value & 0xFF);
        bytes[at + 1] = char(value >> 8);
    }
    // Offsets of the central-directory record and the local header of an entry.
    std::pair<std::size_t, std::size_t> locate(const std::string& name) const {
        // Walks the central-directory records by their signature. Offset 28 holds the name length,
        // the name starts at offset 46, and offset 42 holds the local header's offset.
        const std::string signature("PK\x01\x02", 4);
        for (auto at = bytes.find(signature); at != std::string::npos;
             at = bytes.find(signature, at + 4)) {
            const std::size_t length = get16(bytes, at + 28);
            // Comparing with the stored length matches only the exact name, so a.txt does not
            // match an entry named a.txt.bak.
            if (bytes.compare(at + 46, length, name) == 0) return {at, get32(bytes, at + 42)};
        }
        // With no matching record the test is marked failed and zero offsets come back; callers
        // still go on to edit at those offsets.
        ADD_FAILURE() << "no entry " << name;
        return {0, 0};
    }
    void set_declared_size(const std::string& name, std::uint32_t size) {
        const auto [central, local] = locate(name);
        // The central record and the local header get the same uncompressed size, so the two
        // headers agree with each other but not with the stored data.
        put32(central + 24, size);
        put32(local + 22, size);
    }
    void set_flag_bits(const std::string& name, std::uint16_t bits) {
        const auto [central, local] = locate(name);
        // The bits are ORed into the general-purpose flags of both headers; bits that were already
        // set stay set.
        put16(central + 8, get16(bytes, central + 8) | bits);
        put16(local + 6, get16(bytes, local + 6) | bits);
    }
    // Flips one byte of an entry's stored data.
    void damage(const std::string& name) {
        const auto [central, local] = locate(name);
        (void)central;
        // A local header is 30 fixed bytes followed by the name and the extra field, whose lengths
        // sit at offsets 26 and 28; data is where the stored bytes begin.
        const std::size_t data = local + 30 + get16(bytes, local + 26) + get16(bytes, local + 28);
        // XOR with a nonzero mask always changes the byte; the entry needs at least two stored
        // bytes.
        bytes[data + 1] = char(bytes[data + 1] ^ 0x55);
    }
};

// load and save round-trip a written archive, so byte edits can happen between Package::write and
// the code under test reading it.
inline ZipBytes load(const fs::path& path) {
    return {read_file(path)};
}
inline void save(const fs::path& path, const ZipBytes& zip) {
    write_file(path, zip.bytes);
}

}  // namespace fixture
