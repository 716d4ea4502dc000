#include "qso/adif.h"

#include "qso/qso.h"
#include "shell/number_text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qso {

namespace {

struct Band {
    const char* name;
    std::int64_t from_hz;
    std::int64_t to_hz;
};

constexpr Band BANDS[] = {
    {"160m", 1'800'000, 2'000'000},         {"80m", 3'500'000, 4'000'000},
    {"40m", 7'000'000, 7'300'000},          {"30m", 10'100'000, 10'150'000},
    {"20m", 14'000'000, 14'350'000},        {"17m", 18'068'000, 18'168'000},
    {"15m", 21'000'000, 21'450'000},        {"12m", 24'890'000, 24'990'000},
    {"10m", 28'000'000, 29'700'000},        {"6m", 50'000'000, 54'000'000},
    {"2m", 144'000'000, 148'000'000},       {"70cm", 430'000'000, 440'000'000},
    {"23cm", 1'240'000'000, 1'300'000'000},
};

// "7.041", "14", "144.1": six decimals are below one hertz, so nothing a radio reports is lost.
std::string freq_text(std::optional<double> mhz) {
    // "nan" or "inf" is no frequency; such a value leaves the field out rather than corrupt it.
    if (!mhz || !std::isfinite(*mhz)) return {};
    std::string s = shell::fixed_text(*mhz, 6);
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

// "+5.3", "-12.0"; a value that rounds to zero keeps the sign of the value ("-0.0" for -0.04).
std::string snr_text(std::optional<double> db) {
    if (!db || !std::isfinite(*db)) return {};
    return shell::fixed_text(*db, 1, true);
}

// "YYYYMMDD" and "HHMMSS" of a UTC time.
std::pair<std::string, std::string> date_and_time(shell::UtcTime time) {
    using namespace std::chrono;
    const auto utc = floor<seconds>(time);
    const auto day = floor<days>(utc);
    const year_month_day ymd{day};
    const hh_mm_ss hms{utc - day};
    char date[32];
    char clock[32];
    std::snprintf(date, sizeof date, "%04d%02u%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    std::snprintf(clock, sizeof clock, "%02d%02d%02d", static_cast<int>(hms.hours().count()),
                  static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
    return {date, clock};
}

// The same kind of error as the folder creation throws, so the caller sees one form of message:
// what failed, the system's reason and the path.
[[noreturn]] void throw_errno(int err, const char* what, const std::filesystem::path& path) {
    throw std::filesystem::filesystem_error(what, path,
                                            std::error_code(err, std::generic_category()));
}

}  // namespace

std::optional<TailRepair> repair_for_tail(std::string_view tail, bool whole_file) {
    // ADIF tags are case-insensitive: "<eor>" and "<Eor>" end a record as "<EOR>" does.
    const std::string folded = upper_ascii(tail);
    std::size_t end = 0;  // just past the last terminator
    bool found = false;
    for (const std::string_view mark : {std::string_view("<EOR>"), std::string_view("<EOH>")})
        if (const std::size_t at = folded.rfind(mark); at != std::string::npos) {
            end = std::max(end, at + mark.size());
            found = true;
        }
    const std::string_view rest = tail.substr(end);
    const bool zeros = !rest.empty() && rest.find_first_not_of('\0') == std::string_view::npos;
    if (!found) {
        if (!whole_file) return std::nullopt;  // no terminator near the end: not ours to judge
        // Nothing whole at all: only a header of ours cut short, or zeros, may go.
        const bool torn_header = !rest.empty() && ADIF_HEADER.substr(0, rest.size()) == rest;
        if (zeros || torn_header) return TailRepair{tail.size(), false};
        return std::nullopt;
    }
    // Line ends and blanks after the terminator belong to it; an incomplete record, however
    // short ("<QSO_D", "<"), or zeros after them are what a crash left and go. Text that starts
    // no field is another program's and stays.
    const std::size_t blanks = std::min(rest.find_first_not_of(" \t\r\n"), rest.size());
    const std::string_view after = rest.substr(blanks);
    if (!after.empty() && after.front() != '<' && after.front() != '\0') return std::nullopt;
    std::size_t kept = end + blanks;
    bool line_end = false;
    if (!rest.substr(0, blanks).ends_with('\n')) {
        // The next record begins a line of its own, also after a line end cut in half.
        kept = end;
        line_end = true;
    }
    if (kept == tail.size() && !line_end) return std::nullopt;
    return TailRepair{tail.size() - kept, line_end};
}

namespace {

#ifndef _WIN32
// What a crash in the middle of an append leaves at the end of the log: a record cut short (a
// write that spans pages can stop between them when the process is killed), zeros from a power
// cut, or a header cut short in a log that had nothing else. Gives the repair, or nothing when
// the end is whole or is not ours to judge.
std::optional<TailRepair> torn_end(int fd, std::uint64_t& size) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size <= 0) return std::nullopt;
    size = static_cast<std::uint64_t>(info.st_size);
    const std::uint64_t window = std::min<std::uint64_t>(size, 64 * 1024);
    std::string tail(window, '\0');
    if (::pread(fd, tail.data(), window, static_cast<off_t>(size - window)) !=
        static_cast<ssize_t>(window))
        return std::nullopt;
    return repair_for_tail(tail, window == size);
}
#endif

#ifndef _WIN32
// Writes all of bytes; 0 or the errno.
int write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// A new log appears whole: its header and first record are written to a file beside it and
// linked into place, so that a process killed between creating the log and writing it cannot
// leave an empty log that later records would follow without a header. Gives 0 once made,
// EEXIST when a log appeared meanwhile, or the errno of the step that failed (link() is refused
// on file systems without hard links).
int create_whole(const std::filesystem::path& path, const std::string& bytes) {
    const std::filesystem::path temp = path.parent_path() / ("." + path.filename().string() +
                                                             ".new-" + std::to_string(::getpid()));
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    int error = write_all(fd, bytes);
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::link(temp.c_str(), path.c_str()) != 0) error = errno;
    ::unlink(temp.c_str());
    return error;
}
#endif

// Appends the record (after the header when the log is new) in one write and forces it to
// disk before returning, so that a crash or a power cut leaves the whole record or a torn end
// that the next append cuts away before writing. Gives 0 or the errno.
int append_durably(const std::filesystem::path& path, bool is_new, const std::string& record) {
#ifdef _WIN32
    // Binary mode: the record already carries its CR LF and must not get a second CR.
    std::FILE* file = _wfopen(path.c_str(), L"ab");
    if (!file) return errno != 0 ? errno : EIO;
    const std::string bytes = is_new ? std::string(ADIF_HEADER) + record : record;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() &&
                         std::fflush(file) == 0 && _commit(_fileno(file)) == 0;
    const int error = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written) return error != 0 ? error : EIO;
    return closed ? 0 : (errno != 0 ? errno : EIO);
#else
    if (is_new) {
        const int made = create_whole(path, std::string(ADIF_HEADER) + record);
        if (made == 0) return 0;
        if (made == EEXIST)
            is_new = false;  // another writer made it, header and all
        else if (made != EPERM && made != EOPNOTSUPP && made != ENOSYS)
            return made;
        // Otherwise this file system cannot link: the log is created by the append below.
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    std::string bytes;
    std::uint64_t size = 0;
    if (const auto repair = torn_end(fd, size)) {
        const std::uint64_t whole = size - repair->cut_bytes;
        if (repair->cut_bytes > 0 && ::ftruncate(fd, static_cast<off_t>(whole)) != 0) {
            const int error = errno;
            ::close(fd);
            return error;
        }
        is_new = is_new || whole == 0;
        if (repair->line_end && whole > 0) bytes = "\r\n";
    }
    if (is_new) bytes = ADIF_HEADER;
    bytes += record;
    int error = write_all(fd, bytes);
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    return error;
#endif
}

}  // namespace

std::string _f(std::string_view name, std::string_view value) {
    if (value.empty()) return {};
    std::string out;
    out.reserve(name.size() + value.size() + 8);
    out += '<';
    out += name;
    out += ':';
    out += std::to_string(value.size());  // bytes of the UTF-8 text, not characters
    out += '>';
    out += value;
    return out;
}

shell::UtcTime _utc_time(const std::optional<shell::TimeStamp>& time) {
    return time ? shell::ensure_utc(*time) : shell::ensure_utc();
}

std::string make_adif_record(const QsoRecord& q) {
    const auto [date, time] = date_and_time(_utc_time(q.qso_time_utc));
    std::string line;
    line += _f("QSO_DATE", date);
    line += _f("TIME_ON", time);
    line += _f("CALL", upper_ascii(q.call));
    line += _f("MODE", q.mode);
    line += _f("FREQ", freq_text(q.freq_mhz));
    line += _f("BAND", q.band);
    line += _f("RST_SENT", q.rst_sent);
    line += _f("RST_RCVD", q.rst_rcvd);
    line += _f("APP_MORIVANE_RX_SNR", snr_text(q.rx_snr));
    line += _f("APP_MORIVANE_AF_HZ", q.af_hz);
    line += _f("STATION_CALLSIGN", upper_ascii(q.station_callsign));
    line += _f("MY_GRIDSQUARE", q.my_gridsquare);
    if (q.time_off_utc) {
        const auto [date_off, time_off] = date_and_time(_utc_time(q.time_off_utc));
        line += _f("QSO_DATE_OFF", date_off);
        line += _f("TIME_OFF", time_off);
    }
    line += _f("SUBMODE", q.submode);
    line += "<EOR>\r\n";
    return line;
}

void append_adif(const std::filesystem::path& path, const QsoRecord& q) {
    // Built before anything touches the disk, so a failure here cannot leave a header behind.
    const std::string record = make_adif_record(q);

    const auto folder = path.parent_path();
    if (!folder.empty()) std::filesystem::create_directories(folder);

    // Only a file that does not exist yet gets the header; an existing one, even empty, may be
    // a log the operator emptied or another program's, and is only ever appended to.
    std::error_code ec;
    const bool is_new = !std::filesystem::exists(path, ec);
    if (ec) throw std::filesystem::filesystem_error("cannot read the log file", path, ec);

    if (const int error = append_durably(path, is_new, record); error != 0)
        throw_errno(error, "cannot write the log file", path);
}

AdifMode adif_mode(bool registered) {
    return registered ? AdifMode{"PSK", "TBSK"} : AdifMode{"TBSK", ""};
}

std::string _band_for_frequency(std::optional<std::int64_t> hz) {
    if (!hz) return {};
    for (const auto& band : BANDS)
        if (*hz >= band.from_hz && *hz <= band.to_hz) return band.name;
    return {};
}

}  // namespace qso
