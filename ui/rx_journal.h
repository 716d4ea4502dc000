// The receive journal, log/morivane-rx.txt: every row the decode list gains, one line each,
// written and flushed as the row is listed, so that what was heard survives a crash. Past
// MAX_BYTES the file becomes morivane-rx.1.txt (replacing an older one) and a new one begins.
//
// GUI thread only. A failing write never throws: it gives the system's error text, and the
// next write tries again.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace ui {

class RxJournal {
public:
    static constexpr std::uintmax_t MAX_BYTES = 20'000'000;

    // Opens nothing yet; max_bytes is the size past which the file is rotated.
    explicit RxJournal(std::filesystem::path path, std::uintmax_t max_bytes = MAX_BYTES);
    ~RxJournal();
    RxJournal(const RxJournal&) = delete;
    RxJournal& operator=(const RxJournal&) = delete;

    // Appends line and a line feed, and flushes. Empty on success, otherwise the reason.
    std::string append(std::string_view line);

    const std::filesystem::path& path() const { return _path; }
    std::filesystem::path rotated_path() const;  // morivane-rx.1.txt beside it

private:
    std::string _open();
    void _close();

    std::filesystem::path _path;
    std::uintmax_t _max_bytes;
    std::FILE* _file = nullptr;
    std::uintmax_t _size = 0;  // bytes in the open file
};

}  // namespace ui
