#include "shell/clock.h"

#include <cstdio>

namespace shell {

namespace {

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Clang 14 does not deduce aggregate template arguments without a guide.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// "PREFIX YYYY-MM-DD HH:MM", with `separator` between hours and minutes.
std::string clock_part(std::string_view prefix, NaiveTime local, char separator) {
    using namespace std::chrono;
    const auto day = floor<days>(local);  // floor, not truncation: times before 1970 too
    const year_month_day date{day};
    const hh_mm_ss time{floor<minutes>(local - day)};
    char text[48];
    std::snprintf(text, sizeof text, "%.*s %04d-%02u-%02u %02d%c%02d", int(prefix.size()),
                  prefix.data(), int(date.year()), unsigned(date.month()), unsigned(date.day()),
                  int(time.hours().count()), separator, int(time.minutes().count()));
    return text;
}

}  // namespace

UtcTime ensure_utc() {
    return std::chrono::time_point_cast<Micros>(std::chrono::system_clock::now());
}

UtcTime ensure_utc(const TimeStamp& time) {
    return std::visit(Overloaded{
                          [](const UtcTime& utc) { return utc; },
                          [](const NaiveTime& naive) { return UtcTime{naive.time_since_epoch()}; },
                          [](const ZonedTime& zoned) {
                              return UtcTime{zoned.local.time_since_epoch() - zoned.offset};
                          },
                      },
                      time);
}

ZonedTime in_zone(UtcTime time, const FixedZone& zone) {
    return ZonedTime{NaiveTime{time.time_since_epoch() + zone.offset}, zone.offset};
}

std::string format_clock(const TimeStamp& time, bool show_jst, bool colon_visible) {
    const UtcTime utc = ensure_utc(time);
    // A space keeps the width when the colon blinks off, so the label does not jitter.
    const char separator = colon_visible ? ':' : ' ';
    std::string text = clock_part("UTC", NaiveTime{utc.time_since_epoch()}, separator);
    if (!show_jst) return text;
    return clock_part(JST.name, in_zone(utc, JST).local, separator) + "   " + text;
}

std::string format_clock() {
    return format_clock(ensure_utc());
}

}  // namespace shell
