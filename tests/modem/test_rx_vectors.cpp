// The receiver against recorded bursts of another TBSK sender, and against our own modulator at
// every tone it listens for. The heavy receiver tests live here, in one executable.
#include "rx_test_signals.h"

#include "modem/audio_io.h"
#include "modem/resampler.h"
#include "modem/rx_text.h"
#include "modem/tbsk_phy.h"
#include "modem/wav.h"

#include <gtest/gtest.h>
#include <samplerate.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path VECTORS = fs::path(MORIVANE_SOURCE_DIR) / ".." / "shared" / "tbsk" / "vectors";

// What the receive list would show: (source, kind, seq, af, text), repeats listed once.
using Listed = std::tuple<std::string, int, int, int, std::string>;

std::set<Listed> listed(const std::vector<modem::ReceivedFrame>& frames) {
    std::set<Listed> out;
    for (const auto& f : frames) out.emplace(f.source, f.kind, f.seq, f.af_hz, f.text);
    return out;
}

int af_of(const nlohmann::json& burst) {
    if (burst["format"] == "web") return 1600;
    return static_cast<int>(std::lround(48000.0 / burst["points"].get<int>()));
}

// Which files the decoder must get completely right: every clean file, and the noisy ones down
// to -3 dB S/N in 2500 Hz.
bool required(const nlohmann::json& file) {
    const std::string category = file["category"];
    if (category != "d_noisy") return true;
    return file["noise"]["snr2500_db"].get<double>() >= -3.0;
}

// The S/N in 2500 Hz of a burst of a noisy file: the file's figure is for a sine tone of
// amplitude 0.5; a burst sent at another amplitude, or with a tone of another power, is that
// much stronger or weaker.
std::optional<double> truth_of(const nlohmann::json& file, const nlohmann::json& burst) {
    if (!file["noise"].is_object() || !file["noise"].contains("snr2500_db") ||
        !burst.contains("amplitude"))
        return std::nullopt;
    const double amplitude = burst["amplitude"];
    const int points = burst["points"];
    const int cycles = burst["cycles"];
    const auto tone = burst["format"] == "sin" ? modem::TbskTone::createSin(points, cycles)
                                               : modem::TbskTone::createXPskSin(points, cycles);
    double power = 0.0;
    for (const float v : tone.samples()) power += static_cast<double>(v) * v;
    power *= amplitude * amplitude / static_cast<double>(tone.samples().size());
    return file["noise"]["snr2500_db"].get<double>() + 10.0 * std::log10(power / 0.125);
}

// Every message once, from the sample its burst began at; the noisy files' S/N as the file
// says (our tone within 1.5 dB, the others within 3 dB).
TEST(RxVectors, EveryBurstGivesItsMessageOnceAndNothingElse) {
    const fs::path manifest_path = VECTORS / "manifest.json";
    if (!fs::exists(manifest_path))
        GTEST_SKIP() << "TBSK vectors not found at " << VECTORS.string();
    std::ifstream in(manifest_path);
    const auto manifest = nlohmann::json::parse(in);

    int files = 0;
    int measured = 0;
    for (const auto& file : manifest["files"]) {
        if (!required(file)) continue;
        const std::string name = file["file"];
        SCOPED_TRACE(name);
        const auto wav = modem::read_wav(VECTORS / name);
        ASSERT_EQ(wav.sample_rate, 48000);
        const auto audio = wav.mono();

        struct Expected {
            Listed message;
            std::int64_t start = 0;
            std::optional<double> snr_db;
            bool sine = false;
        };
        std::vector<Expected> expected;
        for (const auto& b : file["bursts"]) {
            const auto start = std::llround(b["start_sample"].get<double>());
            if (b["content"] == "mrv1") {
                expected.push_back({{"mrv1", b["frame_type"].get<int>(), b["seq"].get<int>(),
                                     af_of(b), b["text"].get<std::string>()},
                                    start,
                                    truth_of(file, b),
                                    b["format"] == "sin"});
            } else if (b["text"].is_string()) {
                // Plain text only when it looks like text: a three-letter word is not listed.
                const std::string text = b["text"];
                if (modem::accept_plain_text(rx_test::bytes_of(text)))
                    expected.push_back({{"raw", 0, -1, af_of(b), text}, start, std::nullopt});
            }
        }
        const auto run = rx_test::run_blocks(audio, rx_test::SQ12_DB);
        std::set<Listed> wanted;
        for (const auto& e : expected) wanted.insert(e.message);
        EXPECT_EQ(listed(run.frames()), wanted);
        EXPECT_EQ(run.results.size(), expected.size()) << "each burst once";
        for (const auto& r : run.results) {
            const auto& f = r.frame;
            const Listed message{f.source, f.kind, f.seq, f.af_hz, f.text};
            const auto it = std::find_if(expected.begin(), expected.end(), [&](const auto& e) {
                return e.message == message && std::abs(e.start - f.stream_sample) < 480;
            });
            ASSERT_NE(it, expected.end()) << f.text << " from sample " << f.stream_sample;
            if (it->snr_db) {
                EXPECT_NEAR(f.snr_db, *it->snr_db, it->sine ? 1.5 : 3.0) << f.text;
                ++measured;
            }
        }
        ++files;
    }
    EXPECT_GE(files, 40);
    EXPECT_GE(measured, 16);  // eight noisy files and the long mixed one
}

// A capture device that refuses 48 kHz and runs at 44.1 kHz: what it hands over, block by block
// as the capture reads it, goes through the stream's one converter. Every burst must then be
// found where it is found at 48 kHz: a converter that lost a fraction of a sample at every block
// would have the last burst of the long file more than 150 samples early.
TEST(RxVectors, A44kHzCaptureConvertedAsOneStreamDecodesEveryBurstInPlace) {
    const fs::path manifest_path = VECTORS / "manifest.json";
    if (!fs::exists(manifest_path))
        GTEST_SKIP() << "TBSK vectors not found at " << VECTORS.string();
    for (const char* name : {"d_long_mixed.wav", "a_sin32x24_back_to_back.wav",
                             "b_xpsk64x10_mrv1.wav", "c_web_xpsk10x10_16k_mrv1_01.wav"}) {
        SCOPED_TRACE(name);
        const auto direct_audio = modem::read_wav(VECTORS / name).mono();

        // The device's audio: the recording at 44.1 kHz, by the best converter at hand.
        std::vector<float> device(
            static_cast<std::size_t>(std::ceil(direct_audio.size() * 44100.0 / 48000.0)) + 16);
        SRC_DATA data{};
        data.data_in = direct_audio.data();
        data.input_frames = static_cast<long>(direct_audio.size());
        data.data_out = device.data();
        data.output_frames = static_cast<long>(device.size());
        data.src_ratio = 44100.0 / 48000.0;
        ASSERT_EQ(src_simple(&data, SRC_SINC_BEST_QUALITY, 1), 0);
        device.resize(static_cast<std::size_t>(data.output_frames_gen));

        modem::Resampler converter(44100, 48000);
        std::vector<float> captured;
        for (std::size_t at = 0; at < device.size(); at += modem::CAPTURE_BLOCK_FRAMES) {
            const std::size_t n =
                std::min<std::size_t>(modem::CAPTURE_BLOCK_FRAMES, device.size() - at);
            const auto block = converter.process(std::span<const float>(device).subspan(at, n));
            captured.insert(captured.end(), block.begin(), block.end());
        }
        // Over the whole stream no sample is lost or made up beyond the filter's short delay.
        EXPECT_NEAR(static_cast<double>(captured.size()), static_cast<double>(direct_audio.size()),
                    200.0);

        const auto direct = rx_test::run_blocks(direct_audio, rx_test::SQ12_DB);
        const auto converted = rx_test::run_blocks(captured, rx_test::SQ12_DB);
        ASSERT_FALSE(direct.results.empty());
        EXPECT_EQ(listed(converted.frames()), listed(direct.frames()));
        ASSERT_EQ(converted.results.size(), direct.results.size());
        for (std::size_t i = 0; i < direct.results.size(); ++i) {
            const auto& want = direct.results[i].frame;
            const auto& got = converted.results[i].frame;
            EXPECT_EQ(got.text, want.text);
            EXPECT_NEAR(static_cast<double>(got.stream_sample),
                        static_cast<double>(want.stream_sample), 24.0)
                << want.text;
            EXPECT_NEAR(got.snr_db, want.snr_db, 1.0) << want.text;
        }
    }
}

// Our own modulator at every format the decoder searches for: 143 legacy XPSK tones, the
// transmit tone and the 16 kHz format, each with a frame in light noise.
TEST(RxRoundTrip, EveryTemplateFormat) {
    struct Format {
        int points;
        int cycles;
        const char* tone;
        int af_hz;
    };
    std::vector<Format> formats;
    for (int p = 18; p <= 160; ++p)
        formats.push_back({p, 10, "xpsk", static_cast<int>(std::lround(48000.0 / p))});
    formats.push_back({32, 24, "sin", 1500});
    formats.push_back({0, 0, "web", 1600});

    modem::BurstDecoder decoder([](const modem::ReceivedFrame&) {});
    int seq = 0;
    for (const auto& f : formats) {
        ++seq;
        const std::string text = "CQ DE JA1ABC " + std::to_string(seq);
        const auto payload = modem::pack_frame(1 + seq % 5, static_cast<std::uint32_t>(seq), text);
        const auto burst = f.points ? rx_test::burst(payload, f.points, f.cycles, f.tone)
                                    : rx_test::web_burst(payload);
        auto audio = rx_test::padded(burst, 0.4, 0.4);
        const auto noise = rx_test::white_noise(audio.size(), 0.01, static_cast<unsigned>(seq));
        for (std::size_t i = 0; i < audio.size(); ++i) audio[i] += noise[i];
        const auto frames = decoder.decode_burst(audio);
        ASSERT_EQ(frames.size(), 1u) << f.tone << " " << f.points;
        EXPECT_EQ(frames[0].text, text) << f.tone << " " << f.points;
        EXPECT_EQ(frames[0].seq, seq);
        EXPECT_EQ(frames[0].af_hz, f.af_hz) << f.tone << " " << f.points;
        EXPECT_EQ(frames[0].call, "JA1ABC");
    }
}

}  // namespace
