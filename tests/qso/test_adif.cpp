/*
 * Checks how contacts are written as ADIF text and appended to a log file. Small helpers build
 * records: example() is the documented contact and minimal() carries only a call and a time; each
 * TempDir test gets its own empty folder. make_adif_record is compared byte for byte, including
 * field order, length prefixes, number and time forms, and the CRLF after each <EOR>. append_adif
 * is exercised on real files: it creates folders and the header, reports failures as exceptions,
 * and repairs a torn end left by a crash. Where an independent ADIF parser is available, it reads
 * the written logs back; otherwise those tests are skipped.
 */
#include "qso/adif.h"
#include "tests/support/adif_reader.h"
#include "tests/support/comma_locale.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::string_literals;

// Adds the time of day to a calendar day on the system clock, so utc(2025, 1, 31, 9, 30, 5) is the
// instant written as QSO_DATE 20250131 and TIME_ON 093005. The fields are not checked, and the
// tests only pass real dates.
shell::UtcTime utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
    return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

// Builds the same fields as a local_days time, which has no zone; the TimeForms cases expect its
// digits to be written unchanged rather than converted.
shell::NaiveTime naive(int y, unsigned mo, unsigned d, int h, int mi, int s) {
    return local_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

// Reads in binary so that CRLF pairs and NUL bytes come back exactly as written, which the
// byte-exact comparisons depend on.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The record of the documented example contact.
qso::QsoRecord example() {
    // The mode is left at its default, which every expected output shows as TBSK.
    qso::QsoRecord q;
    q.call = "HISCALL";
    q.freq_mhz = 7.041;
    q.band = "40m";
    q.rst_sent = "-08";
    q.rst_rcvd = "+05";
    q.rx_snr = -7.5;
    q.af_hz = 1500;
    q.qso_time_utc = utc(2025, 1, 31, 9, 30, 5);
    return q;
}

// All optional fields stay absent, so the record holds only date, time, call and the default mode;
// the tests below change one field at a time from this base.
qso::QsoRecord minimal(std::string call) {
    qso::QsoRecord q;
    q.call = std::move(call);
    q.qso_time_utc = utc(2025, 1, 31, 9, 30, 5);
    return q;
}

// Gives each test a fresh temporary folder, which QTemporaryDir removes when the fixture is
// destroyed, so log files never carry over between tests.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(_dir.isValid()); }
    // Only joins the name onto the folder and creates nothing, so tests can name subfolders that
    // do not exist yet.
    fs::path path(const std::string& name) const {
        return fs::path(_dir.path().toStdString()) / name;
    }

private:
    QTemporaryDir _dir;
};

// The length counts UTF-8 bytes, not characters: each of the two kanji takes three bytes, giving
// 6. An empty string or an empty optional writes no field at all, but the integer 0 is written.
TEST(AdifField, EncodesLengthInBytes) {
    EXPECT_EQ(qso::_f("CALL", "JA1ABC"), "<CALL:6>JA1ABC");
    EXPECT_EQ(qso::_f("QTH", "東京"), "<QTH:6>東京");  // two characters, six bytes
    EXPECT_EQ(qso::_f("X", "é"), "<X:2>é");
    EXPECT_EQ(qso::_f("CALL", ""), "");
    EXPECT_EQ(qso::_f("AF", 0), "<AF:1>0");
    EXPECT_EQ(qso::_f("AF", -40), "<AF:3>-40");
    EXPECT_EQ(qso::_f("AF", std::optional<int>{}), "");
    EXPECT_EQ(qso::_f("AF", std::optional<int>{0}), "<AF:1>0");
    EXPECT_EQ(qso::_f("N", std::optional<std::string>{""}), "");
}

// Pins the full field order (date, time, call, mode, frequency, band, both reports, SNR, AF) and
// the closing <EOR> followed by CRLF.
TEST(AdifRecord, DocumentedExampleIsByteExact) {
    EXPECT_EQ(qso::make_adif_record(example()),
              "<QSO_DATE:8>20250131<TIME_ON:6>093005<CALL:7>HISCALL<MODE:4>TBSK<FREQ:5>7.041"
              "<BAND:3>40m<RST_SENT:3>-08<RST_RCVD:3>+05<APP_MORIVANE_RX_SNR:4>-7.5"
              "<APP_MORIVANE_AF_HZ:4>1500<EOR>\r\n");
}

TEST(AdifRecord, MinimalRecordHasOnlyDateTimeCallAndMode) {
    EXPECT_EQ(qso::make_adif_record(minimal("JA1ABC")),
              "<QSO_DATE:8>20250131<TIME_ON:6>093005<CALL:6>JA1ABC<MODE:4>TBSK<EOR>\r\n");
}

// Each case differs from minimal() in one field, so expected_tail shows exactly what that field
// adds or removes after TIME_ON.
TEST(AdifRecord, FieldRules) {
    struct Case {
        const char* name;
        qso::QsoRecord q;
        std::string expected_tail;  // everything after TIME_ON
    };
    // Starts from minimal() and applies one change, keeping the time fixed so the shared head
    // below stays valid.
    auto with = [](auto change) {
        qso::QsoRecord q = minimal("JA1ABC");
        change(q);
        return q;
    };
    const Case cases[] = {
        {"af 0 is written", with([](auto& q) { q.af_hz = 0; }),
         "<CALL:6>JA1ABC<MODE:4>TBSK<APP_MORIVANE_AF_HZ:1>0<EOR>\r\n"},
        {"empty band omitted", with([](auto& q) {
             // A frequency without a band writes FREQ alone; the empty band is not written as a
             // zero-length field.
             q.freq_mhz = 5.3;
             q.band = "";
         }),
         "<CALL:6>JA1ABC<MODE:4>TBSK<FREQ:3>5.3<EOR>\r\n"},
        {"lower-case call", with([](auto& q) { q.call = "ja1abc/p"; }),
         "<CALL:8>JA1ABC/P<MODE:4>TBSK<EOR>\r\n"},
        {"14 MHz", with([](auto& q) { q.freq_mhz = 14.0; }),
         "<CALL:6>JA1ABC<MODE:4>TBSK<FREQ:2>14<EOR>\r\n"},
        {"7.0415 MHz", with([](auto& q) { q.freq_mhz = 7.0415; }),
         "<CALL:6>JA1ABC<MODE:4>TBSK<FREQ:6>7.0415<EOR>\r\n"},
        {"144.1 MHz", with([](auto& q) { q.freq_mhz = 144.1; }),
         "<CALL:6>JA1ABC<MODE:4>TBSK<FREQ:5>144.1<EOR>\r\n"},
        {"1 Hz resolution", with([](auto& q) { q.freq_mhz = 14074001 / 1e6; }),
         "<CALL:6>JA1ABC<MODE:4>TBSK<FREQ:9>14.074001<EOR>\r\n"},
        {"15 GHz", with([](auto& q) { q.freq_mhz = 15000000000 / 1e6; }),
         "<CALL:6>JA1ABC<MODE:4>TBSK<FREQ:5>15000<EOR>\r\n"},
        {"snr +5.3", with([](auto& q) { q.rx_snr = 5.3; }),
         "<CALL:6>JA1ABC<MODE:4>TBSK<APP_MORIVANE_RX_SNR:4>+5.3<EOR>\r\n"},
        {"snr -12", with([](auto& q) { q.rx_snr = -12.0; }),
         "<CALL:6>JA1ABC<MODE:4>TBSK<APP_MORIVANE_RX_SNR:5>-12.0<EOR>\r\n"},
        {"snr 0", with([](auto& q) { q.rx_snr = 0.0; }),
         "<CALL:6>JA1ABC<MODE:4>TBSK<APP_MORIVANE_RX_SNR:4>+0.0<EOR>\r\n"},
        // As printf's "%+.1f": a small negative value keeps its minus sign.
        {"snr -0.04", with([](auto& q) { q.rx_snr = -0.04; }),
         "<CALL:6>JA1ABC<MODE:4>TBSK<APP_MORIVANE_RX_SNR:4>-0.0<EOR>\r\n"},
        {"snr rounds to one decimal", with([](auto& q) { q.rx_snr = 9.96; }),
         "<CALL:6>JA1ABC<MODE:4>TBSK<APP_MORIVANE_RX_SNR:5>+10.0<EOR>\r\n"},
        {"non-finite numbers omitted", with([](auto& q) {
             // Non-finite values are dropped rather than written as text such as nan or inf.
             q.freq_mhz = std::nan("");
             q.rx_snr = std::numeric_limits<double>::infinity();
         }),
         "<CALL:6>JA1ABC<MODE:4>TBSK<EOR>\r\n"},
        {"other mode", with([](auto& q) { q.mode = "FT8"; }), "<CALL:6>JA1ABC<MODE:3>FT8<EOR>\r\n"},
        {"empty mode omitted", with([](auto& q) { q.mode = ""; }), "<CALL:6>JA1ABC<EOR>\r\n"},
        {"japanese value counted in bytes", with([](auto& q) { q.rst_sent = "良好"; }),
         "<CALL:6>JA1ABC<MODE:4>TBSK<RST_SENT:6>良好<EOR>\r\n"},
        // Angle brackets and line breaks stay as they are: the length prefix still delimits
        // the value for any reader.
        {"markup kept", with([](auto& q) { q.call = "a<EOR>b"; }),
         "<CALL:7>A<EOR>B<MODE:4>TBSK<EOR>\r\n"},
    };
    // The same for every case because minimal() fixes the time; frequencies lose trailing zeros
    // (14.0 becomes "14") and keep up to six decimals, which is 1 Hz resolution.
    const std::string head = "<QSO_DATE:8>20250131<TIME_ON:6>093005";
    for (const auto& c : cases)
        EXPECT_EQ(qso::make_adif_record(c.q), head + c.expected_tail) << c.name;
}

// A zoned time is converted to UTC by subtracting its offset: 08:30 at +9 on 2025-01-01 becomes
// 23:30 on 2024-12-31, and 22:00 at -5 on 2025-02-28 becomes 03:00 on 2025-03-01. Rounding
// 23:59:59.999 up would roll over into the next day, so fractions are cut instead.
TEST(AdifRecord, TimeForms) {
    struct Case {
        const char* name;
        shell::TimeStamp time;
        const char* date_time;
    };
    const Case cases[] = {
        {"utc", utc(2025, 1, 31, 9, 30, 5), "<QSO_DATE:8>20250131<TIME_ON:6>093005"},
        {"no zone: digits kept", naive(2025, 1, 31, 9, 30, 5),
         "<QSO_DATE:8>20250131<TIME_ON:6>093005"},
        {"UTC+9 changes the date", shell::ZonedTime{naive(2025, 1, 1, 8, 30, 0), hours(9)},
         "<QSO_DATE:8>20241231<TIME_ON:6>233000"},
        {"UTC-5 changes the date", shell::ZonedTime{naive(2025, 2, 28, 22, 0, 0), hours(-5)},
         "<QSO_DATE:8>20250301<TIME_ON:6>030000"},
        {"fractions are cut, not rounded",
         shell::UtcTime{utc(2025, 1, 31, 23, 59, 59) + milliseconds(999)},
         "<QSO_DATE:8>20250131<TIME_ON:6>235959"},
    };
    for (const auto& c : cases) {
        qso::QsoRecord q = minimal("JA1ABC");
        q.qso_time_utc = c.time;
        // 37 bytes is "<QSO_DATE:8>20250131" (20) plus "<TIME_ON:6>093005" (17), which is exactly
        // the date and time prefix.
        EXPECT_EQ(qso::make_adif_record(q).substr(0, 37), c.date_time) << c.name;
    }
}

// before is floored to whole seconds because the written time may itself be cut to seconds and
// could otherwise fall before an unfloored start.
TEST(AdifRecord, AbsentTimeIsNow) {
    const auto before = floor<seconds>(system_clock::now());
    const auto written = qso::_utc_time(std::nullopt);
    const auto after = system_clock::now();
    EXPECT_GE(written, before);
    EXPECT_LE(written, after);
    // A record without a time carries a plausible current date.
    qso::QsoRecord q = minimal("JA1ABC");
    q.qso_time_utc.reset();
    const std::string line = qso::make_adif_record(q);
    const year_month_day today{floor<days>(before)};
    // The year starts after the 12 bytes of "<QSO_DATE:8>".
    EXPECT_EQ(line.substr(12, 4), std::to_string(static_cast<int>(today.year())));
}

// Both band edges are inclusive: 1,800,000 and 2,000,000 Hz are 160m, while 1,799,999 and
// 2,000,001 fall outside. Absent, zero, negative and out-of-table frequencies such as 15 GHz give
// an empty band.
TEST(AdifBand, Table) {
    struct Case {
        std::optional<std::int64_t> hz;
        const char* band;
    };
    const Case cases[] = {
        {std::nullopt, ""},      {0, ""},
        {1'799'999, ""},         {1'800'000, "160m"},
        {2'000'000, "160m"},     {2'000'001, ""},
        {3'573'000, "80m"},      {7'000'000, "40m"},
        {7'041'000, "40m"},      {7'300'000, "40m"},
        {7'300'001, ""},         {10'136'000, "30m"},
        {14'350'000, "20m"},     {18'100'000, "17m"},
        {21'450'000, "15m"},     {24'890'000, "12m"},
        {29'700'000, "10m"},     {50'313'000, "6m"},
        {54'000'001, ""},        {145'000'000, "2m"},
        {435'000'000, "70cm"},   {1'240'000'000, "23cm"},
        {1'300'000'000, "23cm"}, {1'300'000'001, ""},
        {15'000'000'000, ""},    {-7'041'000, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qso::_band_for_frequency(c.hz), c.band)
            << (c.hz ? std::to_string(*c.hz) : "absent");
}

using AdifAppend = TempDir;

// The missing folders are created, and the header is written only because the file did not exist;
// the second append adds just its record.
TEST_F(AdifAppend, FirstRecordBringsTheHeaderSecondOnlyItsLine) {
    const fs::path log = path("log/sub/morivane.adi");  // folders do not exist yet
    qso::append_adif(log, example());
    const std::string first = qso::make_adif_record(example());
    EXPECT_EQ(read_all(log),
              "MORIVANE ADIF Log\r\n<ADIF_VER:5>3.1.7<PROGRAMID:8>MORIVANE<EOH>\r\n" + first);

    const qso::QsoRecord other = minimal("JA2XYZ");
    qso::append_adif(log, other);
    EXPECT_EQ(read_all(log),
              "MORIVANE ADIF Log\r\n<ADIF_VER:5>3.1.7<PROGRAMID:8>MORIVANE<EOH>\r\n" + first +
                  qso::make_adif_record(other));
}

// Any existing file, even an empty one, is taken as a log already started: it gets no header, and
// another program's content stays in front of the record.
TEST_F(AdifAppend, ExistingFilesGetNoHeader) {
    const fs::path empty = path("empty.adi");
    std::ofstream(empty, std::ios::binary).close();
    qso::append_adif(empty, minimal("JA1ABC"));
    EXPECT_EQ(read_all(empty), qso::make_adif_record(minimal("JA1ABC")));

    const fs::path foreign = path("foreign.adi");
    std::ofstream(foreign, std::ios::binary) << "kept as it is\n";
    qso::append_adif(foreign, minimal("JA1ABC"));
    EXPECT_EQ(read_all(foreign), "kept as it is\n" + qso::make_adif_record(minimal("JA1ABC")));
}

// Failures surface as std::system_error rather than being swallowed, both when a folder would have
// to be made inside a regular file and when the file's parent is a regular file.
TEST_F(AdifAppend, FailuresReachTheCaller) {
    const fs::path file = path("plain-file");
    std::ofstream(file, std::ios::binary) << "x";
    // The log's folder would have to be created inside a regular file.
    EXPECT_THROW(qso::append_adif(file / "log" / "morivane.adi", minimal("JA1ABC")),
                 std::system_error);
    EXPECT_THROW(qso::append_adif(file / "morivane.adi", minimal("JA1ABC")), std::system_error);
    // The log path is a folder: opening it for writing fails, with the system's reason.
    const fs::path folder = path("a-folder.adi");
    fs::create_directory(folder);
    // The message must carry the system's reason and the path, so the caller can show it without
    // adding anything.
    try {
        qso::append_adif(folder, minimal("JA1ABC"));
        FAIL() << "no exception";
    } catch (const std::system_error& e) {
        EXPECT_TRUE(e.code()) << e.what();
        EXPECT_NE(std::string(e.what()).find(e.code().message()), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("a-folder.adi"), std::string::npos) << e.what();
    }
    // The failed appends must not have touched the regular file that stood in their way.
    EXPECT_EQ(read_all(file), "x");
}

using testsupport::read_with_adif_parser;
using testsupport::ReaderResult;

// The records cover an upper-cased call, byte-counted non-ASCII text, markup inside a value, a
// -0.0 SNR, AF 0, a zoned time moved to the previous UTC day and a zoneless time kept as given.
// 12.25 is expected as +12.2 and 14,074,001 Hz as 20m.
TEST_F(AdifAppend, IndependentReaderReadsEveryField) {
    qso::QsoRecord japanese = example();
    japanese.call = "7k1xyz/1";
    japanese.rst_sent = "良好";      // non-ASCII value, length in bytes
    japanese.mode = "TBSK<テスト>";  // markup characters inside a value
    japanese.rx_snr = -0.04;
    japanese.af_hz = 0;
    japanese.qso_time_utc = shell::ZonedTime{naive(2025, 1, 1, 8, 30, 0), hours(9)};
    qso::QsoRecord plain = minimal("JA1ABC");
    plain.qso_time_utc = naive(2024, 12, 31, 23, 59, 59);
    qso::QsoRecord out_of_band = minimal("JA2XYZ");
    out_of_band.freq_mhz = 14074001 / 1e6;
    out_of_band.band = qso::_band_for_frequency(14'074'001);
    out_of_band.rx_snr = 12.25;

    const fs::path log = path("log/morivane.adi");
    for (const auto& q : {example(), japanese, plain, out_of_band}) qso::append_adif(log, q);

    const ReaderResult read = read_with_adif_parser(log);
    // The parser lives outside this program; without it there is nothing to compare, so the test
    // is skipped rather than failed.
    if (!read.skip_reason.empty()) GTEST_SKIP() << read.skip_reason;
    const nlohmann::json expected = nlohmann::json::parse(R"({
        "header": {"text": "MORIVANE ADIF Log", "adif_ver": "3.1.7", "programid": "MORIVANE"},
        "records": [
            {"qso_date": "20250131", "time_on": "093005", "call": "HISCALL", "mode": "TBSK",
             "freq": "7.041", "band": "40m", "rst_sent": "-08", "rst_rcvd": "+05",
             "app_morivane_rx_snr": "-7.5", "app_morivane_af_hz": "1500"},
            {"qso_date": "20241231", "time_on": "233000", "call": "7K1XYZ/1",
             "mode": "TBSK<テスト>", "freq": "7.041", "band": "40m", "rst_sent": "良好",
             "rst_rcvd": "+05", "app_morivane_rx_snr": "-0.0", "app_morivane_af_hz": "0"},
            {"qso_date": "20241231", "time_on": "235959", "call": "JA1ABC", "mode": "TBSK"},
            {"qso_date": "20250131", "time_on": "093005", "call": "JA2XYZ", "mode": "TBSK",
             "freq": "14.074001", "band": "20m", "app_morivane_rx_snr": "+12.2"}
        ]
    })");
    EXPECT_EQ(read.parsed, expected) << read.parsed.dump(1);
}

// An operator whose system writes "7,041": other programs must still read 7.041 MHz.
TEST_F(AdifAppend, NumbersKeepTheirPointUnderACommaDecimalLocale) {
    // Switches the process locale to one whose decimal separator is a comma for this scope, and
    // skips the test when the system has no such locale.
    const testsupport::CommaDecimalLocale locale;
    if (!locale.skip_reason.empty()) GTEST_SKIP() << locale.skip_reason;
    qso::QsoRecord q = example();
    q.rx_snr = -4.0;
    EXPECT_EQ(qso::make_adif_record(q),
              "<QSO_DATE:8>20250131<TIME_ON:6>093005<CALL:7>HISCALL<MODE:4>TBSK<FREQ:5>7.041"
              "<BAND:3>40m<RST_SENT:3>-08<RST_RCVD:3>+05<APP_MORIVANE_RX_SNR:4>-4.0"
              "<APP_MORIVANE_AF_HZ:4>1500<EOR>\r\n");
    qso::QsoRecord vhf = minimal("JA2XYZ");
    vhf.freq_mhz = 144.1;
    vhf.rx_snr = 12.25;
    const fs::path log = path("log/morivane.adi");
    qso::append_adif(log, q);
    qso::append_adif(log, vhf);

    const ReaderResult read = read_with_adif_parser(log);
    if (!read.skip_reason.empty()) GTEST_SKIP() << read.skip_reason;
    ASSERT_EQ(read.parsed["records"].size(), 2u) << read.parsed.dump(1);
    EXPECT_EQ(read.parsed["records"][0]["freq"], "7.041");
    EXPECT_EQ(read.parsed["records"][0]["app_morivane_rx_snr"], "-4.0");
    EXPECT_EQ(read.parsed["records"][1]["freq"], "144.1");
    EXPECT_EQ(read.parsed["records"][1]["app_morivane_rx_snr"], "+12.2");
}

// What a crash leaves at the end of a log and what the next append makes of it.
TEST_F(AdifAppend, ATornEndOfOursIsCutAwayAndAnythingElseKept) {
    // one is a complete log of ours: the header plus one whole record, ending in CRLF.
    const std::string one =
        std::string(qso::ADIF_HEADER) + qso::make_adif_record(minimal("JA1ABC"));
    const std::string next = qso::make_adif_record(minimal("JA2XYZ"));
    struct Case {
        const char* name;
        std::string before;
        std::string after;
    };
    // A trailing piece that begins with "<" after the last <EOR> or <EOH>, or a run of NULs, is
    // cut away. Other trailing text is kept, and the missing CRLF is restored after a whole
    // record. The header is 64 bytes (19 for the title line, 17 for ADIF_VER, 21 for PROGRAMID, 7
    // for <EOH> and CRLF), so cutting at 25 ends inside "<ADIF_" and cutting at 63 ends between CR
    // and LF; both get the full header back.
    const Case cases[] = {
        {"whole", one, one + next},
        {"a record cut short", one + next.substr(0, 40), one + next},
        {"zeros of a power cut", one + std::string(300, '\0'), one + next},
        {"only a header cut short", std::string(qso::ADIF_HEADER.substr(0, 25)),
         std::string(qso::ADIF_HEADER) + next},
        {"another program's trailing text", one + "comment", one + "comment" + next},
        // However short the piece of a record is, the next one must not be glued onto it.
        {"a record cut within its first bytes", one + "<QSO_D", one + next},
        {"a record cut after its first byte", one + "<", one + next},
        {"a record of another program cut short", one + "<CALL:3>ABC", one + next},
        {"a record cut short after blank lines", one + "\r\n\r\n<CALL:3>A",
         one + "\r\n\r\n" + next},
        {"a record cut short, then zeros", one + next.substr(0, 30) + std::string(50, '\0'),
         one + next},
        {"a line end cut in half", one.substr(0, one.size() - 1), one + next},
        {"a record of ours without its line end", one.substr(0, one.size() - 2), one + next},
        {"a header cut in its line end", std::string(qso::ADIF_HEADER.substr(0, 63)),
         std::string(qso::ADIF_HEADER) + next},
        // Tags are case-insensitive: another program's whole records stay.
        {"another program's line ends", "x<eor>\n", "x<eor>\n" + next},
        {"another program's record in mixed case", one + "<CALL:3>ABC<Eor>",
         one + "<CALL:3>ABC<Eor>\r\n" + next},
        {"another program's header in lower case", "log<eoh>\n", "log<eoh>\n" + next},
        {"another program's records, then one cut short", "a<eor>\n<call:3>AB", "a<eor>\n" + next},
        {"not a log of ours", "hello", "hello" + next},
    };
    for (const Case& c : cases) {
        const fs::path log = path("torn.adi");
        // The same path is truncated for each case, so every case starts from exactly its before
        // text.
        std::ofstream(log, std::ios::binary | std::ios::trunc) << c.before;
        qso::append_adif(log, minimal("JA2XYZ"));
        EXPECT_EQ(read_all(log), c.after) << c.name;
    }
}

}  // namespace

namespace {

// The station fields other programs ask for: own call, own locator, and the end of the contact.
qso::QsoRecord with_station_fields(qso::QsoRecord q) {
    // The lower-case call is expected in upper case, while the locator is written as given, with
    // mixed case.
    q.station_callsign = "ja1aaa";
    q.my_gridsquare = "PM95vq";
    // Ending after midnight UTC makes QSO_DATE_OFF differ from QSO_DATE, which shows the end date
    // is computed from time_off_utc.
    q.time_off_utc = utc(2025, 2, 1, 0, 2, 9);  // the next day: the date off is its own
    return q;
}

// The old fields must stay byte for byte so earlier logs and readers are unaffected; station
// fields follow them, and an empty locator is left out.
TEST(AdifStationFields, AddedAfterTheFieldsOfBeforeWhichStayByteForByte) {
    const std::string before =
        "<QSO_DATE:8>20250131<TIME_ON:6>093005<CALL:7>HISCALL<MODE:4>TBSK<FREQ:5>7.041"
        "<BAND:3>40m<RST_SENT:3>-08<RST_RCVD:3>+05<APP_MORIVANE_RX_SNR:4>-7.5"
        "<APP_MORIVANE_AF_HZ:4>1500";
    EXPECT_EQ(qso::make_adif_record(with_station_fields(example())),
              before +
                  "<STATION_CALLSIGN:6>JA1AAA<MY_GRIDSQUARE:6>PM95vq<QSO_DATE_OFF:8>20250201"
                  "<TIME_OFF:6>000209<EOR>\r\n");
    qso::QsoRecord no_grid = with_station_fields(example());
    no_grid.my_gridsquare.clear();
    EXPECT_EQ(qso::make_adif_record(no_grid),
              before +
                  "<STATION_CALLSIGN:6>JA1AAA<QSO_DATE_OFF:8>20250201<TIME_OFF:6>000209"
                  "<EOR>\r\n");
}

// Unregistered writes MODE TBSK with no submode; registered writes MODE PSK with SUBMODE TBSK
// placed directly after it.
TEST(AdifStationFields, TheModeSettingWritesTbskOrTheRegisteredModeWithItsSubmode) {
    struct Case {
        bool registered;
        const char* tail;
    };
    const Case cases[] = {
        {false, "<CALL:6>JA1ABC<MODE:4>TBSK<EOR>\r\n"},
        {true, "<CALL:6>JA1ABC<MODE:3>PSK<SUBMODE:4>TBSK<EOR>\r\n"},
    };
    for (const Case& c : cases) {
        qso::QsoRecord q = minimal("JA1ABC");
        const qso::AdifMode mode = qso::adif_mode(c.registered);
        q.mode = mode.mode;
        q.submode = mode.submode;
        EXPECT_EQ(qso::make_adif_record(q),
                  std::string("<QSO_DATE:8>20250131<TIME_ON:6>093005") + c.tail)
            << c.registered;
    }
}

}  // namespace

// The two records differ only in mode and submode, so the second expected record is the first one
// with those two keys changed.
TEST_F(AdifAppend, IndependentReaderReadsTheStationFields) {
    qso::QsoRecord registered = with_station_fields(example());
    const qso::AdifMode mode = qso::adif_mode(true);
    registered.mode = mode.mode;
    registered.submode = mode.submode;
    const fs::path log = path("log/morivane.adi");
    qso::append_adif(log, with_station_fields(example()));
    qso::append_adif(log, registered);
    const ReaderResult read = read_with_adif_parser(log);
    if (!read.skip_reason.empty()) GTEST_SKIP() << read.skip_reason;
    nlohmann::json record = nlohmann::json::parse(R"({
        "qso_date": "20250131", "time_on": "093005", "call": "HISCALL", "mode": "TBSK",
        "freq": "7.041", "band": "40m", "rst_sent": "-08", "rst_rcvd": "+05",
        "app_morivane_rx_snr": "-7.5", "app_morivane_af_hz": "1500",
        "station_callsign": "JA1AAA", "my_gridsquare": "PM95vq",
        "qso_date_off": "20250201", "time_off": "000209"})");
    ASSERT_EQ(read.parsed["records"].size(), 2u) << read.parsed.dump(1);
    EXPECT_EQ(read.parsed["records"][0], record);
    // Reuses the expected object: mode is replaced and submode is added, since the first record
    // has none.
    record["mode"] = "PSK";
    record["submode"] = "TBSK";
    EXPECT_EQ(read.parsed["records"][1], record);
}
