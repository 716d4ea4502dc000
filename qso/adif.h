// The QSO log: one contact per line in ADIF's ADI text form, appended to "morivane.adi".
#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/clock.h"

namespace qso {

// One contact, as offered to the operator and written to the log.
struct QsoRecord {
    std::string call;                              // the other station; written in upper case
    std::optional<double> freq_mhz;                // radio frequency, MHz
    std::string band;                              // "40m", ...; empty: not written
    std::string mode = "TBSK";                     // empty: not written
    std::string rst_sent;                          // S/N text, "-08"
    std::string rst_rcvd;                          // S/N text, "+05"
    std::optional<double> rx_snr;                  // S/N of the last decode, dB
    std::optional<int> af_hz;                      // audio frequency of the last decode, Hz
    std::optional<shell::TimeStamp> qso_time_utc;  // start; absent: the time of writing
    // Written after the fields above, so that a record without them is the same as before.
    std::string station_callsign;                  // own call; empty: not written
    std::string my_gridsquare;                     // own locator; empty: not written
    std::optional<shell::TimeStamp> time_off_utc;  // when the record was made; absent: not written
    std::string submode;                           // empty: not written
    bool operator==(const QsoRecord&) const = default;
};

// The two header lines a new log file starts with, CR LF included.
inline constexpr std::string_view ADIF_HEADER =
    "MORIVANE ADIF Log\r\n<ADIF_VER:5>3.1.7<PROGRAMID:8>MORIVANE<EOH>\r\n";

// One field: "<NAME:len>value" with len in UTF-8 bytes; empty text for an empty or absent value.
std::string _f(std::string_view name, std::string_view value);
template <class T>
concept AdifInteger = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>;
template <AdifInteger T>
std::string _f(std::string_view name, T value) {  // decimal; 0 is written
    return _f(name, std::string_view(std::to_string(value)));
}
template <class T>
std::string _f(std::string_view name, const std::optional<T>& value) {
    return value ? _f(name, *value) : std::string();
}
// Floating-point values have no overload on purpose: each field has its own number format.

// The time as UTC: absent is now; no zone means the digits are UTC; a zone is converted.
shell::UtcTime _utc_time(const std::optional<shell::TimeStamp>& time);

// The record's line, "<QSO_DATE:8>...<EOR>\r\n"; the fields always come in the same order.
std::string make_adif_record(const QsoRecord& q);

// The mode written for a contact, by the log's setting: "TBSK" as this program has always
// written it, or the registered mode PSK with the submode TBSK (TBSK keys a tone block in
// binary differential phase) for services that refuse a mode their list does not hold.
struct AdifMode {
    std::string mode;
    std::string submode;  // empty: none
};
AdifMode adif_mode(bool registered);

// Appends the record to the log at path, creating its folders and, for a file that does not
// exist yet, the header. The record goes out in one write and is forced to disk before this
// returns; a record of ours that a crash cut short at the end of the log (or zeros a power cut
// left there) is cut away first, so every record in the log stays whole. Throws std::system_error
// (std::filesystem::filesystem_error included) with the system's reason when a folder or the file
// cannot be created or written.
void append_adif(const std::filesystem::path& path, const QsoRecord& q);

// How append_adif mends the end of a log before writing: bytes cut from the end, and whether a
// line end goes before the record. For the tests; `tail` is the log's last bytes (all of it when
// whole_file). Absent: the end is whole, or not a log's end that can be judged.
struct TailRepair {
    std::uint64_t cut_bytes = 0;
    bool line_end = false;
    bool operator==(const TailRepair&) const = default;
};
std::optional<TailRepair> repair_for_tail(std::string_view tail, bool whole_file);

// The amateur band holding a radio frequency ("160m" ... "23cm", limits included), or empty
// text for an absent frequency or one outside every band.
std::string _band_for_frequency(std::optional<std::int64_t> hz);

}  // namespace qso
