#include "shell/config_store.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "shell/scoped_remove.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace shell {

namespace fs = std::filesystem;

namespace {

// A stdio file that is closed on every way out; errors carry errno's text and the path.
class File {
public:
    File(const fs::path& path, const char* mode) : _path(path) {
#ifdef _WIN32
        // The wide name: a narrow one is the ANSI code page's, which may not hold the path.
        const std::wstring wide_mode(mode, mode + std::strlen(mode));
        _file = ::_wfopen(path.c_str(), wide_mode.c_str());
#else
        _file = std::fopen(path.c_str(), mode);
#endif
        if (!_file) fail("cannot open");
    }
    ~File() {
        if (_file) std::fclose(_file);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Fewer than size bytes only at the end of the file.
    std::size_t read(char* buffer, std::size_t size) {
        const std::size_t got = std::fread(buffer, 1, size, _file);
        if (got < size && std::ferror(_file)) fail("cannot read");
        return got;
    }
    void write(const char* bytes, std::size_t size) {
        if (size && std::fwrite(bytes, 1, size, _file) != size) fail("cannot write");
    }
    // Flushes to the operating system, forces the data to disk and closes.
    void sync_and_close() {
        if (std::fflush(_file) != 0) fail("cannot write");
#ifdef _WIN32
        if (_commit(_fileno(_file)) != 0) fail("cannot sync");
#else
        if (::fsync(::fileno(_file)) != 0) fail("cannot sync");
#endif
        std::FILE* file = std::exchange(_file, nullptr);
        if (std::fclose(file) != 0) fail("cannot close");
    }

private:
    [[noreturn]] void fail(const char* what) const {
        throw std::system_error(errno, std::generic_category(),
                                std::string(what) + " " + _path.string());
    }

    fs::path _path;
    std::FILE* _file = nullptr;
};

// Nesting depth of arrays and objects, counted without parsing; stops counting past the limit.
// Brackets inside strings do not count. Malformed text is left for the parser to reject.
bool nesting_within(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

std::string size_text(std::uintmax_t bytes) {
    return "the file is larger than 1 MiB (" + std::to_string(bytes) + " bytes)";
}

// Reads config.json into bytes. Gives why it cannot be used, "" when the bytes were read, or
// nothing when there is no file.
std::optional<std::string> read_config_file(const fs::path& path, std::string& bytes) {
    std::error_code error;
    const auto status = fs::status(path, error);
    if (status.type() == fs::file_type::not_found) return std::nullopt;
    if (fs::is_directory(status)) return std::string("it is a folder, not a file");
    const auto size = fs::file_size(path, error);
    if (!error && size > MAX_CONFIG_BYTES) return size_text(size);
    try {
        File file(path, "rb");
        // One byte more than allowed tells a file that grew after its size was looked at.
        bytes.resize(MAX_CONFIG_BYTES + 1);
        bytes.resize(file.read(bytes.data(), bytes.size()));
    } catch (const std::system_error& e) {
        return "the file cannot be read: " + e.code().message();
    }
    if (bytes.size() > MAX_CONFIG_BYTES) return std::string("the file is larger than 1 MiB");
    return std::string();
}

// The parser's message without its code prefix and without the bytes it last read (which may
// be anything, invalid UTF-8 included), in printable ASCII.
std::string parse_error_text(const std::string& what) {
    std::string text = what;
    if (text.starts_with("[json.exception.")) {
        const auto end = text.find("] ");
        if (end != std::string::npos) text.erase(0, end + 2);
    }
    const auto last_read = text.find("; last read: '");
    if (last_read != std::string::npos) {
        // The quoted bytes end at the last "'" before the next "; " (or the end of the text).
        const auto next = text.find("'; ", last_read + 14);
        text.erase(last_read, next == std::string::npos ? std::string::npos : next + 1 - last_read);
    }
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
    return text;
}

fs::path broken_name(const fs::path& file, int number) {
    fs::path name = file;
    name += ".broken";
    if (number > 0) name += "." + std::to_string(number);
    return name;
}

bool holds_bytes(const fs::path& path, std::string_view bytes) {
    std::error_code error;
    if (!fs::is_regular_file(path, error) || fs::file_size(path, error) != bytes.size() || error)
        return false;
    std::ifstream in(path, std::ios::binary);
    std::string content(bytes.size(), '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    return in && content == bytes;
}

// Keeps the file that failed under the first free broken name. When its bytes were read, they
// are written there (the operator may now edit config.json in place without touching the kept
// copy), unless an earlier start that ended before it saved kept the same bytes already. A file
// that was not read (too large, unreadable, a folder) is renamed there instead: that needs no
// reading, and the next save cannot replace what is no longer in its way.
void keep_broken_file(const fs::path& file, const std::optional<std::string>& bytes,
                      ConfigLoadProblem& problem) {
    for (int number = 0; number < 1000; ++number) {
        const fs::path target = broken_name(file, number);
        std::error_code error;
        if (fs::exists(fs::symlink_status(target, error))) {
            if (bytes && holds_bytes(target, *bytes)) {
                problem.kept = target;
                return;
            }
            continue;
        }
        if (!bytes) {
            fs::rename(file, target, error);
            if (error) {
                problem.keep_error = error.message();
                return;
            }
            problem.kept = target;
            return;
        }
        try {
            File copy(target, "wbx");
            fs::path unfinished = target;  // removed on the way out unless complete
            const ScopedRemove remove_unfinished(unfinished);
            copy.write(bytes->data(), bytes->size());
            copy.sync_and_close();
            unfinished.clear();
            problem.kept = target;
            return;
        } catch (const std::system_error& e) {
            if (e.code() == std::errc::file_exists) continue;
            problem.kept.reset();
            problem.keep_error = e.code().message();
            return;
        }
    }
    problem.keep_error = "no free name to keep it under";
}

// The member at the end of the key path, or null when a member is missing or a step on the
// way is not an object.
const ConfigTree* find_member(const ConfigTree& tree, std::initializer_list<const char*> keys) {
    const ConfigTree* node = &tree;
    for (const char* key : keys) {
        if (!node->is_object()) return nullptr;
        const auto it = node->find(key);
        if (it == node->end()) return nullptr;
        node = &*it;
    }
    return node;
}

// The backup name's time stamp, e.g. 20250102_093015_123456, in local time.
std::string backup_stamp(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const auto since_epoch = floor<microseconds>(now).time_since_epoch();
    const auto whole = floor<seconds>(since_epoch);
    const auto micros = (since_epoch - whole).count();
    const std::time_t secs = static_cast<std::time_t>(whole.count());
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &secs);
#else
    localtime_r(&secs, &local);
#endif
    char text[64];
    std::snprintf(text, sizeof text, "%04d%02d%02d_%02d%02d%02d_%06lld", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<long long>(micros));
    return text;
}

fs::path free_backup_name(const fs::path& bak_dir, const std::string& stamp) {
    auto target = bak_dir / ("morivane_" + stamp + ".adi");
    for (int counter = 1; fs::exists(target); ++counter) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "_%02d", counter);
        target = bak_dir / ("morivane_" + stamp + suffix + ".adi");
    }
    return target;
}

// Opens a new, exclusively created file "backup_<random>.tmp" in dir; its path goes to path.
std::unique_ptr<File> create_temp_file(const fs::path& dir, fs::path& path) {
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0;; ++attempt) {
        char name[40];
        std::snprintf(name, sizeof name, "backup_%016llx.tmp",
                      static_cast<unsigned long long>(random()));
        path = dir / name;
        try {
            return std::make_unique<File>(path, "wbx");
        } catch (const std::system_error& e) {
            if (e.code() != std::errc::file_exists || attempt >= 100) throw;
        }
    }
}

bool is_backup_name(const std::string& name) {
    return name.size() >= 13 && name.starts_with("morivane_") && name.ends_with(".adi");
}

// Keeps the `keep` greatest backup names and deletes the rest; what cannot be deleted stays.
void prune_backups(const fs::path& bak_dir, int keep) {
    std::vector<fs::path> backups;
    std::error_code ec;
    for (fs::directory_iterator it(bak_dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_directory(ec) && is_backup_name(it->path().filename().string()))
            backups.push_back(it->path());
    }
    std::sort(backups.begin(), backups.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().string() > b.filename().string();
    });
    for (std::size_t i = static_cast<std::size_t>(std::max(keep, 0)); i < backups.size(); ++i)
        fs::remove(backups[i], ec);
}

}  // namespace

const ConfigTree& DEFAULT_CONFIG() {
    static const ConfigTree defaults = {
        {"language", "ja"},
        {"callsign", ""},
        {"warning_ack", false},
        {"rig",
         {{"maker", "ICOM"},
          {"model", "IC-7300"},
          {"com", ""},
          {"audio_in", ""},
          {"audio_out", ""}}},
        {"display", {{"show_jst", true}}},
        {"autocq", {{"interval_sec", 10}, {"repeat_count", 10}}},
        {"tx", {{"allow_disconnected", false}}},
        {"tbsk", {{"tone_profile", "narrow_100"}}},
        {"rx_display", {{"sq", 12}, {"sensitivity", 50}}},
        {"backup",
         {{"on_exit", true}, {"every_enabled", false}, {"every_count", 30}, {"pending_qsos", 0}}},
        {"windows", ConfigTree::object()},
    };
    return defaults;
}

ConfigStore::ConfigStore(AppPaths paths_) : paths(std::move(paths_)), data(DEFAULT_CONFIG()) {}

ConfigTree& ConfigStore::load() {
    paths.ensure();
    load_problem.reset();
    std::string bytes;
    auto reason = read_config_file(paths.config_file, bytes);
    if (!reason) return data;  // no file: the defaults stay, the first save creates it
    const bool read = reason->empty();
    if (read) reason = merge_config_text_error(data, bytes);
    if (reason->empty()) return data;
    ConfigLoadProblem problem;
    problem.reason = std::move(*reason);
    keep_broken_file(paths.config_file,
                     read ? std::optional<std::string>(std::move(bytes)) : std::nullopt, problem);
    load_problem = std::move(problem);
    return data;
}

void ConfigStore::save() {
    paths.ensure();
    const std::string text = serialise_config(data);
    auto temp = paths.config_file;
    temp.replace_extension(".tmp");
    File file(temp, "wb");
    file.write(text.data(), text.size());
    file.sync_and_close();
    // rename() replaces the old file in one step: a reader or a crash sees one file or the other.
    fs::rename(temp, paths.config_file);
}

void merge_config(ConfigTree& dst, const ConfigTree& src) {
    if (!dst.is_object() || !src.is_object()) return;
    for (const auto& [key, value] : src.items()) {
        const auto it = dst.find(key);
        if (value.is_object() && it != dst.end() && it->is_object())
            merge_config(*it, value);
        else
            dst[key] = value;
    }
}

bool merge_config_text(ConfigTree& dst, std::string_view bytes) {
    return merge_config_text_error(dst, bytes).empty();
}

std::string merge_config_text_error(ConfigTree& dst, std::string_view bytes) {
    // The parser would stop quietly at a NUL byte and accept what came before it; a file
    // padded with zeros after a crash is broken, not a shorter file.
    if (bytes.find_first_not_of(" \t\r\n") == std::string_view::npos) return "the file is empty";
    if (const auto nul = bytes.find('\0'); nul != std::string_view::npos)
        return "a NUL byte at offset " + std::to_string(nul);
    if (!nesting_within(bytes, MAX_CONFIG_DEPTH))
        return "nested deeper than " + std::to_string(MAX_CONFIG_DEPTH) + " levels";
    ConfigTree parsed;
    try {
        parsed = ConfigTree::parse(bytes.begin(), bytes.end());
    } catch (const std::exception& e) {
        return parse_error_text(e.what());
    }
    if (!parsed.is_object())
        return std::string("the top level is a JSON ") + parsed.type_name() + ", not an object";
    merge_config(dst, parsed);
    return {};
}

std::string serialise_config(const ConfigTree& tree) {
    return tree.dump(2, ' ', /*ensure_ascii=*/false, ConfigTree::error_handler_t::replace);
}

std::string config_string(const ConfigTree& tree, std::initializer_list<const char*> keys,
                          const std::string& fallback) {
    const ConfigTree* value = find_member(tree, keys);
    return value && value->is_string() ? value->get<std::string>() : fallback;
}

long long config_int(const ConfigTree& tree, std::initializer_list<const char*> keys,
                     long long fallback) {
    const ConfigTree* value = find_member(tree, keys);
    if (!value) return fallback;
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        return number <= static_cast<std::uint64_t>(std::numeric_limits<long long>::max())
                   ? static_cast<long long>(number)
                   : fallback;
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (value->is_number_float()) {
        const double number = value->get<double>();
        // -2^63 is exact in a double, 2^63 is the first value past the range.
        if (std::isfinite(number) && number == std::trunc(number) && number >= -0x1p63 &&
            number < 0x1p63)
            return static_cast<long long>(number);
    }
    return fallback;
}

bool config_bool(const ConfigTree& tree, std::initializer_list<const char*> keys, bool fallback) {
    const ConfigTree* value = find_member(tree, keys);
    return value && value->is_boolean() ? value->get<bool>() : fallback;
}

std::optional<fs::path> backup_log(const AppPaths& paths, int keep) {
    return backup_log(paths, keep, BackupHooks{});
}

std::optional<fs::path> backup_log(const AppPaths& paths, int keep, const BackupHooks& hooks) {
    paths.ensure();
    std::error_code ec;
    const auto status = fs::status(paths.log_file, ec);
    if (!fs::exists(status)) return std::nullopt;
    if (fs::is_regular_file(status) && fs::file_size(paths.log_file, ec) == 0 && !ec)
        return std::nullopt;
    // Said before anything is copied: not every system refuses to read a folder as a file.
    if (fs::is_directory(status))
        throw std::system_error(std::make_error_code(std::errc::is_a_directory),
                                "cannot read " + paths.log_file.string());

    const auto now = hooks.now ? hooks.now() : std::chrono::system_clock::now();
    const auto target = free_backup_name(paths.bak_dir, backup_stamp(now));

    fs::path temp;
    auto copy = create_temp_file(paths.bak_dir, temp);
    // Removes the temporary file on every way out, once it is no longer needed.
    const shell::ScopedRemove remove_temp(temp);

    {
        File log(paths.log_file, "rb");
        std::vector<char> buffer(1 << 16);
        while (const std::size_t got = log.read(buffer.data(), buffer.size()))
            copy->write(buffer.data(), got);
    }
    copy->sync_and_close();
    copy.reset();
    if (hooks.after_copy) hooks.after_copy(temp);

    // The log may have grown while it was copied (a contact logged meanwhile): such a copy
    // would silently miss that contact.
    if (fs::file_size(temp) != fs::file_size(paths.log_file))
        throw std::runtime_error("Backup size verification failed");
    fs::rename(temp, target);

    prune_backups(paths.bak_dir, keep);
    return target;
}

}  // namespace shell
