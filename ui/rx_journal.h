// The receive journal, log/morivane-rx.txt: every row the decode list gains, one line each,
// written and flushed as the row is listed, so that what was heard survives a crash. Past
// MAX_BYTES the file becomes morivane-rx.1.txt (replacing an older one) and a new one begins;
// when that rename fails, lines keep going to the current file and the next line tries again.
//
// GUI thread only. A failing write never throws: it gives the system's error text, and the
// next write tries again. A failed rotation is told once, with the line that was still written,
// until a rotation succeeds.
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

    // Appends line and a line feed, and flushes. Empty on success, otherwise the reason (the
    // first failed rotation gives its reason although the line was written).
    std::string append(std::string_view line);

    const std::filesystem::path& path() const { return _path; }
    std::filesystem::path rotated_path() const;  // morivane-rx.1.txt beside it

private:
    std::string _open();
    void _close();
    std::string _rotate();  // the reason when it failed for the first time, else empty

    std::filesystem::path _path;
    std::uintmax_t _max_bytes;
    std::FILE* _file = nullptr;
    std::uintmax_t _size = 0;  // bytes in the open file
    bool _rotation_failed = false;
};

}  // namespace ui
