// The worked-before marks of decode-list rows over a small log, read from a real file as the
// program writes it and as other loggers write theirs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "qso/adif.h"
#include "qso/worked_before.h"

namespace {

namespace fs = std::filesystem;
using qso::Worked;

class WorkedBefore : public ::testing::Test {
protected:
    void SetUp() override {
        _dir = fs::temp_directory_path() /
               ("morivane_worked_" +
                std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(_dir);
        fs::create_directories(_dir);
    }
    void TearDown() override { fs::remove_all(_dir); }
    fs::path _dir;
};

// The program's own records, and a record another logger wrote: lower-case tags, a data type
// after the length, no BAND but a FREQ, a field that holds "<" characters.
TEST_F(WorkedBefore, RowsAreMarkedFromTheLog) {
    const fs::path log = _dir / "morivane.adi";
    qso::QsoRecord on_40m;
    on_40m.call = "ja2aaa";
    on_40m.freq_mhz = 7.0415;
    on_40m.band = "40m";
    qso::append_adif(log, on_40m);
    qso::QsoRecord on_20m = on_40m;
    on_20m.call = "JR3BBB";
    on_20m.freq_mhz = 14.0815;
    on_20m.band = "20m";
    qso::append_adif(log, on_20m);
    {
        std::ofstream out(log, std::ios::binary | std::ios::app);
        out << "<call:6:S>JH4CCC<comment:9>a <b> c d<freq:8:N>21.07400<eor>\r\n";
        out << "<BAND:3>40m<EOR>\r\n";  // no call: no contact
    }
    const qso::WorkedLoad load = qso::load_worked_index(log);
    ASSERT_TRUE(load.error.empty()) << load.error;
    EXPECT_EQ(load.index.calls(), 3u);

    struct Case {
        const char* name;
        const char* sender;
        const char* text;
        const char* band;
        qso::RowMarks marks;
    };
    const Case cases[] = {
        {"CQ from a station worked on this band",
         "JA2AAA",
         "CQ CQ DE JA2AAA JA2AAA K",
         "40m",
         {true, false, Worked::this_band}},
        {"the same CQ on another band",
         "JA2AAA",
         "CQ CQ DE JA2AAA JA2AAA K",
         "20m",
         {true, false, Worked::other_band}},
        {"band in use not known: worked, with no band judged",
         "JA2AAA",
         "CQ CQ DE JA2AAA JA2AAA K",
         "",
         {true, false, Worked::band_unknown}},
        {"band in use not known, never worked",
         "JE5DDD",
         "CQ DE JE5DDD K",
         "",
         {true, false, Worked::never}},
        {"a call to me from a station never worked",
         "JE5DDD",
         "R JA1ZZZ DE JE5DDD UR -05 K",
         "40m",
         {false, true, Worked::never}},
        {"a call to me in lower case",
         "JR3BBB",
         "rr ja1zzz de jr3bbb qsl bk",
         "20m",
         {false, true, Worked::this_band}},
        {"another logger's record, band from FREQ",
         "JH4CCC",
         "R JA9XXX DE JH4CCC UR +01 K",
         "15m",
         {false, false, Worked::this_band}},
        {"a call to someone else",
         "JF6EEE",
         "R JA9XXX DE JF6EEE UR +01 K",
         "40m",
         {false, false, Worked::never}},
        {"my call inside another call",
         "JF6EEE",
         "R XJA1ZZZ DE JF6EEE UR +01 K",
         "40m",
         {false, false, Worked::never}},
        {"no sender", "--", "garbled", "40m", {false, false, Worked::unknown}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qso::row_marks(load.index, c.sender, c.text, "JA1ZZZ", c.band), c.marks);
    }
}

// A contact recorded while the program runs counts at once, and a log that is not there yet is
// an empty index, not an error.
TEST_F(WorkedBefore, ContactsAddedLaterCountAndAMissingLogIsEmpty) {
    qso::WorkedLoad load = qso::load_worked_index(_dir / "none.adi");
    EXPECT_TRUE(load.error.empty());
    EXPECT_EQ(load.index.calls(), 0u);
    EXPECT_EQ(qso::row_marks(load.index, "JA2AAA", "CQ DE JA2AAA K", "JA1ZZZ", "40m").worked,
              Worked::never);
    load.index.add("ja2aaa", "40M");
    EXPECT_EQ(qso::row_marks(load.index, "JA2AAA", "CQ DE JA2AAA K", "JA1ZZZ", "40m").worked,
              Worked::this_band);
}

// A log that cannot be read (here a folder in its place) is said, and never ends the program:
// the index is read on a worker thread, where an escaping exception would abort everything.
TEST_F(WorkedBefore, AnUnreadableLogGivesItsReasonAndAnEmptyIndex) {
    fs::create_directories(_dir / "morivane.adi");
    qso::WorkedLoad load;
    EXPECT_NO_THROW(load = qso::load_worked_index(_dir / "morivane.adi"));
    EXPECT_FALSE(load.error.empty());
    EXPECT_EQ(load.index.calls(), 0u);
}

// Text that is no proper ADIF never stops the reading: broken lengths and a record cut short
// leave the whole records before them counted.
TEST_F(WorkedBefore, BrokenTextKeepsTheWholeRecords) {
    qso::WorkedIndex index;
    index.add_adi("<CALL:6>JA2AAA<BAND:3>40m<EOR><CALL:x>JUNK<EOR><CALL:99>JR3");
    index.add_adi("<CALL:3>ABC");  // no end of record
    index.add_adi("<<<<>>:<CALL:6>JH4CCC<EOR>");
    EXPECT_TRUE(index.worked_on("JA2AAA", "40m"));
    EXPECT_FALSE(index.worked("JR3"));
    EXPECT_FALSE(index.worked("ABC"));
    EXPECT_TRUE(index.worked("JH4CCC"));
    EXPECT_EQ(index.calls(), 2u);
}

// The latest start of a contact with a call on a band, from the log's QSO_DATE and TIME_ON and
// from contacts recorded since: what the log window needs to say "worked before today".
TEST_F(WorkedBefore, KnowsTheLatestContactOnEachBand) {
    using namespace std::chrono;
    const auto at = [](int day, int hour, int minute, int second = 0) {
        return shell::UtcTime(sys_days(year(2026) / 12 / day)) + hours(hour) + minutes(minute) +
               seconds(second);
    };
    qso::WorkedIndex index;
    index.add_adi(
        "<CALL:6>JA2AAA<BAND:3>40m<QSO_DATE:8>20261217<TIME_ON:4>0801<EOR>"
        "<call:6>ja2aaa<band:3>40M<qso_date:8>20261216<time_on:6>230000<eor>"
        "<CALL:6>JA2AAA<FREQ:6>14.080<QSO_DATE:8>20261217<TIME_ON:6>093015<EOR>"
        "<CALL:6>JR3BBB<BAND:3>20m<QSO_DATE:8>20261332<TIME_ON:4>0801<EOR>"
        "<CALL:6>JH4CCC<BAND:3>15m<EOR>");
    struct Case {
        const char* call;
        const char* band;
        std::optional<shell::UtcTime> last;
    };
    const Case cases[] = {
        {"JA2AAA", "40m", at(17, 8, 1)},       // the later of two
        {"ja2aaa", "20m", at(17, 9, 30, 15)},  // band from FREQ, seconds kept
        {"JA2AAA", "15m", std::nullopt},       // never on that band
        {"JR3BBB", "20m", std::nullopt},       // a date that is none
        {"JH4CCC", "15m", std::nullopt},       // no time in the record
        {"JA2AAA", "", std::nullopt},          // no band in use
    };
    for (const Case& c : cases)
        EXPECT_EQ(index.last_contact(c.call, c.band), c.last) << c.call << " " << c.band;
    EXPECT_TRUE(index.worked_on("JR3BBB", "20m"));  // counted as worked all the same

    index.add("JA2AAA", "40m", at(17, 10, 0));
    qso::WorkedIndex merged;
    merged.merge(index);
    EXPECT_EQ(merged.last_contact("JA2AAA", "40m"), at(17, 10, 0));
}

}  // namespace
