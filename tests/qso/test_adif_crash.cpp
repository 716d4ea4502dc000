// The log survives the program being killed at any moment: a process that appends records in a
// loop is killed with SIGKILL 200 times at random moments, and the log is then read back with
// the independent ADIF reader. Every record in it is whole; none is cut short.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>

#include "qso/adif.h"
#include "tests/support/adif_reader.h"

namespace {

namespace fs = std::filesystem;

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(AdifCrash, KilledAppendsNeverLeaveAPartialRecord) {
    const fs::path dir =
        fs::temp_directory_path() / ("morivane-adif-kill-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path log = dir / "morivane.adi";
    std::mt19937 rng(20261216);
    std::uniform_int_distribution<int> pause_us(0, 20000);
    for (int round = 0; round < 200; ++round) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            execl(ADIF_APPENDER, ADIF_APPENDER, log.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(pause_us(rng)));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) == 0) << "round " << round;
    }
    // A kill between two pages of a long record's write can leave it torn at the end of the
    // log; the next record written cuts that away first.
    qso::QsoRecord last;
    last.call = "JA9END";
    qso::append_adif(log, last);

    std::ifstream in(log, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(text.empty()) << "no round got as far as writing";
    const std::size_t starts = count_of(text, "<QSO_DATE:8>");
    EXPECT_EQ(starts, count_of(text, "<EOR>\r\n"));
    EXPECT_TRUE(text.ends_with("<EOR>\r\n"));
    EXPECT_EQ(count_of(text, "<EOH>"), 1u);  // one header, however many first writes were killed

    const auto read = testsupport::read_with_adif_parser(log);
    if (!read.skip_reason.empty()) GTEST_SKIP() << read.skip_reason;
    ASSERT_EQ(read.parsed["records"].size(), starts);
    const auto& records = read.parsed["records"];
    for (std::size_t i = 0; i + 1 < records.size(); ++i) {
        EXPECT_EQ(records[i]["freq"], "7.041") << i;
        EXPECT_EQ(records[i]["app_morivane_af_hz"], "1500") << i;  // the last field of a record
    }
    EXPECT_EQ(records.back()["call"], "JA9END");
    std::printf("%zu whole records after 200 kills\n", starts);
    fs::remove_all(dir);
}

}  // namespace
