// WAV reading of the common layouts and 16-bit mono writing.
#include "modem/wav.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void put(Bytes& b, std::uint32_t v, int size) {
    for (int i = 0; i < size; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put(Bytes& b, const char* tag) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(tag[i]));
}

// A RIFF/WAVE file; an odd-sized chunk before the data shows that padding is skipped.
Bytes wav(std::uint16_t format, int channels, int bits, const Bytes& data,
          bool extensible = false) {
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
    put(out, static_cast<std::uint32_t>(data.size()), 4);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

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

}  // namespace
