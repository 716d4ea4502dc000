// Feeds release packages, built in memory, to the inspection the program runs before it
// updates itself.
//
// Input: with the first byte's top bit set, the rest is taken as a ZIP archive as it stands.
// Otherwise the rest describes the entries of a package, which is written here with correct
// checksums, so that the fuzzer reaches the names, the manifest and the digests rather than
// stopping at the archive's CRCs. Each entry is: flags (bit 0: a symbolic link's mode, bit 1:
// the encryption bit), the name's length and the name, the data's length (two bytes, little
// endian) and the data. In every entry but the program and the licence, "@E" and "@L" stand
// for the SHA-256 of the program's and the licence's data, as a manifest would give them.
//
// Beyond not crashing, it checks that the inspection only ever refuses with its own error, and
// that a package it accepts is what the program may take: the right product and platform, a
// newer version, a program starting with "MZ", and digests that match its members.
#include <zlib.h>

#include <QCryptographicHash>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/fuzz/fuzz_support.h"
#include "updater/release.h"

namespace {

using fuzz::check;

constexpr char RUNNING[] = "0.15";

struct Entry {
    std::string name;
    std::string data;
    bool link = false;
    bool encrypted = false;
};

std::string sha256(const std::string& data) {
    return QCryptographicHash::hash(QByteArray::fromStdString(data), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

void put16(std::string& out, std::uint32_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}
void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// A ZIP archive of stored entries, with Unix modes and UTF-8 names.
std::string write_zip(const std::vector<Entry>& entries) {
    std::string archive, directory;
    for (const Entry& e : entries) {
        const std::uint32_t crc = static_cast<std::uint32_t>(::crc32(
            0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
        const std::uint32_t flags = (1u << 11) | (e.encrypted ? 1u : 0u);
        const std::uint32_t mode = e.link ? 0120777u : 0100644u;
        const auto offset = static_cast<std::uint32_t>(archive.size());
        put32(archive, 0x04034b50);
        put16(archive, 20);
        put16(archive, flags);
        put16(archive, 0);  // stored
        put16(archive, 0);
        put16(archive, 0x21);  // 1980-01-01
        put32(archive, crc);
        put32(archive, static_cast<std::uint32_t>(e.data.size()));
        put32(archive, static_cast<std::uint32_t>(e.data.size()));
        put16(archive, static_cast<std::uint32_t>(e.name.size()));
        put16(archive, 0);
        archive += e.name;
        archive += e.data;

        put32(directory, 0x02014b50);
        put16(directory, (3u << 8) | 20);  // made on Unix: the mode is in the attributes
        put16(directory, 20);
        put16(directory, flags);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0x21);
        put32(directory, crc);
        put32(directory, static_cast<std::uint32_t>(e.data.size()));
        put32(directory, static_cast<std::uint32_t>(e.data.size()));
        put16(directory, static_cast<std::uint32_t>(e.name.size()));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, mode << 16);
        put32(directory, offset);
        directory += e.name;
    }
    const auto directory_at = static_cast<std::uint32_t>(archive.size());
    archive += directory;
    put32(archive, 0x06054b50);
    put16(archive, 0);
    put16(archive, 0);
    put16(archive, static_cast<std::uint32_t>(entries.size()));
    put16(archive, static_cast<std::uint32_t>(entries.size()));
    put32(archive, static_cast<std::uint32_t>(directory.size()));
    put32(archive, directory_at);
    put16(archive, 0);
    return archive;
}

std::vector<Entry> read_entries(std::span<const std::uint8_t> in) {
    std::vector<Entry> entries;
    std::size_t at = 0;
    auto take = [&](std::size_t count) {
        count = std::min(count, in.size() - at);
        std::string text(reinterpret_cast<const char*>(in.data() + at), count);
        at += count;
        return text;
    };
    while (at + 4 <= in.size() && entries.size() < 70) {
        Entry e;
        const std::uint8_t flags = in[at++];
        e.link = flags & 1;
        e.encrypted = flags & 2;
        e.name = take(in[at++]);
        if (at + 2 > in.size()) break;
        const std::size_t length = in[at] | (in[at + 1] << 8);
        at += 2;
        e.data = take(length);
        entries.push_back(std::move(e));
    }
    const Entry* exe = nullptr;
    const Entry* license = nullptr;
    for (const Entry& e : entries) {
        if (e.name == updater::EXE && !exe) exe = &e;
        if (e.name == updater::LICENSE && !license) license = &e;
    }
    const std::string exe_digest = exe ? sha256(exe->data) : "";
    const std::string license_digest = license ? sha256(license->data) : "";
    for (Entry& e : entries) {
        if (&e == exe || &e == license) continue;
        for (auto [token, digest] :
             {std::pair{"@E", &exe_digest}, std::pair{"@L", &license_digest}})
            for (auto p = e.data.find(token); p != std::string::npos; p = e.data.find(token, p))
                e.data.replace(p, 2, *digest), p += digest->size();
    }
    return entries;
}

const Entry* first_named(const std::vector<Entry>& entries, const char* name) {
    for (const Entry& e : entries)
        if (e.name == name) return &e;
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const bool raw = data[0] & 0x80;
    const auto rest = std::span<const std::uint8_t>(data + 1, size - 1);
    std::vector<Entry> entries;
    const std::string archive =
        raw ? std::string(rest.begin(), rest.end()) : write_zip(entries = read_entries(rest));

    updater::Manifest manifest;
    try {
        manifest = updater::inspect_zip_data(archive, RUNNING, std::nullopt);
    } catch (const updater::UpdateError&) {
        return 0;  // a refusal, with its text: anything else thrown is a finding
    }
    check(manifest.at("product") == "MORIVANE" && manifest.at("platform") == "windows");
    check(manifest.at("format") == 1 && manifest.at("config_schema") == 1);
    check(updater::version_key(manifest.at("version").get<std::string>()) >
          updater::version_key(RUNNING));
    if (raw) return 0;
    const Entry* exe = first_named(entries, updater::EXE);
    const Entry* license = first_named(entries, updater::LICENSE);
    check(exe && license && exe->data.starts_with("MZ"));
    check(manifest.at("files").at(updater::EXE) == sha256(exe->data));
    check(manifest.at("files").at(updater::LICENSE) == sha256(license->data));
    return 0;
}
