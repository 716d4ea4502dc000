// morivane-tbsk as an operator runs it: encode a message, decode the file, get it back.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include <algorithm>

namespace {

namespace fs = std::filesystem;

const fs::path TOOL = fs::path(MORIVANE_BIN_DIR) / "morivane-tbsk";

struct Result {
    int status = -1;
    std::string out;  // standard output and error together
};

Result run(const std::string& args) {
    Result r;
    FILE* p = popen(("'" + TOOL.string() + "' " + args + " 2>&1").c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf{};
    while (const std::size_t n = fread(buf.data(), 1, buf.size(), p)) r.out.append(buf.data(), n);
    const int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

class RxTool : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(TOOL)) GTEST_SKIP() << "morivane-tbsk not built at " << TOOL.string();
        dir = fs::temp_directory_path() / ("rx_tool_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(RxTool, EncodedBurstDecodesWithEscapedTsvFields) {
    const auto wav = (dir / "msg.wav").string();
    // A line feed, a tab and a backslash in the text; printf makes them for the shell.
    const auto enc =
        run("encode --text \"$(printf 'RR JA1ABC\\nDE JH2XYZ\\tQSL \\\\ BK')\" --type 4 "
            "--seq 300 -o '" +
            wav + "'");
    ASSERT_EQ(enc.status, 0) << enc.out;
    const auto dec = run("decode --tsv '" + wav + "'");
    ASSERT_EQ(dec.status, 0) << dec.out;
    // offset_s af_hz snr_db call kind seq source text
    EXPECT_NE(dec.out.find("\t1500\t"), std::string::npos) << dec.out;
    EXPECT_NE(dec.out.find("\tJH2XYZ\t4\t300\tmrv1\tRR JA1ABC\\nDE JH2XYZ\\tQSL \\\\ BK\n"),
              std::string::npos)
        << dec.out;
    EXPECT_EQ(std::count(dec.out.begin(), dec.out.end(), '\n'), 1) << "one line per message";

    const auto obw = run("obw '" + wav + "'");
    ASSERT_EQ(obw.status, 0) << obw.out;
    EXPECT_NE(obw.out.find("99 % bandwidth"), std::string::npos) << obw.out;
    EXPECT_EQ(obw.out.find("above"), std::string::npos) << "our own burst fits: " << obw.out;

    const auto list = run("decode '" + wav + "'");
    ASSERT_EQ(list.status, 0);
    EXPECT_NE(list.out.find(" | 1500 Hz | S/N "), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("| JH2XYZ       | RR JA1ABC\nDE JH2XYZ\tQSL \\ BK\n"),
              std::string::npos)
        << list.out;
}

TEST_F(RxTool, ExplainsWhatItCannotDo) {
    const auto missing = run("decode '" + (dir / "none.wav").string() + "'");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.out.find("cannot read"), std::string::npos) << missing.out;

    const auto bad_type = run("encode --text hello --type 9 -o '" + (dir / "x.wav").string() + "'");
    EXPECT_EQ(bad_type.status, 2);
    EXPECT_NE(bad_type.out.find("--type"), std::string::npos) << bad_type.out;

    const auto too_long =
        run("encode --text " + std::string(513, 'x') + " -o '" + (dir / "x.wav").string() + "'");
    EXPECT_EQ(too_long.status, 1);
    EXPECT_FALSE(fs::exists(dir / "x.wav"));

    EXPECT_EQ(run("frobnicate").status, 2);
}

}  // namespace
