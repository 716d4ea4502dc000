/*
 * Builds a case-insensitive index of worked calls from ADI text and combines it with a decoded
 * message's text into the marks of a decode-list row. add_adi scans tags and passes each record
 * closed by EOR to add, which keeps upper-case calls with their distinct band names and, per call
 * and band, the latest start time. merge replays another index through add. load_worked_index
 * reads the whole file into memory before parsing it.
 */
#include "qso/worked_before.h"
#include <array>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "qso/adif.h"
#include "qso/qso.h"
#include "shell/clock.h"

namespace qso {
namespace {

// Upper-cases only the ASCII letters of name before comparing, so wanted must already be upper
// case; names of different length never match.
bool name_is(std::string_view name, std::string_view wanted) {
    return std::ranges::equal(name, wanted, [](char a, char b) {
        return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 'a' + 'A') : a) == b;
    });
}

// "14.074" MHz as hertz; absent for anything that is not a plain decimal number.
std::optional<std::int64_t> mhz_to_hz(std::string_view text) {
    double mhz = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), mhz);
    if (error != std::errc() || end != text.data() + text.size() || !(mhz > 0.0))
        return std::nullopt;
    // Rounds to the nearest hertz: 14.074 gives 14074000.0 + 0.5, truncated to 14074000.
    return static_cast<std::int64_t>(mhz * 1e6 + 0.5);
}

// "20261217" and "0801" or "080130" as a UTC time; absent for anything else.
std::optional<shell::UtcTime> adif_start(std::string_view date, std::string_view time) {
    const auto number = [](std::string_view digits, std::size_t at, std::size_t count) {
        int value = 0;
        const char* first = digits.data() + at;
        const auto [end, error] = std::from_chars(first, first + count, value);
        return error == std::errc() && end == first + count ? std::optional<int>(value)
                                                            : std::nullopt;
    };
    // Only an eight-digit date and a four- or six-digit time are read; with four digits the
    // seconds are zero, so 0801 means 08:01:00.
    if (date.size() != 8 || (time.size() != 4 && time.size() != 6)) return std::nullopt;
    const auto year = number(date, 0, 4), month = number(date, 4, 2), day = number(date, 6, 2);
    const auto hour = number(time, 0, 2), minute = number(time, 2, 2);
    const auto second = time.size() == 6 ? number(time, 4, 2) : std::optional<int>(0);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    const std::chrono::year_month_day ymd{std::chrono::year(*year),
                                          std::chrono::month(static_cast<unsigned>(*month)),
                                          std::chrono::day(static_cast<unsigned>(*day))};
    if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
    return shell::UtcTime(std::chrono::sys_days(ymd)) + std::chrono::hours(*hour) +
           std::chrono::minutes(*minute) + std::chrono::seconds(*second);
}

}  // namespace

void WorkedIndex::add(std::string_view call, std::string_view band,
                      std::optional<shell::UtcTime> when) {
    if (call.empty()) return;
    // Each call keeps one entry per distinct upper-case band, and an empty band is stored as a
    // name too, so the call counts as worked with no band known.
    const std::string upper_call = upper_ascii(call);
    std::vector<std::string>& bands = _bands[upper_call];
    const std::string name = upper_ascii(band);
    if (std::ranges::find(bands, name) == bands.end()) bands.push_back(name);
    // Times are kept only with a band, under the key call, space, band; a later start replaces an
    // earlier one and an older one is ignored.
    if (when && !name.empty()) {
        const auto [at, added] = _last.try_emplace(upper_call + ' ' + name, *when);
        if (!added && at->second < *when) at->second = *when;
    }
}

std::optional<shell::UtcTime> WorkedIndex::last_contact(std::string_view call,
                                                        std::string_view band) const {
    if (band.empty()) return std::nullopt;
    const auto found = _last.find(upper_ascii(call) + ' ' + upper_ascii(band));
    if (found == _last.end()) return std::nullopt;
    return found->second;
}

void WorkedIndex::add_adi(std::string_view text) {
    std::string_view call, band, freq, date, time;
    std::size_t at = 0;
    // Each pass reads one tag from the next '<'; an unclosed '<' ends the scan and drops whatever
    // record is still open.
    while ((at = text.find('<', at)) != std::string_view::npos) {
        const std::size_t close = text.find('>', at + 1);
        if (close == std::string_view::npos) break;
        const std::string_view tag = text.substr(at + 1, close - at - 1);
        const std::size_t colon = tag.find(':');
        const std::string_view name = tag.substr(0, colon);
        // Tags without a length are markers; any marker other than EOR and EOH is skipped.
        if (colon == std::string_view::npos) {
            if (name_is(name, "EOR")) {
                if (!call.empty()) {
                    const auto start = adif_start(date, time);
                    // Without BAND the frequency decides the band; an unparsable FREQ reaches
                    // _band_for_frequency as an empty optional.
                    if (band.empty() && !freq.empty())
                        add(call, _band_for_frequency(mhz_to_hz(freq)), start);
                    else
                        add(call, band, start);
                }
                // Fields never carry into the next record, and a record not closed by EOR before
                // the text ends is never added.
                call = band = freq = date = time = {};
            } else if (name_is(name, "EOH")) {
                call = band = freq = date = time = {};  // header fields are no contact
            }
            at = close + 1;
            continue;
        }
        std::string_view digits = tag.substr(colon + 1);
        // For <FREQ:6:N>14.074 the digits are "6", the name is FREQ and the value is the six
        // characters after the closing '>'.
        digits = digits.substr(0, digits.find(':'));  // a data type may follow the length
        std::size_t length = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), length);
        // A length that is not a plain number, or that runs past the text's end, makes this no
        // field, so only the tag itself is skipped.
        if (error != std::errc() || end != digits.data() + digits.size() ||
            length > text.size() - close - 1) {
            at = close + 1;  // not a field: look for the next tag after it
            continue;
        }
        const std::string_view value = text.substr(close + 1, length);
        if (name_is(name, "CALL"))
            call = value;
        else if (name_is(name, "BAND"))
            band = value;
        else if (name_is(name, "FREQ"))
            freq = value;
        else if (name_is(name, "QSO_DATE"))
            date = value;
        else if (name_is(name, "TIME_ON"))
            time = value;
        // Jumping past the value keeps a '<' inside a value from being read as a tag.
        at = close + 1 + length;
    }
}

void WorkedIndex::merge(const WorkedIndex& other) {
    // Re-adding through add merges band lists without duplicates and keeps the later of two times
    // for the same call and band.
    for (const auto& [call, bands] : other._bands)
        for (const std::string& band : bands) add(call, band, other.last_contact(call, band));
}

bool WorkedIndex::worked(std::string_view call) const {
    return _bands.contains(upper_ascii(call));
}

bool WorkedIndex::worked_on(std::string_view call, std::string_view band) const {
    const auto found = _bands.find(upper_ascii(call));
    return found != _bands.end() && !band.empty() &&
           std::ranges::find(found->second, upper_ascii(band)) != found->second.end();
}

WorkedLoad load_worked_index(const std::filesystem::path& log) {
    WorkedLoad load;
    std::error_code exists_error;
    // A missing log is not an error: the result holds an empty index and no message; only a
    // failure to check existence is reported.
    if (!std::filesystem::exists(log, exists_error)) {
        if (exists_error) load.error = exists_error.message();
        return load;
    }
    std::ifstream in(log, std::ios::binary);
    if (!in) {
        load.error = std::strerror(errno);
        return load;
    }
    // Read through istream::read, which turns a read error (a folder in the log's place, a
    // failing disk) into badbit; the stream buffer's own iterators would throw it at us.
    std::string text;
    std::array<char, 1 << 16> block;
    // The last, partial block fails the read but still leaves a positive gcount, so it is appended
    // before the loop ends.
    while (in.read(block.data(), block.size()) || in.gcount() > 0)
        text.append(block.data(), static_cast<std::size_t>(in.gcount()));
    if (in.bad()) {
        load.error = std::strerror(errno != 0 ? errno : EIO);
        return load;
    }
    load.index.add_adi(text);
    return load;
}

RowMarks message_marks(std::string_view text, std::string_view my_call) {
    RowMarks marks;
    marks.cq = cq_caller(text).has_value();
    // A CQ is never also addressed to the own station, so the costlier to_me check runs only for
    // non-CQ text with a known own call.
    if (!marks.cq && !my_call.empty()) {
        // A session for my_call with a default-constructed time is built only to ask whether the
        // text yields a reply call to that station.
        const QsoSession me{std::string(my_call), shell::UtcTime{}};
        marks.to_me = me.reply_call_to_me(text).has_value();
    }
    return marks;
}

Worked worked_mark(const WorkedIndex& index, std::string_view sender, std::string_view band) {
    if (sender.empty() || sender == "--") return Worked::unknown;
    if (!index.worked(sender)) return Worked::never;
    if (band.empty()) return Worked::band_unknown;
    return index.worked_on(sender, band) ? Worked::this_band : Worked::other_band;
}

RowMarks row_marks(const WorkedIndex& index, std::string_view sender, std::string_view text,
                   std::string_view my_call, std::string_view band) {
    RowMarks marks = message_marks(text, my_call);
    marks.worked = worked_mark(index, sender, band);
    return marks;
}

}  // namespace qso
