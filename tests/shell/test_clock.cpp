/*
 * Tests clock text and UTC conversion. A time stamp can be a UtcTime, a NaiveTime whose digits are
 * taken as UTC, or a ZonedTime holding digits and an offset. format_clock shows "JST date time"
 * followed by three spaces and "UTC date time", cutting off seconds. It can leave out the JST part
 * or blank the colons without changing the width. ensure_utc turns any form into a UtcTime, and
 * in_zone undoes it.
 */
#include "shell/clock.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::chrono;
using shell::NaiveTime;
using shell::UtcTime;
using shell::ZonedTime;

// The instant at the date plus the time of day, plus an optional extra such as seconds or
// microseconds.
UtcTime utc(year_month_day date, minutes time_of_day, microseconds extra = {}) {
    return UtcTime{sys_days{date} + time_of_day + extra};
}
// The same digits as a calendar time with no zone attached.
NaiveTime naive(year_month_day date, minutes time_of_day) {
    return NaiveTime{local_days{date} + time_of_day};
}

struct ClockCase {
    const char* name;
    shell::TimeStamp time;
    std::string with_jst;  // JST shown, colon visible
};

// The first four cases give one instant in four forms, so they must all produce the same text.
const ClockCase clock_cases[] = {
    {"UTC evening is next morning in Japan", utc(2025y / 1 / 2, 23h + 30min),
     "JST 2025-01-03 08:30   UTC 2025-01-02 23:30"},
    {"UTC+9 digits are converted", ZonedTime{naive(2025y / 1 / 3, 8h + 30min), 9h},
     "JST 2025-01-03 08:30   UTC 2025-01-02 23:30"},
    {"UTC-5 digits are converted", ZonedTime{naive(2025y / 1 / 2, 18h + 30min), -5h},
     "JST 2025-01-03 08:30   UTC 2025-01-02 23:30"},
    {"digits without a zone are UTC", naive(2025y / 1 / 2, 23h + 30min),
     "JST 2025-01-03 08:30   UTC 2025-01-02 23:30"},
    {"last minute of the JST day", utc(2025y / 3 / 10, 14h + 59min),
     "JST 2025-03-10 23:59   UTC 2025-03-10 14:59"},
    {"JST date turns at 15:00 UTC", utc(2025y / 3 / 10, 15h),
     "JST 2025-03-11 00:00   UTC 2025-03-10 15:00"},
    {"JST new year first", utc(2024y / 12 / 31, 15h + 1min),
     "JST 2025-01-01 00:01   UTC 2024-12-31 15:01"},
    {"UTC new year", utc(2025y / 1 / 1, 0h), "JST 2025-01-01 09:00   UTC 2025-01-01 00:00"},
    {"leap day into March", utc(2024y / 2 / 29, 20h + 5min),
     "JST 2024-03-01 05:05   UTC 2024-02-29 20:05"},
    {"seconds are cut, never rounded up", utc(2025y / 6 / 30, 23h + 59min, 59'999'999us),
     "JST 2025-07-01 08:59   UTC 2025-06-30 23:59"},
    {"before 1970", utc(1969y / 12 / 31, 23h + 59min, 30s),
     "JST 1970-01-01 08:59   UTC 1969-12-31 23:59"},
};

TEST(FormatClock, ShowsJstThenUtc) {
    for (const auto& c : clock_cases) EXPECT_EQ(shell::format_clock(c.time), c.with_jst) << c.name;
}

TEST(FormatClock, ShowsUtcAloneWithoutJst) {
    for (const auto& c : clock_cases)
        EXPECT_EQ(shell::format_clock(c.time, /*show_jst=*/false), c.with_jst.substr(23)) << c.name;
}

TEST(FormatClock, HiddenColonBecomesASpaceOfTheSameWidth) {
    EXPECT_EQ(shell::format_clock(utc(2025y / 1 / 2, 23h + 30min), true, false),
              "JST 2025-01-03 08 30   UTC 2025-01-02 23 30");
    EXPECT_EQ(shell::format_clock(utc(2025y / 1 / 2, 23h + 30min), false, false),
              "UTC 2025-01-02 23 30");
    // For every case, hiding the colons keeps the length and changes only the colons, each into a
    // space.
    for (const auto& c : clock_cases) {
        for (const bool jst : {true, false}) {
            const std::string shown = shell::format_clock(c.time, jst, true);
            const std::string hidden = shell::format_clock(c.time, jst, false);
            ASSERT_EQ(hidden.size(), shown.size()) << c.name;
            for (std::size_t i = 0; i < shown.size(); ++i)
                EXPECT_EQ(hidden[i], shown[i] == ':' ? ' ' : shown[i]) << c.name << " at " << i;
        }
    }
}

TEST(EnsureUtc, KeepsUtcTakesNaiveDigitsAndConvertsZones) {
    const UtcTime instant = utc(2025y / 1 / 2, 23h + 30min, 123'456us);
    EXPECT_EQ(shell::ensure_utc(instant), instant);
    EXPECT_EQ(shell::ensure_utc(NaiveTime{instant.time_since_epoch()}), instant);
    EXPECT_EQ(shell::ensure_utc(ZonedTime{naive(2025y / 1 / 3, 8h + 30min) + 123'456us, 9h}),
              instant);
    // 18:00 at UTC−5:30 is 23:30 UTC, a check that the half-hour offset is applied in full.
    EXPECT_EQ(
        shell::ensure_utc(ZonedTime{naive(2025y / 1 / 2, 18h + 0min) + 123'456us, -(5h + 30min)}),
        instant);
}

TEST(EnsureUtc, InZoneIsItsInverse) {
    const UtcTime instant = utc(2025y / 8 / 15, 15h + 45min, 7us);
    const ZonedTime japan = shell::in_zone(instant, shell::JST);
    // 15:45 UTC plus nine hours is 00:45 on the next day, with the microseconds kept.
    EXPECT_EQ(japan, (ZonedTime{naive(2025y / 8 / 16, 0h + 45min) + 7us, 9h}));
    EXPECT_EQ(shell::ensure_utc(japan), instant);
    EXPECT_EQ(shell::JST.name, "JST");
}

TEST(EnsureUtc, NowIsTheSystemClock) {
    const auto before = time_point_cast<microseconds>(system_clock::now());
    const UtcTime now = shell::ensure_utc();
    const auto after = time_point_cast<microseconds>(system_clock::now());
    // Readings taken just before and just after must bracket the instant ensure_utc gives with no
    // argument.
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);

    // The default clock text is the current time with JST and the colon; a minute may turn
    // between two readings, so it must match the text just before or just after.
    const std::string first = shell::format_clock(shell::ensure_utc());
    const std::string current = shell::format_clock();
    const std::string last = shell::format_clock(shell::ensure_utc());
    // A minute can turn between the readings, so the default text must equal the reading taken
    // just before or the one just after.
    EXPECT_TRUE(current == first || current == last) << current;
    EXPECT_EQ(current.substr(0, 4), "JST ");
}

}  // namespace
