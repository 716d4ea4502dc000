/*
 * Wraps libzip for reading and writing packages. ZipReader opens an archive from a file or from
 * memory and reads the whole directory at construction into _entries (name, declared size,
 * external attributes, encryption flag); a bad entry fails the whole open. find looks up an entry
 * by exact name, and read streams its data to a sink in 1 MiB blocks, holding it to the declared
 * size. ZipWriter builds a new archive from byte buffers, files and folder entries, with optional
 * compression, Unix mode and AES encryption; nothing is written until commit, and a writer
 * destroyed without commit discards its work.
 */
#include "updater/zip_archive.h"

#include <zip.h>

#include <memory>

namespace updater {
namespace {

constexpr std::size_t BLOCK_BYTES = 1048576;

std::string utf8_path(const std::filesystem::path& path) {
    // u8string gives char8_t text; copying it into std::string keeps the UTF-8 bytes that libzip's
    // path functions take.
    const auto text = path.u8string();
    return {text.begin(), text.end()};
}

// Turns the code that zip_open reports into libzip's message text.
std::string error_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// Lets a unique_ptr close the opened entry on every exit from read, including throws.
struct FileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

}  // namespace

ZipReader::ZipReader(const std::filesystem::path& path) {
    int code = 0;
    // Names are decoded as the ZIP format says: UTF-8 when the entry's flag says so, else CP437.
    _archive = zip_open(utf8_path(path).c_str(), ZIP_RDONLY, &code);
    if (!_archive) throw ZipError(error_text(code));
    _read_directory();
}

ZipReader::ZipReader(std::span<const char> bytes) {
    zip_error_t error;
    zip_error_init(&error);
    // freep 0 means libzip does not free the bytes, and they are not copied, so the caller's
    // buffer must outlive the reader.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source) _archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!_archive) {
        if (source) zip_source_free(source);  // still ours when the open failed
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw ZipError(text);
    }
    // On success the archive owns the source; only the error record is released here.
    zip_error_fini(&error);
    _read_directory();
}

// Any failure discards the archive before throwing, because a constructor that throws never runs
// the destructor. Names, sizes and encryption methods must all be known for every entry, or the
// reader is not built at all.
void ZipReader::_read_directory() {
    const zip_int64_t count = zip_get_num_entries(_archive, 0);
    if (count < 0) {
        zip_discard(_archive);
        _archive = nullptr;
        throw ZipError("cannot read the archive directory");
    }
    _entries.reserve(static_cast<std::size_t>(count));
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        zip_stat_t stat;
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_stat_index(_archive, index, ZIP_FL_ENC_STRICT, &stat) != 0 ||
            !(stat.valid & ZIP_STAT_NAME) || !(stat.valid & ZIP_STAT_SIZE) ||
            !(stat.valid & ZIP_STAT_ENCRYPTION_METHOD) ||
            zip_file_get_external_attributes(_archive, index, 0, &system, &attributes) != 0) {
            std::string text = zip_strerror(_archive);
            zip_discard(_archive);
            _archive = nullptr;
            throw ZipError(text);
        }
        // libzip derives the method from the encryption bit (and the AES field that needs it);
        // any method other than none means the bit is set.
        _entries.push_back(
            {stat.name, stat.size, attributes, stat.encryption_method != ZIP_EM_NONE});
    }
}

ZipReader::~ZipReader() {
    if (_archive) zip_discard(_archive);
}

// A linear scan; with duplicate names the first entry wins.
std::optional<std::size_t> ZipReader::find(std::string_view name) const {
    for (std::size_t index = 0; index < _entries.size(); ++index)
        if (_entries[index].name == name) return index;
    return std::nullopt;
}

void ZipReader::read(std::size_t index,
                     const std::function<void(std::span<const char>)>& sink) const {
    const ZipEntry& entry = _entries.at(index);
    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(_archive, index, 0));
    if (!file) throw ZipError(entry.name + ": " + zip_strerror(_archive));
    // The declared size is a claim of the archive, not a fact: a deflated member can expand to
    // far more. At most one byte beyond the claim is ever asked for, which is enough to tell.
    std::vector<char> buffer(BLOCK_BYTES);
    std::uint64_t total = 0;
    for (;;) {
        const std::uint64_t room = entry.size - total + 1;
        const auto want = static_cast<zip_uint64_t>(std::min<std::uint64_t>(room, buffer.size()));
        const zip_int64_t got = zip_fread(file.get(), buffer.data(), want);
        if (got < 0) throw ZipError(entry.name + ": " + zip_file_strerror(file.get()));
        if (got == 0) break;
        total += static_cast<std::uint64_t>(got);
        if (total > entry.size) throw ZipError(entry.name + ": data longer than declared");
        sink(std::span<const char>(buffer.data(), static_cast<std::size_t>(got)));
    }
    if (total != entry.size) throw ZipError(entry.name + ": data shorter than declared");
}

std::string ZipReader::read_all(std::size_t index) const {
    std::string data;
    // The reserve trusts the declared size, which read enforces.
    data.reserve(static_cast<std::size_t>(_entries.at(index).size));
    read(index, [&data](std::span<const char> block) { data.append(block.data(), block.size()); });
    return data;
}

ZipWriter::ZipWriter(const std::filesystem::path& path) {
    int code = 0;
    // An existing file at path is replaced, but only when commit writes the archive.
    _archive = zip_open(utf8_path(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!_archive) throw ZipError(error_text(code));
}

ZipWriter::~ZipWriter() {
    if (_archive) zip_discard(_archive);
}

std::size_t ZipWriter::_add_source(std::string_view name, zip_source* source, bool compress) {
    const zip_int64_t index =
        zip_file_add(_archive, std::string(name).c_str(), source, ZIP_FL_ENC_UTF_8);
    // On failure the archive has not taken the source, so it is freed here; after a successful add
    // the archive owns it, even when setting compression fails.
    if (index < 0) {
        zip_source_free(source);  // not taken over by the archive on failure
        throw ZipError(zip_strerror(_archive));
    }
    if (zip_set_file_compression(_archive, static_cast<zip_uint64_t>(index),
                                 compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) != 0)
        throw ZipError(zip_strerror(_archive));
    return static_cast<std::size_t>(index);
}

std::size_t ZipWriter::add_bytes(std::string_view name, std::string data, bool compress) {
    // zip_source_buffer does not copy and libzip reads sources only when commit writes, so the
    // text stays in _buffers until then.
    const std::string& kept = _buffers.emplace_back(std::move(data));
    zip_source_t* source = zip_source_buffer(_archive, kept.data(), kept.size(), 0);
    if (!source) throw ZipError(zip_strerror(_archive));
    return _add_source(name, source, compress);
}

std::size_t ZipWriter::add_file(std::string_view name, const std::filesystem::path& source_path,
                                bool compress) {
    // Start 0 and length -1 take the whole file, which is read when commit writes the archive.
    zip_source_t* source = zip_source_file(_archive, utf8_path(source_path).c_str(), 0, -1);
    if (!source) throw ZipError(utf8_path(source_path) + ": " + zip_strerror(_archive));
    return _add_source(name, source, compress);
}

std::size_t ZipWriter::add_directory(std::string_view name) {
    const zip_int64_t index = zip_dir_add(_archive, std::string(name).c_str(), ZIP_FL_ENC_UTF_8);
    if (index < 0) throw ZipError(zip_strerror(_archive));
    return static_cast<std::size_t>(index);
}

void ZipWriter::set_unix_mode(std::size_t index, std::uint32_t mode) {
    // The Unix mode goes in the upper 16 bits of the external attributes: mode 0100644 becomes
    // 0x81A40000.
    if (zip_file_set_external_attributes(_archive, index, 0, ZIP_OPSYS_UNIX, mode << 16) != 0)
        throw ZipError(zip_strerror(_archive));
}

void ZipWriter::encrypt(std::size_t index, const std::string& password) {
    // The entry is encrypted with AES-256 when commit writes the archive.
    if (zip_file_set_encryption(_archive, index, ZIP_EM_AES_256, password.c_str()) != 0)
        throw ZipError(zip_strerror(_archive));
}

void ZipWriter::commit() {
    // When zip_close fails the archive stays open, so the destructor discards it; after success
    // the handle is cleared and the destructor does nothing.
    if (zip_close(_archive) != 0) throw ZipError(zip_strerror(_archive));
    _archive = nullptr;
}

}  // namespace updater
