#include "ui/rx_journal.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace ui {

RxJournal::RxJournal(std::filesystem::path path, std::uintmax_t max_bytes)
    : _path(std::move(path)), _max_bytes(max_bytes) {}

RxJournal::~RxJournal() {
    _close();
}

std::filesystem::path RxJournal::rotated_path() const {
    // Path arithmetic, not text: on Windows string() would pass through the ANSI code page.
    std::filesystem::path rotated = _path;
    rotated.replace_extension();
    rotated += ".1";
    rotated += _path.extension();
    return rotated;
}

void RxJournal::_close() {
    if (_file != nullptr) std::fclose(_file);
    _file = nullptr;
}

std::string RxJournal::_open() {
#ifdef _WIN32
    _file = _wfopen(_path.c_str(), L"ab");
#else
    _file = std::fopen(_path.c_str(), "ab");
#endif
    if (_file == nullptr) return std::strerror(errno);
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(_path, error);
    _size = error ? 0 : size;
    return {};
}

std::string RxJournal::_rotate() {
    _close();  // Windows renames no open file
    std::error_code error;
    std::filesystem::rename(_path, rotated_path(), error);
    if (!error) {
        _rotation_failed = false;
        return {};
    }
    // Something stands in the way (a folder of that name, or a file another program holds
    // open). Losing what is heard would be worse than a file past its size: the line goes to
    // the current file, and every later line tries the rotation again.
    const bool first = !_rotation_failed;
    _rotation_failed = true;
    if (!first) return {};
    return "not renamed to " + rotated_path().filename().string() + " (" + error.message() +
           "); lines are still appended";
}

std::string RxJournal::append(std::string_view line) {
    std::string rotation;
    if (_file == nullptr) {
        if (std::string error = _open(); !error.empty()) return error;
    }
    if (_size >= _max_bytes) {
        rotation = _rotate();
        if (_file == nullptr)
            if (std::string error = _open(); !error.empty()) return error;
    }
    std::string text(line);
    text += '\n';
    errno = 0;
    const bool written =
        std::fwrite(text.data(), 1, text.size(), _file) == text.size() && std::fflush(_file) == 0;
    if (!written) {
        const std::string reason = errno != 0 ? std::strerror(errno) : "write failed";
        _close();  // reopened by the next line, which may find the trouble gone
        return reason;
    }
    _size += text.size();
    return rotation;
}

}  // namespace ui
