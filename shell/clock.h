// Time stamps with and without a zone, UTC normalisation and the clock text of the main window.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <variant>

namespace shell {

using Micros = std::chrono::microseconds;
using UtcTime = std::chrono::sys_time<Micros>;      // a point in time, in UTC
using NaiveTime = std::chrono::local_time<Micros>;  // wall-clock digits with no zone attached

// A fixed-offset time zone without daylight-saving time.
struct FixedZone {
    std::string_view name;
    std::chrono::minutes offset{0};  // east of UTC
};
inline constexpr FixedZone JST{"JST", std::chrono::hours(9)};

// Wall-clock digits together with the UTC offset they were read in.
struct ZonedTime {
    NaiveTime local{};
    std::chrono::minutes offset{0};
    bool operator==(const ZonedTime&) const = default;
};

// Any of the three forms a caller may hold.
using TimeStamp = std::variant<UtcTime, NaiveTime, ZonedTime>;

UtcTime ensure_utc();                       // now
UtcTime ensure_utc(const TimeStamp& time);  // no zone: the digits are UTC; a zone: converted
ZonedTime in_zone(UtcTime time, const FixedZone& zone);

// "JST 2025-01-03 08:30   UTC 2025-01-02 23:30"; a hidden colon becomes a space.
std::string format_clock(const TimeStamp& time, bool show_jst = true, bool colon_visible = true);
std::string format_clock();  // now, with JST and the colon

}  // namespace shell
