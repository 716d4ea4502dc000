// The transmit profile and the 99 % occupied-bandwidth check.
#include "modem/frame.h"
#include "modem/rx_decoder.h"
#include "modem/tbsk_phy.h"
#include "modem/tone_profiles.h"

#include "rx_test_signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Samples a sine at a fixed 48000 Hz rate, whatever rate the caller has in mind; for example, 1500
// Hz gives 32 samples per cycle, and 48000 samples make one second.
std::vector<float> sine(std::size_t count, double hz, double amplitude = 0.5) {
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<float>(amplitude *
                                    std::sin(2.0 * std::numbers::pi * hz * double(i) / 48000.0));
    return out;
}

// Every kind of input falls back to the single profile: a known name, another name, an empty
// string, an empty optional, no argument and even an integer.
TEST(ToneProfile, AnyStoredValueBecomesTheOneProfile) {
    EXPECT_EQ(modem::normalize_profile(std::string("narrow_100")), "narrow_100");
    EXPECT_EQ(modem::normalize_profile(std::string("wide_500")), "narrow_100");
    EXPECT_EQ(modem::normalize_profile(std::string()), "narrow_100");
    EXPECT_EQ(modem::normalize_profile(std::optional<std::string>()), "narrow_100");
    EXPECT_EQ(modem::normalize_profile(), "narrow_100");
    EXPECT_EQ(modem::normalize_profile(42), "narrow_100");
}

// Both the profile name and the audio frequency are ignored. The shaped default matches a TbskPhy
// built with TX_TAPER, and TxWaveform::unshaped matches the plain TbskPhy.
TEST(ToneProfile, ModulatesTheTransmitToneWhateverTheArguments) {
    const auto frame = modem::pack_frame(2, 7, "CQ CQ DE JA1ABC K");
    // These are the same construction arguments the next test uses for its tone block, so the two
    // sets of results stay comparable.
    const auto shaped = modem::TbskPhy(48000, 32, 24, 0.5f, "sin", modem::TX_TAPER).modulate(frame);
    const auto exact = modem::TbskPhy(48000, 32, 24, 0.5f, "sin").modulate(frame);
    EXPECT_NE(shaped, exact);
    EXPECT_EQ(modem::modulate_profile("narrow_100", 1500, frame), shaped);
    EXPECT_EQ(modem::modulate_profile("wide_500", 2000, frame), shaped);
    EXPECT_EQ(modem::modulate_profile("narrow_100", 1500, frame, modem::TxWaveform::shaped),
              shaped);
    EXPECT_EQ(modem::modulate_profile("wide_500", 2000, frame, modem::TxWaveform::unshaped), exact);
    // Even an empty payload yields audio, so a frame is never silent.
    EXPECT_FALSE(modem::modulate_profile(modem::TX_PROFILE, modem::TX_AF_HZ, {}).empty());
}

// Every length a transmission can have, shaped and with the format's hard reversals: the
// occupied bandwidth, the energy the shaping costs, how each symbol still correlates with the
// format's tone block (what any receiver of the format decides on), and the way back through
// our own receiver. The last row reverses the polarity at every bit, the most the shaping has
// to do.
TEST(ShapedWaveform, NarrowValidAndDecodedAtEveryLength) {
    struct Case {
        const char* name;
        std::string text;
    };
    std::string words;
    while (words.size() < 512) words += "JA1ABC DE JH2XYZ UR -05dB TNX QSO 73 ";
    const Case cases[] = {
        {"1 byte", "K"},
        {"24 bytes", words.substr(0, 24)},
        {"100 bytes", words.substr(0, 100)},
        {"512 bytes", words.substr(0, 512)},
        {"512 NUL bytes", std::string(512, '\0')},
    };
    // The reference symbol, scaled by 0.5. Its sum of squares, tone_energy, is the correlation
    // that a perfect unshaped symbol reaches with it.
    const auto block = modem::TbskTone::createSin(32, 24).mul(0.5);
    const auto& tone = block.samples();
    const std::size_t n = tone.size();
    double tone_energy = 0.0;
    for (float v : tone) tone_energy += double(v) * v;
    // The callback discards frames because the test checks what decode_burst returns instead.
    modem::BurstDecoder decoder([](const modem::ReceivedFrame&) {});
    for (const auto& c : cases) {
        const auto frame = modem::pack_frame(1, 321, c.text);
        const auto exact = modem::modulate_profile(modem::TX_PROFILE, modem::TX_AF_HZ, frame,
                                                   modem::TxWaveform::unshaped);
        const auto shaped = modem::modulate_profile(modem::TX_PROFILE, modem::TX_AF_HZ, frame,
                                                    modem::TxWaveform::shaped);
        // Shaping keeps the length unchanged, so symbol k occupies samples k*n to k*n+n-1 in both
        // bursts, and the loop below can index both the same way.
        ASSERT_EQ(shaped.size(), exact.size()) << c.name;
        EXPECT_GT(modem::audio_occupied_bandwidth(exact).width_hz, 1200.0) << c.name;
        EXPECT_LE(modem::audio_occupied_bandwidth(shaped).width_hz, 500.0) << c.name;

        // Preamble, reference and data: the symbols of the tone block.
        const std::size_t symbols = 15 + 8 * frame.size();
        double exact_energy = 0.0, shaped_energy = 0.0;
        double weakest = 1.0;
        for (std::size_t k = 0; k < symbols; ++k) {
            double sent = 0.0, heard = 0.0;
            for (std::size_t m = 0; m < n; ++m) {
                sent += double(exact[k * n + m]) * tone[m];
                heard += double(shaped[k * n + m]) * tone[m];
                exact_energy += double(exact[k * n + m]) * exact[k * n + m];
                shaped_energy += double(shaped[k * n + m]) * shaped[k * n + m];
            }
            // An unshaped symbol is plus or minus the tone itself, so the magnitude of its
            // correlation must equal tone_energy to within 0.1 %.
            ASSERT_NEAR(std::abs(sent), tone_energy, 1e-3 * tone_energy) << c.name << " " << k;
            // Shaping may weaken a symbol but must never flip the sign that a receiver decides on.
            ASSERT_EQ(heard > 0.0, sent > 0.0) << c.name << " symbol " << k;
            // The two correlations share a sign here, so the ratio is positive. A result of at
            // least 0.9 means no symbol loses more than a tenth of its correlation.
            weakest = std::min(weakest, heard / sent);
        }
        EXPECT_GE(weakest, 0.9) << c.name;
        // A limit of 0.3 dB means the shaped burst keeps at least about 93 % of the unshaped
        // energy (10^-0.03 ≈ 0.933).
        EXPECT_LE(10.0 * std::log10(exact_energy / shaped_energy), 0.3) << c.name;

        for (const auto* burst : {&exact, &shaped}) {
            // Each burst is padded by rx_test::padded before decoding, and exactly one frame must
            // come back, carrying the text, the sequence number and a clean SNR.
            const auto frames = decoder.decode_burst(rx_test::padded(*burst, 0.2, 0.5));
            ASSERT_EQ(frames.size(), 1u) << c.name << (burst == &exact ? " unshaped" : " shaped");
            EXPECT_EQ(frames[0].text, c.text) << c.name;
            EXPECT_EQ(frames[0].seq, 321) << c.name;
            EXPECT_GE(frames[0].snr_db, 30.0) << c.name;
        }
    }
}

TEST(OccupiedBandwidth, SteadySineIsNarrow) {
    // One second of a 1500 Hz tone, with both band edges expected within 6 Hz of the tone.
    const auto obw = modem::audio_occupied_bandwidth(sine(48000, 1500.0));
    EXPECT_NEAR(obw.low_hz, 1500.0, 6.0);
    EXPECT_NEAR(obw.high_hz, 1500.0, 6.0);
    EXPECT_LT(obw.width_hz, 10.0);
    // The width must be exactly high minus low, with no rounding of its own.
    EXPECT_DOUBLE_EQ(obw.width_hz, obw.high_hz - obw.low_hz);
}

TEST(OccupiedBandwidth, ShortSignalIsMeasuredUnderTheFullWindow) {
    // 1000 samples sit at the window's rising edge: the measurement spreads over kilohertz.
    const auto obw = modem::audio_occupied_bandwidth(sine(1000, 1500.0));
    EXPECT_GT(obw.width_hz, 2000.0);
    // A burst this short would therefore fail the transmit check against AF_OBW_TARGET_HZ.
    EXPECT_GT(obw.width_hz, modem::AF_OBW_TARGET_HZ);
}

TEST(OccupiedBandwidth, WhiteNoiseFillsTheBand) {
    std::mt19937 rng(5);
    std::normal_distribution<float> gauss(0.0f, 0.1f);
    // Five blocks of 16384 samples each. For a flat spectrum, half a percent of 24000 Hz is 120 Hz
    // at each end, which gives 120 Hz and 23880 Hz.
    std::vector<float> noise(5 * 16384);
    for (auto& v : noise) v = gauss(rng);
    // The lowest and highest half percent of a flat 0 ... 24 kHz spectrum.
    const auto obw = modem::audio_occupied_bandwidth(noise);
    EXPECT_NEAR(obw.low_hz, 120.0, 15.0);
    EXPECT_NEAR(obw.high_hz, 23880.0, 15.0);
}

TEST(OccupiedBandwidth, SilenceIsNoSignal) {
    // Every one of these inputs must throw "No audio signal": no samples at all, exact zeros, a
    // constant of 9e-7, and a sine whose amplitude is 9e-7.
    const std::vector<std::vector<float>> silent = {
        {},
        std::vector<float>(48000, 0.0f),
        std::vector<float>(48000, 0.0000009f),
        sine(48000, 1000.0, 0.0000009),
    };
    for (const auto& s : silent) {
        try {
            modem::audio_occupied_bandwidth(s);
            // This line is reached only when the call did not throw.
            ADD_FAILURE() << "measured " << s.size() << " silent samples";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "No audio signal");
        }
    }
}

TEST(OccupiedBandwidth, OnlyWholeBlocksCount) {
    const std::size_t n = 16384;
    // 1000 Hz in the first block, 2500 Hz after it: the second block (from n/2) holds both.
    auto audio = sine(n, 1000.0);
    const auto high = sine(n, 2500.0);
    audio.insert(audio.end(), high.begin(), high.end());
    const auto first_block = modem::audio_occupied_bandwidth(std::span(audio).first(n));
    // One sample short of n + n/2 leaves the block that starts at n/2 incomplete, so only the
    // first block is measured and the result equals first_block.
    EXPECT_EQ(modem::audio_occupied_bandwidth(std::span(audio).first(n + n / 2 - 1)), first_block);
    // At n + n/2 samples the block from n/2 to n + n/2 is complete, and it brings in the 2500 Hz
    // tone.
    const auto two_blocks = modem::audio_occupied_bandwidth(std::span(audio).first(n + n / 2));
    EXPECT_NEAR(two_blocks.high_hz, 2500.0, 30.0);  // the switch of tones splatters a little
    EXPECT_NEAR(first_block.high_hz, 1000.0, 10.0);
}

TEST(OccupiedBandwidth, TransmitBurstsPassTheirOwnCheck) {
    // The loop covers an empty text, a medium text and the longest text tested, all made of 'K'.
    for (std::size_t text : {0u, 24u, 512u}) {
        const auto frame = modem::pack_frame(1, 1, std::string(text, 'K'));
        const auto obw = modem::audio_occupied_bandwidth(
            modem::modulate_profile(modem::TX_PROFILE, modem::TX_AF_HZ, frame));
        EXPECT_LE(obw.width_hz, modem::AF_OBW_TARGET_HZ) << text;
        // The measured band must straddle 1500 Hz, not merely be narrow somewhere else.
        EXPECT_LT(obw.low_hz, 1500.0);
        EXPECT_GT(obw.high_hz, 1500.0);
    }
}

// Audio that arrives in pieces of any size is measured exactly as when it comes whole: the
// same blocks, the same sums.
TEST(OccupiedBandwidth, MeasuredInPiecesAsWhole) {
    const auto frame = modem::pack_frame(1, 1, "CQ DE JA1ABC K");
    const auto burst = modem::modulate_profile(modem::TX_PROFILE, modem::TX_AF_HZ, frame);
    std::mt19937 rng(12);
    // The lengths tested are shorter than one 16384-sample block, exactly one block, and the whole
    // burst.
    for (const std::size_t length : {std::size_t{5000}, std::size_t{16384}, burst.size()}) {
        const auto audio = std::span(burst).first(length);
        modem::BandwidthMeter meter(48000.0);
        for (std::size_t at = 0; at < audio.size();) {
            // Piece sizes are random from 1 to 20000 samples, trimmed so that the last piece ends
            // exactly at the audio's end.
            const std::size_t piece = std::min<std::size_t>(audio.size() - at, 1 + rng() % 20000);
            meter.add(audio.subspan(at, piece));
            at += piece;
        }
        EXPECT_EQ(meter.result(), modem::audio_occupied_bandwidth(audio)) << length;
    }
    // A meter that has been given no audio throws, just as a silent input does.
    EXPECT_THROW(modem::BandwidthMeter(48000.0).result(), std::runtime_error);
}

}  // namespace
