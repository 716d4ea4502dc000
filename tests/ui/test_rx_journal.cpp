// The receive journal on real files: lines reach the disk as they are written, the file rotates
// past its size, and a failing write reports its reason without stopping later writes.
#include "ui/rx_journal.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class RxJournalTest : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("morivane-journal-" + std::to_string(getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(RxJournalTest, EachLineIsOnDiskAsSoonAsItIsWritten) {
    ui::RxJournal journal(dir / "morivane-rx.txt");
    EXPECT_EQ(journal.append("first"), "");
    EXPECT_EQ(read_file(dir / "morivane-rx.txt"), "first\n");  // read by another handle
    EXPECT_EQ(journal.append("second"), "");
    EXPECT_EQ(read_file(dir / "morivane-rx.txt"), "first\nsecond\n");
}

TEST_F(RxJournalTest, AppendsToTheFileOfAnEarlierRun) {
    std::ofstream(dir / "morivane-rx.txt") << "earlier\n";
    ui::RxJournal journal(dir / "morivane-rx.txt");
    EXPECT_EQ(journal.append("now"), "");
    EXPECT_EQ(read_file(dir / "morivane-rx.txt"), "earlier\nnow\n");
}

TEST_F(RxJournalTest, RotatesPastItsSizeReplacingTheOlderRotation) {
    std::ofstream(dir / "morivane-rx.1.txt") << "oldest\n";
    ui::RxJournal journal(dir / "morivane-rx.txt", 10);
    EXPECT_EQ(journal.rotated_path(), dir / "morivane-rx.1.txt");
    EXPECT_EQ(journal.append("0123456789"), "");  // 11 bytes: past the limit
    EXPECT_EQ(journal.append("next"), "");
    EXPECT_EQ(read_file(dir / "morivane-rx.1.txt"), "0123456789\n");
    EXPECT_EQ(read_file(dir / "morivane-rx.txt"), "next\n");

    // A file already full when the program starts is rotated before the first line.
    ui::RxJournal later(dir / "morivane-rx.txt", 4);
    EXPECT_EQ(later.append("again"), "");
    EXPECT_EQ(read_file(dir / "morivane-rx.1.txt"), "next\n");
    EXPECT_EQ(read_file(dir / "morivane-rx.txt"), "again\n");
}

TEST_F(RxJournalTest, AFailureGivesTheReasonAndALaterWriteRecovers) {
    fs::create_directories(dir / "morivane-rx.txt");  // a folder in the way
    ui::RxJournal journal(dir / "morivane-rx.txt");
    EXPECT_EQ(journal.append("lost"), "Is a directory");
    fs::remove(dir / "morivane-rx.txt");
    EXPECT_EQ(journal.append("kept"), "");
    EXPECT_EQ(read_file(dir / "morivane-rx.txt"), "kept\n");

    ui::RxJournal full("/dev/full");
    EXPECT_EQ(full.append("x"), "No space left on device");
}

// The rotation fails as it does on Windows while another program reads the older file: every
// line is still kept, the reason is given once, and the rotation happens once the way is free.
TEST_F(RxJournalTest, AFailedRotationKeepsWritingAndRotatesLater) {
    const fs::path current = dir / "morivane-rx.txt";
    const fs::path rotated = dir / "morivane-rx.1.txt";
    fs::create_directories(rotated / "held");  // a folder in the way of the rename
    ui::RxJournal journal(current, 10);
    EXPECT_EQ(journal.append("0123456789"), "");  // 11 bytes: past the limit
    const std::string told = journal.append("second");
    EXPECT_NE(told.find("morivane-rx.1.txt"), std::string::npos) << told;
    EXPECT_EQ(journal.append("third"), "");  // told once only
    EXPECT_EQ(journal.append("fourth"), "");
    EXPECT_EQ(read_file(current), "0123456789\nsecond\nthird\nfourth\n");

    fs::remove_all(rotated);
    EXPECT_EQ(journal.append("fifth"), "");
    EXPECT_EQ(read_file(rotated), "0123456789\nsecond\nthird\nfourth\n");
    EXPECT_EQ(read_file(current), "fifth\n");

    // A later failure is told again.
    fs::remove(rotated);
    fs::create_directories(rotated / "held");
    EXPECT_EQ(journal.append("0123456789"), "");
    EXPECT_NE(journal.append("sixth"), "");
    EXPECT_EQ(read_file(current), "fifth\n0123456789\nsixth\n");
}

}  // namespace
