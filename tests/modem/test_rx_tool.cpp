// morivane-tbsk as an operator runs it: encode a message, decode the file, get it back; and
// recordings as they come, broken ones included.
#include "modem/wav.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path TOOL = fs::path(MORIVANE_BIN_DIR) / "morivane-tbsk";
const fs::path VECTORS = fs::path(MORIVANE_SOURCE_DIR) / ".." / "shared" / "tbsk" / "vectors";

struct Result {
    int status = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of_file(const fs::path& path) {
    const auto s = slurp(path);
    return {s.begin(), s.end()};
}

void write_file(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Overwrites a 32-bit little-endian field of a file's bytes.
void patch32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}

void put(Bytes& b, std::uint32_t v, int size) {
    for (int i = 0; i < size; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put(Bytes& b, const char* tag) {
    b.insert(b.end(), tag, tag + std::strlen(tag));
}

// A float WAV file as some editors write them.
Bytes float_wav(const std::vector<float>& samples, std::uint32_t rate) {
    const auto size = static_cast<std::uint32_t>(samples.size() * 4);
    Bytes out;
    put(out, "RIFF");
    put(out, 36 + size, 4);
    put(out, "WAVEfmt ");
    put(out, 16, 4);
    put(out, 3, 2);  // float
    put(out, 1, 2);  // mono
    put(out, rate, 4);
    put(out, rate * 4, 4);
    put(out, 4, 2);
    put(out, 32, 2);
    put(out, "data");
    put(out, size, 4);
    for (const float v : samples) {
        std::uint32_t raw = 0;
        std::memcpy(&raw, &v, sizeof raw);
        put(out, raw, 4);
    }
    return out;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

class RxTool : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(TOOL)) GTEST_SKIP() << "morivane-tbsk not built at " << TOOL.string();
        dir = fs::temp_directory_path() / ("rx_tool_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // The tool through the shell; prefix goes before it (a pipe, say).
    Result run(const std::string& args, const std::string& prefix = "") const {
        Result r;
        const auto err = dir / "stderr.txt";
        FILE* p = popen(
            (prefix + "'" + TOOL.string() + "' " + args + " 2>'" + err.string() + "'").c_str(),
            "r");
        if (!p) return r;
        std::array<char, 4096> buf{};
        while (const std::size_t n = fread(buf.data(), 1, buf.size(), p))
            r.out.append(buf.data(), n);
        const int status = pclose(p);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.err = slurp(err);
        return r;
    }
    std::string quoted(const fs::path& path) const {
        std::string text = "'";
        text += path.string();
        return text + "'";
    }

    // A burst of our own tone for text, after before_s of silence and with half a second
    // after it, as a 16-bit file at 48 kHz.
    fs::path recording(const std::string& name, const std::string& text, double before_s) const {
        const auto burst = dir / ("burst_" + name);
        const auto enc = run("encode --text '" + text + "' --seq 5 -o " + quoted(burst));
        EXPECT_EQ(enc.status, 0) << enc.err;
        auto audio = modem::read_wav(burst).samples;
        audio.insert(audio.begin(), static_cast<std::size_t>(before_s * 48000), 0.0f);
        audio.resize(audio.size() + 24000, 0.0f);
        const auto path = dir / name;
        modem::write_wav_mono16(path, audio, 48000);
        return path;
    }

    fs::path dir;
};

// The burst as the program sends it, with shaped phase reversals, and the format's exact samples
// with --unshaped: obw tells them apart by their width, and both come back.
TEST_F(RxTool, EncodesShapedByDefaultOrUnshapedOnRequest) {
    struct Case {
        const char* option;
        const char* said;  // in the encoder's summary
        double min_hz, max_hz;
    };
    const Case cases[] = {
        {"", ", shaped,", 100.0, 500.0},
        {"--unshaped", ", unshaped,", 1200.0, 1500.0},
    };
    for (const auto& c : cases) {
        const auto wav = dir / (std::string("cq") + c.option + ".wav");
        const auto enc =
            run(std::string("encode --text 'CQ CQ DE JA1ABC JA1ABC PM95 K' --type 2 ") + c.option +
                " -o " + quoted(wav));
        ASSERT_EQ(enc.status, 0) << enc.err;
        EXPECT_NE(enc.err.find(c.said), std::string::npos) << enc.err;
        const auto obw = run("obw " + quoted(wav));
        ASSERT_EQ(obw.status, 0) << obw.err;
        double width = 0.0;
        ASSERT_EQ(std::sscanf(obw.out.c_str(), "99 %% bandwidth %lf Hz", &width), 1) << obw.out;
        EXPECT_GE(width, c.min_hz) << c.option;
        EXPECT_LE(width, c.max_hz) << c.option;
        const auto dec = run("decode --tsv " + quoted(wav));
        ASSERT_EQ(dec.status, 0) << dec.err;
        EXPECT_EQ(count_of(dec.out, "\tCQ CQ DE JA1ABC JA1ABC PM95 K\n"), 1u) << dec.out;
    }
}

TEST_F(RxTool, EncodedBurstDecodesWithEscapedTsvFields) {
    const auto wav = (dir / "msg.wav").string();
    // A line feed, a tab and a backslash in the text; printf makes them for the shell.
    const auto enc =
        run("encode --text \"$(printf 'RR JA1ABC\\nDE JH2XYZ\\tQSL \\\\ BK')\" --type 4 "
            "--seq 300 -o '" +
            wav + "'");
    ASSERT_EQ(enc.status, 0) << enc.err;
    const auto dec = run("decode --tsv '" + wav + "'");
    ASSERT_EQ(dec.status, 0) << dec.err;
    // offset_s af_hz snr_db call kind seq source text; the burst begins the file.
    EXPECT_EQ(dec.out.find("0.000\t1500\t"), 0u) << dec.out;
    EXPECT_NE(dec.out.find("\tJH2XYZ\t4\t300\tmrv1\tRR JA1ABC\\nDE JH2XYZ\\tQSL \\\\ BK\n"),
              std::string::npos)
        << dec.out;
    EXPECT_EQ(std::count(dec.out.begin(), dec.out.end(), '\n'), 1) << "one line per message";

    const auto obw = run("obw '" + wav + "'");
    ASSERT_EQ(obw.status, 0) << obw.err;
    EXPECT_NE(obw.out.find("99 % bandwidth"), std::string::npos) << obw.out;
    EXPECT_EQ(obw.out.find("above"), std::string::npos) << "our own burst fits: " << obw.out;

    // The list keeps one line per message: the line feed and the tab are shown as symbols.
    const auto list = run("decode '" + wav + "'");
    ASSERT_EQ(list.status, 0);
    EXPECT_EQ(list.out.find("00:00:00.0 | 1500 Hz | S/N +"), 0u) << list.out;
    EXPECT_NE(list.out.find("| JH2XYZ       | RR JA1ABC\u240aDE JH2XYZ\u2409QSL \\ BK\n"),
              std::string::npos)
        << list.out;
    EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 1) << list.out;
}

// Text from the air may hold anything a frame can carry. Printed as it came, an escape
// sequence would clear the operator's terminal or retitle it, and a bell would ring.
TEST_F(RxTool, ShowsControlCharactersInsteadOfSendingThem) {
    const auto wav = (dir / "nasty.wav").string();
    // ESC [2J (clear), ESC ]0;x BEL (title), the one-byte CSI U+009B, DEL.
    const auto enc =
        run("encode --text \"$(printf 'A\\033[2J\\033]0;x\\007B\\302\\2331mC\\177D DE JH2XYZ')\" "
            "-o '" +
            wav + "'");
    ASSERT_EQ(enc.status, 0) << enc.err;

    const auto list = run("decode '" + wav + "'");
    ASSERT_EQ(list.status, 0) << list.err;
    // Any control character but the line ends and, in TSV, the tabs between fields.
    const auto raw_control = [](const std::string& s, bool tabs) {
        for (std::size_t i = 0; i < s.size(); ++i) {
            const auto b = static_cast<unsigned char>(s[i]);
            if ((b < 0x20 && b != '\n' && !(tabs && b == '\t')) || b == 0x7F) return true;
            if (b == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                static_cast<unsigned char>(s[i + 1]) <= 0x9F)
                return true;
        }
        return false;
    };
    EXPECT_FALSE(raw_control(list.out, false)) << list.out;
    EXPECT_NE(list.out.find("A\u241b[2J\u241b]0;x\u2407B\\x9b1mC\u2421D DE JH2XYZ\n"),
              std::string::npos)
        << list.out;

    const auto tsv = run("decode --tsv '" + wav + "'");
    ASSERT_EQ(tsv.status, 0) << tsv.err;
    EXPECT_FALSE(raw_control(tsv.out, true)) << tsv.out;
    EXPECT_NE(tsv.out.find("\tA\\x1b[2J\\x1b]0;x\\x07B\\x9b1mC\\x7fD DE JH2XYZ\n"),
              std::string::npos)
        << tsv.out;
}

// Errors name the file once and give the system's reason.
TEST_F(RxTool, ExplainsWhatItCannotDo) {
    const auto none = dir / "none.wav";
    const auto missing = run("decode " + quoted(none));
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err,
              "morivane-tbsk: cannot open " + none.string() + ": No such file or directory\n");

    const auto folder = run("obw " + quoted(dir));
    EXPECT_EQ(folder.status, 1);
    EXPECT_EQ(folder.err, "morivane-tbsk: cannot open " + dir.string() + ": Is a directory\n");

    const auto into_folder = run("encode --text hello -o " + quoted(dir));
    EXPECT_EQ(into_folder.status, 1);
    EXPECT_EQ(into_folder.err,
              "morivane-tbsk: cannot create " + dir.string() + ": Is a directory\n");

    const auto bad_type = run("encode --text hello --type 9 -o '" + (dir / "x.wav").string() + "'");
    EXPECT_EQ(bad_type.status, 2);
    EXPECT_NE(bad_type.err.find("--type"), std::string::npos) << bad_type.err;

    const auto too_long =
        run("encode --text " + std::string(513, 'x') + " -o '" + (dir / "x.wav").string() + "'");
    EXPECT_EQ(too_long.status, 1);
    EXPECT_FALSE(fs::exists(dir / "x.wav"));

    EXPECT_EQ(run("frobnicate").status, 2);
}

// Endless input that is not a WAV file is refused from its first bytes, from a file or a pipe;
// a WAV file through a pipe is decoded as it streams.
TEST_F(RxTool, RefusesWhatIsNotWavAndStreamsWhatIs) {
    for (const std::string& command :
         {std::string("decode /dev/zero"), std::string("obw /dev/zero")}) {
        const auto zero = run(command);
        EXPECT_EQ(zero.status, 1) << command;
        EXPECT_EQ(zero.err, "morivane-tbsk: /dev/zero: not a RIFF/WAVE file\n") << command;
    }
    const auto piped_zero = run("decode /dev/stdin", "head -c 100000000 /dev/zero | ");
    EXPECT_EQ(piped_zero.status, 1);
    EXPECT_NE(piped_zero.err.find("not a RIFF/WAVE file"), std::string::npos) << piped_zero.err;

    const auto file = recording("piped.wav", "QRV? DE JA1ABC", 1.5);
    const auto piped = run("decode --tsv /dev/stdin", "cat " + quoted(file) + " | ");
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out.find("1.500\t1500\t"), 0u) << piped.out;
    EXPECT_NE(piped.out.find("\tQRV? DE JA1ABC\n"), std::string::npos) << piped.out;
}

// What recorders leave behind: a data chunk of size 0 or larger than the file when they stopped
// before writing it, a file cut short. The samples there are decoded, with a word on stderr.
TEST_F(RxTool, DecodesBrokenRecordingsAndSaysSo) {
    const auto good = recording("good.wav", "QRV? DE JA1ABC", 1.5);
    const Bytes bytes = bytes_of_file(good);
    struct Case {
        const char* name;
        Bytes file;
        const char* warning;  // part of stderr, or none
    };
    auto with_size = [&](std::uint32_t size) {
        auto b = bytes;
        patch32(b, 40, size);
        return b;
    };
    const Case cases[] = {
        {"as written", bytes, nullptr},
        {"data size 0", with_size(0), "gives no size"},
        {"data size past the end", with_size(0x7FFF'0000u), "claims 2147418112 bytes"},
        {"cut short after the burst", Bytes(bytes.begin(), bytes.end() - 8000),
         "reading the samples to the end of the file"},
    };
    for (const auto& c : cases) {
        const auto path = dir / "broken.wav";
        write_file(path, c.file);
        const auto dec = run("decode --tsv " + quoted(path));
        EXPECT_EQ(dec.status, 0) << c.name << ": " << dec.err;
        EXPECT_EQ(dec.out.find("1.500\t1500\t"), 0u) << c.name << ": " << dec.out;
        EXPECT_EQ(lines_of(dec.out).size(), 1u) << c.name << ": " << dec.out;
        if (!c.warning) {
            EXPECT_EQ(dec.err, "") << c.name;
            continue;
        }
        EXPECT_EQ(dec.err.find("morivane-tbsk: warning: " + path.string() + ": "), 0u)
            << c.name << ": " << dec.err;
        EXPECT_NE(dec.err.find(c.warning), std::string::npos) << c.name << ": " << dec.err;
        EXPECT_EQ(lines_of(dec.err).size(), 1u) << c.name << ": " << dec.err;
    }

    // At 44.1 kHz (made from the same audio) the burst still begins 1.5 s in.
    const auto at48 = modem::read_wav(good).samples;
    std::vector<float> at44;
    for (double t = 0.0; t + 1.0 < static_cast<double>(at48.size()); t += 48000.0 / 44100.0) {
        const auto i = static_cast<std::size_t>(t);
        at44.push_back(static_cast<float>(at48[i] + (t - i) * (at48[i + 1] - at48[i])));
    }
    modem::write_wav_mono16(dir / "44k.wav", at44, 44100);
    const auto resampled = run("decode --tsv " + quoted(dir / "44k.wav"));
    EXPECT_EQ(resampled.status, 0) << resampled.err;
    EXPECT_EQ(resampled.out.find("1.500\t1500\t"), 0u) << resampled.out;
}

// The occupied bandwidth of samples that are not numbers, or far beyond full scale, means
// nothing; nor do rates the decoder would not take.
TEST_F(RxTool, ObwRefusesWhatItCannotMeasure) {
    std::vector<float> tone(48000);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 1500.0 * double(i) / 48000.0));
    struct Case {
        const char* name;
        Bytes file;
        int status;
        const char* says;
    };
    auto spoilt = [&](float value) {
        auto samples = tone;
        samples[30000] = value;
        return float_wav(samples, 48000);
    };
    const Case cases[] = {
        {"a clean tone", float_wav(tone, 48000), 0, "99 % bandwidth"},
        {"NaN", spoilt(std::numeric_limits<float>::quiet_NaN()), 1, "not finite numbers"},
        {"infinity", spoilt(-std::numeric_limits<float>::infinity()), 1, "not finite numbers"},
        {"1e6", spoilt(1e6f), 1, "far beyond full scale"},
        {"500 Hz", float_wav(tone, 500), 1, "unsupported sample rate 500 Hz"},
        {"800 kHz", float_wav(tone, 800000), 1, "unsupported sample rate 800000 Hz"},
    };
    for (const auto& c : cases) {
        const auto path = dir / "measured.wav";
        write_file(path, c.file);
        const auto obw = run("obw " + quoted(path));
        EXPECT_EQ(obw.status, c.status) << c.name << ": " << obw.out << obw.err;
        EXPECT_NE((obw.out + obw.err).find(c.says), std::string::npos)
            << c.name << ": " << obw.out << obw.err;
        EXPECT_EQ(obw.out.find("0.0 Hz"), std::string::npos) << c.name;
    }
    write_file(dir / "slow.wav", float_wav(tone, 500));
    const auto slow = run("decode " + quoted(dir / "slow.wav"));
    EXPECT_EQ(slow.status, 1);
    EXPECT_NE(slow.err.find("unsupported sample rate 500 Hz"), std::string::npos) << slow.err;
}

// Recorded bursts of other senders: each once, from where it begins.
TEST_F(RxTool, ListsEachRecordedBurstOnceFromItsStart) {
    const fs::path manifest_path = VECTORS / "manifest.json";
    if (!fs::exists(manifest_path))
        GTEST_SKIP() << "TBSK vectors not found at " << VECTORS.string();
    std::ifstream in(manifest_path);
    const auto manifest = nlohmann::json::parse(in);
    int files = 0;
    for (const auto& file : manifest["files"]) {
        const std::string name = file["file"];
        if (name != "a_sin32x24_back_to_back.wav" && name != "d_long_mixed.wav" &&
            name != "c_web_xpsk10x10_16k_mrv1_01.wav" && name != "b_xpsk100x10_text.wav")
            continue;
        const auto dec = run("decode --tsv " + quoted(VECTORS / name));
        ASSERT_EQ(dec.status, 0) << name << ": " << dec.err;
        const auto lines = lines_of(dec.out);
        std::size_t listed = 0;
        for (const auto& b : file["bursts"]) {
            const std::string text = b["text"].is_string() ? b["text"].get<std::string>() : "";
            if (text.size() < 4) continue;  // "QRT" is too short to list
            ++listed;
            const double start = b["start_sample"].get<double>() / 48000.0;
            const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
                return l.ends_with("\t" + text);
            });
            ASSERT_NE(line, lines.end()) << name << ": " << text << "\n" << dec.out;
            EXPECT_NEAR(std::stod(*line), start, 0.01) << name << ": " << *line;
            EXPECT_EQ(count_of(dec.out, "\t" + text + "\n"), 1u) << name << ": " << text;
        }
        EXPECT_EQ(lines.size(), listed) << name << "\n" << dec.out;
        ++files;
    }
    EXPECT_EQ(files, 4);
}

}  // namespace
