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
    std::filesystem::path rotated = _path;
    rotated.replace_extension();
    return rotated.string() + ".1" + _path.extension().string();
}

void RxJournal::_close() {
    if (_file != nullptr) std::fclose(_file);
    _file = nullptr;
}

std::string RxJournal::_open() {
    _file = std::fopen(_path.c_str(), "ab");
    if (_file == nullptr) return std::strerror(errno);
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(_path, error);
    _size = error ? 0 : size;
    return {};
}

std::string RxJournal::append(std::string_view line) {
    if (_file != nullptr && _size >= _max_bytes) {
        _close();
        std::error_code error;
        std::filesystem::rename(_path, rotated_path(), error);
        if (error) return error.message();
    }
    if (_file == nullptr) {
        if (std::string error = _open(); !error.empty()) return error;
        if (_size >= _max_bytes) return append(line);  // found full at start: rotate first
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
    return {};
}

}  // namespace ui
