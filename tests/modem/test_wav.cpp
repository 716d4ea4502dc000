// WAV reading of the common layouts, whole and block by block, and 16-bit mono writing.
#include "modem/wav.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void put(Bytes& b, std::uint32_t v, int size) {
    for (int i = 0; i < size; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put(Bytes& b, const char* tag) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(tag[i]));
}

// A RIFF/WAVE file; an odd-sized chunk before the data shows that padding is skipped. The data
// chunk states its true size unless another is given.
Bytes wav(std::uint16_t format, int channels, int bits, const Bytes& data, bool extensible = false,
          std::optional<std::uint32_t> declared = std::nullopt) {
    Bytes fmt;
    put(fmt, extensible ? 0xFFFE : format, 2);
    put(fmt, channels, 2);
    put(fmt, 48000, 4);
    put(fmt, 48000 * channels * bits / 8, 4);
    put(fmt, channels * bits / 8, 2);
    put(fmt, bits, 2);
    if (extensible) {
        put(fmt, 22, 2);
        put(fmt, bits, 2);
        put(fmt, 0, 4);
        put(fmt, format, 2);  // sub-format GUID, the rest of which is fixed
        const std::uint8_t guid_tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                            0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        fmt.insert(fmt.end(), guid_tail, guid_tail + 14);
    }
    Bytes out;
    put(out, "RIFF");
    put(out, 0, 4);  // readers do not rely on the RIFF size
    put(out, "WAVE");
    put(out, "fmt ");
    put(out, static_cast<std::uint32_t>(fmt.size()), 4);
    out.insert(out.end(), fmt.begin(), fmt.end());
    put(out, "LIST");
    put(out, 3, 4);
    out.insert(out.end(), {'a', 'b', 'c', 0});  // 3 bytes and a pad byte
    put(out, "data");
    put(out, declared.value_or(static_cast<std::uint32_t>(data.size())), 4);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes pcm16(std::size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes out;
    for (std::size_t i = 0; i < count; ++i) put(out, rng() & 0xFFFF, 2);
    return out;
}

std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class TempDir {
public:
    TempDir()
        : path(std::filesystem::temp_directory_path() /
               ("morivane_wav_" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    void write(const std::string& name, const Bytes& bytes) const {
        std::ofstream(path / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    const std::filesystem::path path;
};

Bytes floats(const std::vector<float>& values) {
    Bytes out(values.size() * 4);
    std::memcpy(out.data(), values.data(), out.size());
    return out;
}

TEST(Wav, ReadsTheCommonSampleFormats) {
    struct Case {
        const char* name;
        Bytes file;
        std::vector<float> samples;
    };
    double d[2] = {0.25, -0.75};
    Bytes doubles(16);
    std::memcpy(doubles.data(), d, 16);
    const Case cases[] = {
        {"8-bit", wav(1, 1, 8, {0x80, 0xC0, 0x00}), {0.0f, 0.5f, -1.0f}},
        {"16-bit",
         wav(1, 1, 16, {0x00, 0x40, 0x00, 0x80, 0xFF, 0x7F}),
         {0.5f, -1.0f, 32767.0f / 32768}},
        {"24-bit", wav(1, 1, 24, {0x00, 0x00, 0xC0, 0x00, 0x00, 0x40}), {-0.5f, 0.5f}},
        {"32-bit", wav(1, 1, 32, {0, 0, 0, 0x40, 0, 0, 0, 0x80}), {0.5f, -1.0f}},
        {"float", wav(3, 1, 32, floats({0.125f, -2.0f})), {0.125f, -2.0f}},
        {"double", wav(3, 1, 64, doubles), {0.25f, -0.75f}},
        {"extensible 16-bit", wav(1, 1, 16, {0x00, 0x40}, true), {0.5f}},
        {"extensible float", wav(3, 1, 32, floats({0.5f}), true), {0.5f}},
        // A data chunk cut short keeps its whole frames.
        {"cut",
         [] {
             auto f = wav(1, 1, 16, {0x00, 0x40, 0x00, 0x20});
             f.pop_back();
             return f;
         }(),
         {0.5f}},
    };
    for (const auto& c : cases) {
        const auto audio = modem::parse_wav(c.file);
        EXPECT_EQ(audio.sample_rate, 48000) << c.name;
        EXPECT_EQ(audio.channels, 1) << c.name;
        EXPECT_EQ(audio.samples, c.samples) << c.name;
    }
    const auto stereo =
        modem::parse_wav(wav(1, 2, 16, {0x00, 0x40, 0x00, 0x20, 0x00, 0xC0, 0x00, 0xC0}));
    EXPECT_EQ(stereo.frames(), 2u);
    EXPECT_EQ(stereo.mono(), (std::vector<float>{0.375f, -0.5f}));
}

// Float samples that are no number, or that no 32-bit float can hold, read as silence.
TEST(Wav, FloatSamplesBeyondAnyLevelReadAsSilence) {
    const double d[5] = {1e300, -1e39, std::numeric_limits<double>::quiet_NaN(),
                         -std::numeric_limits<double>::infinity(), 3.4e38};
    Bytes doubles(sizeof d);
    std::memcpy(doubles.data(), d, sizeof d);
    EXPECT_EQ(modem::parse_wav(wav(3, 1, 64, doubles)).samples,
              (std::vector<float>{0.0f, 0.0f, 0.0f, 0.0f, 3.4e38f}));
    const auto from_floats = modem::parse_wav(wav(
        3, 1, 32,
        floats({std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()})));
    EXPECT_EQ(from_floats.samples, (std::vector<float>{0.0f, 0.0f}));
}

TEST(Wav, RefusesWhatItCannotRead) {
    const Bytes not_riff(64, 0);
    const Bytes no_data = [] {
        auto f = wav(1, 1, 16, {});
        f.resize(f.size() - 8);  // drop the data chunk header
        return f;
    }();
    for (const auto& bad :
         {not_riff, no_data, wav(2, 1, 4, {0, 0}), wav(1, 0, 16, {0, 0}), wav(3, 1, 16, {0, 0})})
        EXPECT_THROW(modem::parse_wav(bad), std::runtime_error);
    EXPECT_THROW(modem::read_wav("/nonexistent/file.wav"), std::runtime_error);
}

TEST(Wav, WritesSixteenBitMonoAndReadsItBack) {
    const auto path = std::filesystem::temp_directory_path() / "morivane_test_wav.wav";
    // Limited to -1 ... +1, times 32767, cut towards zero.
    const std::vector<float> samples = {0.0f, 0.5f, -0.5f, 1.5f, -1.5f, 0.99999f, -0.00002f};
    modem::write_wav_mono16(path, samples, 16000);
    const auto audio = modem::read_wav(path);
    std::filesystem::remove(path);
    EXPECT_EQ(audio.sample_rate, 16000);
    EXPECT_EQ(audio.channels, 1);
    const std::int16_t expected[] = {0, 16383, -16383, 32767, -32767, 32766, 0};
    ASSERT_EQ(audio.samples.size(), 7u);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(audio.samples[i], expected[i] / 32768.0f) << i;
    EXPECT_THROW(modem::write_wav_mono16("/nonexistent/dir/x.wav", samples, 48000),
                 std::runtime_error);
}

// Any block size gives the samples a whole read gives, frame by frame.
TEST(WavReader, ReadsBlockByBlockWhatAWholeReadGives) {
    const auto file = wav(1, 2, 16, pcm16(2 * 1001, 5));
    const auto whole = modem::parse_wav(file);
    for (const std::size_t frames : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
        modem::WavReader reader{std::span<const std::uint8_t>(file)};
        EXPECT_EQ(reader.frames(), 1001u);
        std::vector<float> all;
        std::vector<float> block(frames * 2);
        while (const std::size_t n = reader.read(block))
            all.insert(all.end(), block.begin(),
                       block.begin() + static_cast<std::ptrdiff_t>(2 * n));
        EXPECT_EQ(all, whole.samples) << frames;

        modem::WavReader mono{std::span<const std::uint8_t>(file)};
        std::vector<float> mixed;
        std::vector<float> one(frames);
        while (const std::size_t n = mono.read_mono(one))
            mixed.insert(mixed.end(), one.begin(), one.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_EQ(mixed, whole.mono()) << frames;
        EXPECT_TRUE(mono.warnings().empty());
    }
}

// A recorder that stopped before it wrote the data chunk's size leaves 0 there or a size past
// the end of the file; a file cut short holds less than its header says. What is there is read,
// to the end of the file and no further, and a warning says why.
TEST(WavReader, ReadsToTheEndOfTheFileWhenTheSizeDoesNotFit) {
    struct Case {
        const char* name;
        Bytes file;
        std::size_t frames;
        const char* warning;  // part of the one warning, or none
    };
    const Bytes data = pcm16(10, 9);
    const Case cases[] = {
        {"size right", wav(1, 1, 16, data), 10, nullptr},
        {"size 0", wav(1, 1, 16, data, false, 0), 10, "gives no size"},
        {"size past the end", wav(1, 1, 16, data, false, 0x7FFF'FFF0u), 10, "claims 2147483632"},
        {"all ones", wav(1, 1, 16, data, false, 0xFFFF'FFFFu), 10, "claims 4294967295"},
        {"cut in a sample",
         [&] {
             auto f = wav(1, 1, 16, data, false, 40);
             f.pop_back();
             return f;
         }(),
         9, "claims 40"},
        {"a chunk after the data",
         [&] {
             auto f = wav(1, 1, 16, data);
             put(f, "LIST");
             put(f, 4, 4);
             put(f, "INFO");
             return f;
         }(),
         10, nullptr},
    };
    for (const auto& c : cases) {
        modem::WavReader reader{std::span<const std::uint8_t>(c.file)};
        std::vector<float> block(64);
        EXPECT_EQ(reader.read_mono(block), c.frames) << c.name;
        EXPECT_EQ(reader.read_mono(block), 0u) << c.name;
        if (!c.warning) {
            EXPECT_TRUE(reader.warnings().empty()) << c.name;
            continue;
        }
        ASSERT_EQ(reader.warnings().size(), 1u) << c.name;
        EXPECT_NE(reader.warnings()[0].find(c.warning), std::string::npos)
            << c.name << ": " << reader.warnings()[0];
    }
}

// Through a pipe the file's length is unknown: a data chunk that claims more than comes is
// noticed at the end; 0xFFFFFFFF, what a writer that cannot seek back leaves, is simply read
// to the end.
TEST(WavReader, ReadsFromAPipe) {
    TempDir dir;
    const auto fifo = dir.path / "pipe.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::uint32_t declared;
        bool warns;
    };
    for (const Case c : {Case{400, true}, Case{0xFFFF'FFFFu, false}}) {
        const Bytes file = wav(1, 1, 16, pcm16(100, 3), false, c.declared);
        std::jthread writer([&] {
            std::ofstream(fifo, std::ios::binary)
                .write(reinterpret_cast<const char*>(file.data()),
                       static_cast<std::streamsize>(file.size()));
        });
        modem::WavReader reader(fifo);
        // What the header promises, when it promises anything.
        EXPECT_EQ(reader.frames(), c.warns ? std::optional<std::uint64_t>(200) : std::nullopt);
        std::vector<float> block(30);
        std::size_t frames = 0;
        while (const std::size_t n = reader.read_mono(block)) frames += n;
        EXPECT_EQ(frames, 100u);
        EXPECT_EQ(reader.warnings().size(), c.warns ? 1u : 0u) << c.declared;
    }
}

TEST(WavReader, CountsSamplesThatAreNotNumbers) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Bytes file = wav(3, 1, 32, floats({0.5f, nan, -inf, 1e30f, -0.25f}));
    modem::WavReader single(file);
    std::vector<float> block(8);
    ASSERT_EQ(single.read_mono(block), 5u);
    EXPECT_EQ(std::vector<float>(block.begin(), block.begin() + 5),
              (std::vector<float>{0.5f, 0.0f, 0.0f, 1e30f, -0.25f}));
    EXPECT_EQ(single.non_finite(), 2u);
    EXPECT_EQ(single.peak(), 1e30f);

    // A double beyond what a float holds is as good as infinite.
    const double d[2] = {1e300, 0.5};
    Bytes doubles(16);
    std::memcpy(doubles.data(), d, 16);
    const Bytes wide_file = wav(3, 1, 64, doubles);
    modem::WavReader wide(wide_file);
    ASSERT_EQ(wide.read_mono(block), 2u);
    EXPECT_EQ(block[0], 0.0f);
    EXPECT_EQ(wide.non_finite(), 1u);
}

// The message names the file once and gives the system's reason.
TEST(WavReader, SaysWhyAFileCannotBeRead) {
    TempDir dir;
    const std::string missing = (dir.path / "none.wav").string();
    const auto not_there = message_of([&] { modem::WavReader r(missing); });
    EXPECT_EQ(not_there, "cannot open " + missing + ": No such file or directory");
    const auto folder = message_of([&] { modem::WavReader r(dir.path); });
    EXPECT_EQ(folder, "cannot open " + dir.path.string() + ": Is a directory");
    // Endless zeros are refused after the first twelve bytes.
    EXPECT_EQ(message_of([&] { modem::WavReader r("/dev/zero"); }),
              "/dev/zero: not a RIFF/WAVE file");
    if (::geteuid() != 0) {  // root may read anything
        dir.write("locked.wav", wav(1, 1, 16, pcm16(4, 1)));
        std::filesystem::permissions(dir.path / "locked.wav", std::filesystem::perms::none);
        const auto locked = message_of([&] { modem::WavReader r(dir.path / "locked.wav"); });
        EXPECT_NE(locked.find(": Permission denied"), std::string::npos) << locked;
        EXPECT_EQ(count_of(locked, "locked.wav"), 1u) << locked;
    }

    const std::vector<float> samples(10, 0.1f);
    EXPECT_EQ(message_of([&] { modem::write_wav_mono16(dir.path, samples, 48000); }),
              "cannot create " + dir.path.string() + ": Is a directory");
    const auto nested = dir.path / "no" / "x.wav";
    EXPECT_EQ(message_of([&] { modem::write_wav_mono16(nested, samples, 48000); }),
              "cannot create " + nested.string() + ": No such file or directory");
}

}  // namespace
