// The receiver on an HF path: bursts that fade, turn in phase and come back, through the whole
// gating and decoding path, and the frame repair that mends what a fade leaves behind.
#include "hf_channel.h"
#include "rx_test_signals.h"

#include "modem/rx_deep.h"
#include "modem/tbsk_demodulator.h"
#include "modem/tone_profiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int RATE = 48000;
constexpr std::size_t SYMBOL = 768;

std::string text_of(unsigned seed) {
    return "CQ DE JA1ABC TRIAL " + std::to_string(seed) + " PM95 K";
}

// Our own burst alone in noise over the channel; what the receiver made of it.
struct Heard {
    bool decoded = false;
    int af_hz = 0;   // shown with it
    int others = 0;  // any other message: invented
};

Heard over_channel(const rx_test::HfChannel& channel, double snr_db, unsigned seed) {
    const std::string text = text_of(seed);
    const auto burst = modem::modulate_profile(modem::TX_PROFILE, modem::TX_AF_HZ,
                                               modem::pack_frame(modem::TYPE_TEXT, seed, text));
    const auto audio = rx_test::hf_trial(burst, SYMBOL, channel, snr_db, 0.7, seed);
    Heard heard;
    for (const auto& f : rx_test::run_blocks(audio, rx_test::SQ12_DB).frames()) {
        if (f.text == text && f.seq == static_cast<int>(seed)) {
            heard.decoded = true;
            heard.af_hz = f.af_hz;
        } else {
            ++heard.others;
        }
    }
    return heard;
}

rx_test::HfChannel with_clock(rx_test::HfChannel channel, double ppm) {
    channel.clock_ppm = ppm;
    return channel;
}

rx_test::HfChannel mistuned(double hz, rx_test::HfNoise noise = rx_test::HfNoise::white) {
    rx_test::HfChannel channel;
    channel.offset_hz = hz;
    channel.noise = noise;
    return channel;
}

// Paths that a receiver holding one phase and amplitude for the whole burst, and listening on
// the tone's own frequency only, loses nearly every frame on: fading while a symbol is lost only
// in the deepest fades, and a sender's radio tuned a little off. The audio frequency shown is
// the burst's own.
TEST(RxHfChannel, FollowsTheChannel) {
    struct Case {
        const char* name;
        rx_test::HfChannel channel;
        double snr_db;
        std::vector<unsigned> seeds = {11u, 12u, 13u, 14u};
    };
    // Poor fading on paths where a fade takes most of the preamble, lands on a bit of the
    // frame's length or turns the phase faster than a phase reference follows: a receiver that
    // needs the symbols after a preamble to confirm it, trusts the length as it came and reads
    // every symbol against that reference lost each of these frames.
    const std::vector<unsigned> poor_seeds_10 = {2u, 9u, 24u, 39u};
    const std::vector<unsigned> poor_seeds_20 = {2u, 10u, 24u, 39u};
    const Case cases[] = {
        {"moderate fading +20 dB", rx_test::watterson_moderate(), 20.0},
        {"poor fading +20 dB", rx_test::watterson_poor(), 20.0},
        {"moderate fading +10 dB", rx_test::watterson_moderate(), 10.0},
        {"one path fading at 0.5 Hz +20 dB", {1, 0.0, 0.5}, 20.0},
        {"moderate fading, sender's clock +1000 ppm",
         with_clock(rx_test::watterson_moderate(), 1000), 20.0},
        {"tuned 50 Hz high", mistuned(50), 10.0},
        {"tuned 100 Hz low", mistuned(-100), 10.0},
        {"tuned 50 Hz low, near the limit of sensitivity", mistuned(-50, rx_test::HfNoise::band),
         -8.0},
        {"tuned 22 Hz high, midway between two looks, at the limit", mistuned(22), -10.0},
        {"poor fading +10 dB, fades on preamble, length, phase", rx_test::watterson_poor(), 10.0,
         poor_seeds_10},
        {"poor fading +20 dB, fades on preamble, length, phase", rx_test::watterson_poor(), 20.0,
         poor_seeds_20},
    };
    for (const auto& c : cases) {
        int decoded = 0;
        for (const unsigned seed : c.seeds) {
            const Heard heard = over_channel(c.channel, c.snr_db, seed);
            decoded += heard.decoded ? 1 : 0;
            EXPECT_EQ(heard.others, 0) << c.name << ", seed " << seed;
            if (heard.decoded) {
                EXPECT_NEAR(heard.af_hz, modem::TX_AF_HZ + c.channel.offset_hz, 2.0)
                    << c.name << ", seed " << seed;
            }
        }
        EXPECT_GE(decoded, 3) << c.name;
    }
}

// A burst that fades almost to nothing for a fifth of a second in the middle of its frame and
// comes back with its phase turned: a receiver that takes the fade for the burst's end loses
// the frame.
TEST(RxHfChannel, ReadsAFrameOnThroughADeepFade) {
    const std::string text = "JA1ABC DE JH2XYZ JH2XYZ PM84 K";
    const auto burst = modem::modulate_profile(modem::TX_PROFILE, modem::TX_AF_HZ,
                                               modem::pack_frame(modem::TYPE_TEXT, 77, text));
    // Through the fade the carrier's phase turns by 160 degrees, as a null between two paths
    // turns it.
    const std::size_t fade_from = 60 * SYMBOL;
    const std::size_t fade_len = 12 * SYMBOL;
    std::vector<float> faded(burst.size());
    const auto analytic = rx_test::hf_detail::analytic(burst);
    for (std::size_t i = 0; i < burst.size(); ++i) {
        double gain = 1.0, turn = 0.0;
        if (i >= fade_from) {
            const double into = std::min(1.0, static_cast<double>(i - fade_from) / fade_len);
            gain = std::max(0.02, std::abs(std::cos(std::numbers::pi * into)));
            turn = 160.0 / 180.0 * std::numbers::pi * into;
        }
        faded[i] =
            static_cast<float>((std::complex<double>(analytic[i]) * std::polar(gain, turn)).real());
    }
    auto audio = rx_test::band_noise(faded.size() + 2 * RATE, 0.01, 300.0, 2800.0, 5);
    rx_test::add_into(audio, faded, RATE / 2);
    const auto frames = rx_test::run_blocks(audio, rx_test::SQ12_DB).frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].text, text);
    EXPECT_EQ(frames[0].seq, 77);
}

// Demodulated bits of a frame as a receiver would hand them over: every symbol sure, save the
// ones a fade left weak, with the damage a fade does.
struct Received {
    std::vector<int> signs;  // the reference symbol first
    std::vector<std::size_t> weak;
};

Received sent(const std::vector<std::uint8_t>& frame) {
    Received r;
    int sign = +1;
    r.signs.push_back(sign);
    for (const std::uint8_t byte : frame) {
        for (int bit = 7; bit >= 0; --bit) {
            if (((byte >> bit) & 1u) == 0) sign = -sign;
            r.signs.push_back(sign);
        }
    }
    return r;
}

modem::Demodulation demodulated(const Received& r) {
    modem::Demodulation d;
    for (std::size_t j = 0; j < r.signs.size(); ++j) {
        const bool weak = std::find(r.weak.begin(), r.weak.end(), j) != r.weak.end();
        d.soft_symbols.push_back(static_cast<float>(r.signs[j]) * (weak ? 0.4f : 12.0f));
    }
    const std::size_t bits = r.signs.size() - 1;
    d.bytes.assign(bits / 8, 0);
    for (std::size_t i = 0; i < bits; ++i) {
        const float a = d.soft_symbols[i], b = d.soft_symbols[i + 1];
        d.soft_bits.push_back(std::copysign(std::min(std::abs(a), std::abs(b)), a * b));
        if (a * b > 0) d.bytes[i / 8] |= static_cast<std::uint8_t>(0x80u >> (i % 8));
    }
    return d;
}

TEST(FrameRepair, MendsWhatFadesLeave) {
    const auto frame = modem::pack_frame(modem::TYPE_TEXT, 31, "RR JH2XYZ DE JA1ABC TU 73");
    struct Case {
        const char* name;
        std::vector<std::size_t> wrong;   // symbols that came out inverted
        std::vector<std::size_t> turned;  // every symbol from each of these on inverted
        std::vector<std::size_t> weak;
        bool mended;
    };
    const Case cases[] = {
        {"phase turned over in a fade", {}, {150}, {149, 150}, true},
        {"phase turned over twice", {}, {120, 240}, {119, 120, 239, 240}, true},
        {"turned over in the magic", {}, {9}, {8, 9}, true},
        {"four faded symbols wrong", {60, 131, 200, 251}, {}, {60, 131, 200, 251}, true},
        // The length's lowest bit of its high byte wrong: 256 bytes more than came.
        {"turned over in the length, asking for more than came", {}, {72}, {71, 72}, true},
        {"six faded symbols wrong",
         {60, 97, 131, 200, 222, 251},
         {},
         {60, 97, 131, 200, 222, 251},
         false},
    };
    for (const auto& c : cases) {
        Received r = sent(frame);
        for (const std::size_t j : c.wrong) r.signs[j] = -r.signs[j];
        for (const std::size_t from : c.turned)
            for (std::size_t j = from; j < r.signs.size(); ++j) r.signs[j] = -r.signs[j];
        r.weak = c.weak;
        const auto repaired = modem::repair_frame(demodulated(r));
        if (c.mended) {
            ASSERT_TRUE(repaired.has_value()) << c.name;
            EXPECT_EQ(repaired->text, "RR JH2XYZ DE JA1ABC TU 73") << c.name;
            EXPECT_EQ(repaired->seq, 31) << c.name;
        } else {
            EXPECT_FALSE(repaired.has_value()) << c.name;
        }
    }
}

}  // namespace
