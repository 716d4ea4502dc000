// TBSK tones, modulator and demodulator: the waveform against bursts recorded from the reference
// sender, and our receiver on those bursts, on its own bursts and in seeded noise.
#include "modem/frame.h"
#include "modem/tbsk_phy.h"
#include "modem/wav.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

const std::filesystem::path VECTORS = MORIVANE_SOURCE_DIR "/../shared/tbsk/vectors";

Bytes from_hex(const std::string& hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

Bytes random_bytes(std::size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes out(count);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng() & 0xFF);
    return out;
}

// One burst of the manifest with the audio of its file.
struct VectorBurst {
    std::string file;
    std::string format;  // "sin", "xpsk" or "web"
    int points = 0;
    int cycles = 0;
    float amplitude = 0.0f;
    std::size_t start = 0;   // first preamble sample at 48 kHz
    std::size_t length = 0;  // at 48 kHz
    Bytes payload;
    double snr_db = 99.0;    // S/N in 2500 Hz, noisy files only
    double noise_rms = 0.0;  // a noise floor added to an otherwise clean file
    std::shared_ptr<const std::vector<float>> audio;
};

std::vector<VectorBurst> load_vectors() {
    std::vector<VectorBurst> out;
    std::ifstream in(VECTORS / "manifest.json");
    const auto manifest = nlohmann::json::parse(in);
    for (const auto& file : manifest.at("files")) {
        const std::string name = file.at("file");
        const auto wav = modem::read_wav(VECTORS / name);
        auto audio = std::make_shared<const std::vector<float>>(wav.mono());
        for (const auto& burst : file.at("bursts")) {
            VectorBurst b;
            b.file = name;
            b.format = burst.at("format");
            b.points = burst.at("points");
            b.cycles = burst.at("cycles");
            b.amplitude = burst.at("amplitude");
            b.start = burst.at("start_sample");
            b.length = burst.at("length_samples");
            b.payload = from_hex(burst.at("payload_hex"));
            if (file.contains("noise")) {
                const auto& noise = file.at("noise");
                if (noise.contains("snr2500_db")) b.snr_db = noise.at("snr2500_db");
                if (noise.contains("rms")) b.noise_rms = noise.at("rms");
            }
            b.audio = audio;
            out.push_back(std::move(b));
        }
    }
    return out;
}

class VectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(VECTORS / "manifest.json"))
            GTEST_SKIP() << "TBSK vectors not found at " << VECTORS
                         << " (the shared folder belongs beside the repository)";
        static const auto loaded = load_vectors();
        bursts = &loaded;
    }
    const std::vector<VectorBurst>* bursts = nullptr;
};

bool starts_with(const Bytes& bytes, const Bytes& prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// The web format is a 16 kHz burst in 48 kHz audio: every third sample, at the phase that fits.
std::optional<modem::Demodulation> demodulate_web(std::span<const float> audio,
                                                  const Bytes& expected) {
    modem::TbskPhy phy(16000, 10, 10, 0.5f, "xpsk");
    std::optional<modem::Demodulation> last;
    for (std::size_t phase = 0; phase < 3; ++phase) {
        std::vector<float> decimated;
        for (std::size_t i = phase; i < audio.size(); i += 3) decimated.push_back(audio[i]);
        last = phy.demodulate(decimated);
        if (last && starts_with(last->bytes, expected)) return last;
    }
    return last;
}

TEST(TbskTone, SineAndXpskMatchTheirDefinitions) {
    const auto sine = modem::TbskTone::createSin(32, 24);
    ASSERT_EQ(sine.samples().size(), 768u);
    const double first[] = {0.098017, 0.290285, 0.471397, 0.634393};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(sine.samples()[i], first[i], 1e-6);
    double squares = 0.0;
    for (float v : sine.samples()) squares += double(v) * v;
    EXPECT_NEAR(squares, 384.0, 1e-3);

    const auto xpsk = modem::TbskTone::createXPskSin(10, 10);
    ASSERT_EQ(xpsk.samples().size(), 100u);
    const double start[] = {0.987688,  0.0,       -0.987688, -0.951057, -0.891007,
                            -0.587785, -0.707107, 0.587785,  0.891007,  -0.309017};
    for (int i = 0; i < 10; ++i) EXPECT_NEAR(xpsk.samples()[i], start[i], 1e-6) << i;
    double sum = 0.0;
    squares = 0.0;
    for (float v : xpsk.samples()) {
        sum += v;
        squares += double(v) * v;
    }
    EXPECT_NEAR(squares, 45.995265, 1e-4);
    EXPECT_NEAR(sum, 0.034871, 1e-5);

    const auto half = xpsk.mul(0.5);
    for (std::size_t i = 0; i < 100; ++i)
        EXPECT_FLOAT_EQ(half.samples()[i], 0.5f * xpsk.samples()[i]);
}

TEST(TbskModulator, BurstLengthsAndLayout) {
    struct Case {
        int points, cycles;
        const char* tone;
        std::size_t empty, one, frame17;
    };
    const Case cases[] = {
        {32, 24, "sin", 12326, 18470, 116774},
        {10, 10, "xpsk", 1605, 2405, 15205},
        {18, 10, "xpsk", 2889, 4329, 27369},
        {160, 10, "xpsk", 25680, 38480, 243280},
    };
    for (const auto& c : cases) {
        const modem::TbskPhy phy(48000, c.points, c.cycles, 0.5f, c.tone);
        EXPECT_EQ(phy.modulate({}).size(), c.empty) << c.points;
        EXPECT_EQ(phy.modulate(Bytes{0x41}).size(), c.one) << c.points;
        EXPECT_EQ(phy.modulate(modem::pack_frame(1, 0, "abc")).size(), c.frame17) << c.points;
    }
    // Every burst of a tone begins with the empty-payload burst's preamble and reference.
    const modem::TbskPhy phy(48000, 32, 24, 0.5f, "sin");
    const auto empty = phy.modulate({});
    const auto burst = phy.modulate(random_bytes(5, 1));
    ASSERT_FALSE(empty.empty());
    EXPECT_TRUE(std::equal(empty.begin(), empty.begin() + 15 * 768, burst.begin()));
    // 0xA5 after the + reference: + - - + - - + + ; the stop symbol is the tone at half
    // amplitude with every other sample negated, then 38 zeros.
    const auto a5 = phy.modulate(Bytes{0xA5});
    const auto& tone = phy.tone();
    const int signs[] = {+1, -1, -1, +1, -1, -1, +1, +1};
    for (int s = 0; s < 8; ++s) EXPECT_FLOAT_EQ(a5[(15 + s) * 768 + 5], signs[s] * tone[5]) << s;
    EXPECT_FLOAT_EQ(a5[23 * 768 + 0], 0.5f * tone[0]);
    EXPECT_FLOAT_EQ(a5[23 * 768 + 1], -0.5f * tone[1]);
    EXPECT_TRUE(std::all_of(a5.end() - 38, a5.end(), [](float v) { return v == 0.0f; }));
}

TEST(TbskPhy, SampleRateOnlyChangesTheNominalRate) {
    const modem::TbskPhy web(16000, 10, 10), full(48000, 10, 10);
    EXPECT_EQ(web.tone(), full.tone());
    EXPECT_DOUBLE_EQ(web.nominal_bps(), 160.0);
    EXPECT_DOUBLE_EQ(full.nominal_bps(), 480.0);
    EXPECT_DOUBLE_EQ(modem::TbskPhy(48000, 32, 24, 0.5f, "sin").nominal_bps(), 62.5);
    EXPECT_EQ(full.symbol_samples(), 100);
}

TEST_F(VectorTest, ModulatorReproducesEveryRecordedBurst) {
    int compared = 0;
    for (const auto& b : *bursts) {
        if (b.file.rfind("a_", 0) != 0 && b.file.rfind("b_", 0) != 0) continue;
        const modem::TbskPhy phy(48000, b.points, b.cycles, b.amplitude, b.format);
        const auto ours = phy.modulate(b.payload);
        ASSERT_EQ(ours.size(), b.length) << b.file;
        ASSERT_LE(b.start + b.length, b.audio->size()) << b.file;
        double worst = 0.0, squares = 0.0;
        for (std::size_t i = 0; i < ours.size(); ++i) {
            // The file holds round(x * 32767); the reader gives value / 32768.
            const double recorded = double((*b.audio)[b.start + i]) * 32768.0;
            const double difference = double(ours[i]) * 32767.0 - recorded;
            worst = std::max(worst, std::abs(difference));
            squares += difference * difference;
        }
        if (b.noise_rms == 0.0) {
            EXPECT_LE(worst, 0.5 + 1e-3) << b.file << " differs by " << worst << " LSB";
        } else {
            // The low-level file carries a stated noise floor: what differs is that noise.
            const double rms = std::sqrt(squares / double(ours.size())) / 32767.0;
            EXPECT_NEAR(rms, b.noise_rms, 0.1 * b.noise_rms) << b.file;
            EXPECT_LE(worst / 32767.0, 7.0 * b.noise_rms) << b.file;
        }
        ++compared;
    }
    EXPECT_EQ(compared, 33);  // 13 bursts in the a_ files, 20 in the b_ files
}

TEST_F(VectorTest, DemodulatesEveryRecordedBurst) {
    // Clean bursts decode exactly, with the burst found at its first sample; noisy ones down to
    // -6 dB S/N in 2500 Hz in white and in band noise (the reference receiver needs +10 and
    // 0 dB) decode to the frame. The receiver is handed the audio from one symbol before the
    // burst, as the decoder does.
    int checked = 0;
    for (const auto& b : *bursts) {
        const bool web = b.format == "web";
        const std::size_t symbol = static_cast<std::size_t>(b.points * b.cycles) * (web ? 3 : 1);
        const std::size_t from = b.start - std::min(b.start, symbol);
        const auto audio = std::span<const float>(*b.audio).subspan(from);
        std::optional<modem::Demodulation> got;
        if (web) {
            got = demodulate_web(audio, b.payload);
        } else {
            const modem::TbskPhy phy(48000, b.points, b.cycles, 0.5f, b.format);
            got = phy.demodulate(audio);
        }
        const bool clean = b.snr_db > 90.0;
        if (!clean && b.snr_db < -6.0) continue;  // near the limit: a matter of luck
        ++checked;
        ASSERT_TRUE(got.has_value()) << b.file << " at " << b.start;
        EXPECT_TRUE(starts_with(got->bytes, b.payload)) << b.file << " at " << b.start;
        EXPECT_EQ(got->soft_bits.size(), got->bytes.size() * 8) << b.file;
        if (clean && !web && b.file != "d_long_mixed.wav") {
            // The stop symbol ends a clean burst: nothing after the payload.
            EXPECT_EQ(got->bytes, b.payload) << b.file;
            EXPECT_EQ(got->start_sample, b.start - from) << b.file;
            EXPECT_GT(got->quality, 0.99f) << b.file;
        }
        if (!web) {
            EXPECT_NEAR(double(got->start_sample), double(b.start - from), 4.0) << b.file;
        }
    }
    EXPECT_EQ(checked, 63 - 4);  // all but the four noisy bursts below -6 dB
}

TEST_F(VectorTest, BackToBackBurstsComeOutOneByOne) {
    std::vector<const VectorBurst*> three;
    for (const auto& b : *bursts)
        if (b.file == "a_sin32x24_back_to_back.wav") three.push_back(&b);
    ASSERT_EQ(three.size(), 3u);
    const modem::TbskPhy phy(48000, 32, 24, 0.5f, "sin");
    std::span<const float> audio(*three[0]->audio);
    std::size_t offset = 0;
    for (const auto* b : three) {
        const auto got = phy.demodulate(audio.subspan(offset));
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->bytes, b->payload);
        EXPECT_EQ(offset + got->start_sample, b->start);
        offset += got->end_sample;
    }
    EXPECT_FALSE(phy.demodulate(audio.subspan(offset)).has_value());
}

struct ToneCase {
    int points, cycles;
    const char* tone;
};

std::vector<ToneCase> template_tones() {
    std::vector<ToneCase> out;
    for (int points = 18; points <= 160; ++points) {
        out.push_back({points, 10, "xpsk"});
        out.push_back({points, 10, "sin"});
    }
    out.push_back({32, 24, "sin"});
    out.push_back({32, 24, "xpsk"});
    out.push_back({10, 10, "xpsk"});
    out.push_back({10, 10, "sin"});
    return out;
}

// A burst between stretches of silence, as a capture might hold it.
std::vector<float> in_silence(const std::vector<float>& burst, std::size_t before,
                              std::size_t after) {
    std::vector<float> out(before, 0.0f);
    out.insert(out.end(), burst.begin(), burst.end());
    out.resize(out.size() + after, 0.0f);
    return out;
}

TEST(TbskDemodulator, RoundTripsEveryTemplateTone) {
    for (const auto& c : template_tones()) {
        const modem::TbskPhy phy(48000, c.points, c.cycles, 0.5f, c.tone);
        const auto payload = random_bytes(12, static_cast<unsigned>(c.points));
        const std::size_t n = static_cast<std::size_t>(c.points * c.cycles);
        const auto audio = in_silence(phy.modulate(payload), 3 * n / 2, 2 * n);
        const auto got = phy.demodulate(audio);
        ASSERT_TRUE(got.has_value()) << c.tone << c.points << "x" << c.cycles;
        EXPECT_EQ(got->bytes, payload) << c.tone << c.points << "x" << c.cycles;
        EXPECT_EQ(got->start_sample, 3 * n / 2) << c.tone << c.points;
        EXPECT_EQ(phy.demodulate_bytes(audio), payload);
        for (std::size_t i = 0; i < got->soft_bits.size(); ++i) {
            const bool one = (payload[i / 8] >> (7 - i % 8)) & 1;
            EXPECT_GT(one ? got->soft_bits[i] : -got->soft_bits[i], 10.0f) << i;
        }
    }
}

TEST(TbskDemodulator, EdgesOfTheInput) {
    const modem::TbskPhy phy(48000, 32, 24, 0.5f, "sin");
    // An empty payload: found, and nothing in it.
    const auto empty = phy.demodulate(in_silence(phy.modulate({}), 500, 0));
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->bytes.empty());
    EXPECT_EQ(empty->start_sample, 500u);
    // Input that ends inside the burst: the whole bytes before the cut.
    const auto payload = random_bytes(10, 3);
    auto cut = phy.modulate(payload);
    cut.resize((15 + 8 * 6) * 768 + 300);
    const auto partial = phy.demodulate(cut);
    ASSERT_TRUE(partial.has_value());
    EXPECT_EQ(partial->bytes, Bytes(payload.begin(), payload.begin() + 6));
    // No preamble: nothing at all, too little, silence, a steady carrier.
    EXPECT_FALSE(phy.demodulate({}).has_value());
    EXPECT_FALSE(phy.demodulate(std::vector<float>(14 * 768, 0.3f)).has_value());
    EXPECT_FALSE(phy.demodulate(std::vector<float>(200000, 0.0f)).has_value());
    std::vector<float> carrier(200000);
    for (std::size_t i = 0; i < carrier.size(); ++i)
        carrier[i] = 0.5f * std::sin(2.0 * std::numbers::pi * 1500.0 * double(i) / 48000.0);
    EXPECT_FALSE(phy.demodulate(carrier).has_value());
}

// Gaussian noise, white over the whole band or confined to 300 ... 2800 Hz, scaled so that
// a burst of amplitude 0.5 has the given S/N in 2500 Hz.
std::vector<float> with_noise(const std::vector<float>& clean, double snr_db, bool band,
                              unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss;
    const double signal_power = 0.125;
    const double in_band = signal_power / std::pow(10.0, snr_db / 10.0);
    std::vector<double> noise(clean.size());
    for (auto& v : noise) v = gauss(rng);
    if (band) {
        // Brick-wall band limit by DFT (naive in size, but seeded and exact).
        const std::size_t n = noise.size();
        modem::RealFft fft(n);
        for (std::size_t i = 0; i < n; ++i) fft.real()[i] = static_cast<float>(noise[i]);
        fft.forward();
        auto bins = fft.spectrum();
        for (std::size_t k = 0; k < bins.size(); ++k) {
            const double hz = double(k) * 48000.0 / double(n);
            if (hz < 300.0 || hz > 2800.0) bins[k] = 0.0f;
        }
        fft.inverse();
        double power = 0.0;
        for (std::size_t i = 0; i < n; ++i) power += double(fft.real()[i]) * fft.real()[i];
        power /= double(n);
        for (std::size_t i = 0; i < n; ++i)
            noise[i] = fft.real()[i] / std::sqrt(power) * std::sqrt(in_band);
    } else {
        const double total = in_band * 24000.0 / 2500.0;
        for (auto& v : noise) v *= std::sqrt(total);
    }
    std::vector<float> out(clean.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(clean[i] + noise[i]);
    return out;
}

TEST(TbskDemodulator, FramesThroughNoiseAndOffsets) {
    // 44-byte frames at -5 dB S/N in 2500 Hz (the reference receiver needs +10 dB in white noise)
    // with the sender's clock 300 ppm fast or slow or its carrier 4 Hz off.
    const modem::TbskPhy phy(48000, 32, 24, 0.5f, "sin");
    const auto& tone = phy.tone();
    struct Case {
        const char* name;
        bool band;
        double ppm;
        double offset_hz;
    };
    const Case cases[] = {
        {"white", false, 0.0, 0.0},
        {"band", true, 0.0, 0.0},
        {"clock +300 ppm", false, 300.0, 0.0},
        {"clock -300 ppm", true, -300.0, 0.0},
        {"carrier +4 Hz", false, 0.0, 4.0},
        {"carrier -4 Hz", true, 0.0, -4.0},
    };
    unsigned seed = 100;
    for (const auto& c : cases) {
        int decoded = 0;
        for (int trial = 0; trial < 5; ++trial, ++seed) {
            const auto frame = modem::pack_frame(1, seed, std::string(30, char('a' + trial)));
            const auto burst = phy.modulate(frame);
            // The sender's symbols, played with its own clock and carrier; the stop symbol is
            // left out, as a transmitter's filter removes it.
            const std::size_t symbols = 15 + frame.size() * 8;
            std::vector<float> sent(
                static_cast<std::size_t>(double(symbols * 768) / (1.0 + c.ppm * 1e-6)));
            for (std::size_t i = 0; i < sent.size(); ++i) {
                const double t = double(i) * (1.0 + c.ppm * 1e-6);  // in the sender's samples
                const auto symbol = std::min(symbols - 1, static_cast<std::size_t>(t / 768.0));
                const float sign = burst[symbol * 768 + 1] / tone[1];
                const double phase = 2.0 * std::numbers::pi * (std::fmod(t, 32.0) + 0.5) / 32.0 +
                                     2.0 * std::numbers::pi * c.offset_hz * t / 48000.0;
                sent[i] = sign * 0.5f * static_cast<float>(std::sin(phase));
            }
            const auto audio = with_noise(in_silence(sent, 768, 24000), -5.0, c.band, seed);
            const auto got = phy.demodulate(audio);
            const auto parsed = got ? modem::unpack_frame(got->bytes) : std::nullopt;
            if (parsed && parsed->seq == int(seed & 0xFFFF)) ++decoded;
        }
        EXPECT_EQ(decoded, 5) << c.name;
    }
}

TEST(TbskDemodulator, SoftValuesMarkTheDoubtfulBits) {
    // Near the limit some bits come out wrong; they must be among the fifth least reliable.
    const modem::TbskPhy phy(48000, 32, 24, 0.5f, "sin");
    int wrong_total = 0, found = 0;
    for (unsigned seed = 1; seed <= 6; ++seed) {
        const auto payload = random_bytes(60, seed);
        const auto audio =
            with_noise(in_silence(phy.modulate(payload), 768, 4000), -10.0, false, seed + 1000);
        const auto got = phy.demodulate(audio);
        if (!got) continue;  // a preamble lost at this level is possible; counted below
        ++found;
        ASSERT_GE(got->bytes.size(), payload.size());
        std::vector<float> magnitudes;
        for (std::size_t i = 0; i < payload.size() * 8; ++i)
            magnitudes.push_back(std::abs(got->soft_bits[i]));
        std::vector<float> sorted = magnitudes;
        std::sort(sorted.begin(), sorted.end());
        const float low_fifth = sorted[sorted.size() / 5];
        for (std::size_t i = 0; i < payload.size() * 8; ++i) {
            const bool sent = (payload[i / 8] >> (7 - i % 8)) & 1;
            const bool heard = got->soft_bits[i] > 0.0f;
            EXPECT_EQ(heard, bool((got->bytes[i / 8] >> (7 - i % 8)) & 1));
            if (sent != heard) {
                ++wrong_total;
                EXPECT_LE(magnitudes[i], low_fifth) << "seed " << seed << " bit " << i;
            }
        }
    }
    EXPECT_GE(found, 5);
    EXPECT_GT(wrong_total, 0);  // the test is only worth something when errors occur
}

}  // namespace
