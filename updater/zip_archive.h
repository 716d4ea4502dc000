// ZIP archives through libzip: a reader that never trusts what an archive declares, and the
// small writer that release-making and the tests use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct zip;
struct zip_source;

namespace updater {

// Trouble inside an archive: not a ZIP, damaged data, a CRC mismatch, a member whose data does
// not match its declared size. what() is the reader's own text (English).
class ZipError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One entry of the central directory, as the archive declares it.
struct ZipEntry {
    std::string name;                       // as stored, "/" separated; UTF-8
    std::uint64_t size = 0;                 // declared uncompressed size
    std::uint32_t external_attributes = 0;  // upper 16 bits: the Unix file mode, if any
    bool encrypted = false;                 // the general-purpose flag's encryption bit
    bool operator==(const ZipEntry&) const = default;
};

// Reads one archive. One owner; not thread-safe.
class ZipReader {
public:
    // Opens the archive and reads its directory; throws ZipError when it is not a readable ZIP.
    explicit ZipReader(const std::filesystem::path& path);
    // The same for an archive held in memory; `bytes` must outlive the reader.
    explicit ZipReader(std::span<const char> bytes);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    const std::vector<ZipEntry>& entries() const { return _entries; }  // archive order
    std::optional<std::size_t> find(std::string_view name) const;      // first exact match

    // Streams the uncompressed data of entry `index` to `sink` in blocks of at most 1 MiB, to
    // its end, so the CRC is checked. Throws ZipError on damaged data, a CRC mismatch or data
    // longer or shorter than the declared size; never produces more than the declared size.
    void read(std::size_t index, const std::function<void(std::span<const char>)>& sink) const;

    // The whole entry in memory; only for entries whose declared size the caller has bounded.
    std::string read_all(std::size_t index) const;

private:
    void _read_directory();  // fills _entries; discards the archive and throws on failure

    zip* _archive = nullptr;
    std::vector<ZipEntry> _entries;
};

// Writes a new archive; nothing appears on disk until commit().
class ZipWriter {
public:
    explicit ZipWriter(const std::filesystem::path& path);  // throws ZipError
    ~ZipWriter();                                           // discards an uncommitted archive
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Each gives the new entry's index. Names are stored exactly as given.
    std::size_t add_bytes(std::string_view name, std::string data, bool compress = true);
    std::size_t add_file(std::string_view name, const std::filesystem::path& source,
                         bool compress = true);
    std::size_t add_directory(std::string_view name);  // stored with one trailing "/"

    void set_unix_mode(std::size_t index, std::uint32_t mode);     // e.g. 0120777 for a link
    void encrypt(std::size_t index, const std::string& password);  // AES-256

    void commit();  // writes the archive; throws ZipError

private:
    // Adds a prepared source under name; frees the source if the archive does not take it.
    std::size_t _add_source(std::string_view name, zip_source* source, bool compress);

    zip* _archive = nullptr;
    std::list<std::string> _buffers;  // libzip reads added data only at commit
};

}  // namespace updater
