// The receiver must never invent a message: noise, silence, overdrive, DC and a sweep go
// through the whole gating and decoding path at the default squelch and give nothing.
#include "rx_test_signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int RATE = 48000;

std::vector<float> clipped_noise() {
    auto audio = rx_test::white_noise(40 * RATE, 1.5, 31);
    for (auto& s : audio) s = std::clamp(s, -1.0f, 1.0f);
    return audio;
}

std::vector<float> sweep() {
    // 100 Hz to 6 kHz over 40 s, then back down.
    std::vector<float> audio(40 * RATE);
    double phase = 0.0;
    for (std::size_t i = 0; i < audio.size(); ++i) {
        const double t = static_cast<double>(i) / RATE;
        const double hz = 100.0 + (6000.0 - 100.0) * (t < 20.0 ? t / 20.0 : (40.0 - t) / 20.0);
        phase += 2.0 * std::numbers::pi * hz / RATE;
        audio[i] = static_cast<float>(0.5 * std::sin(phase));
    }
    return audio;
}

TEST(RxFalseMessages, NoneFromAnythingButABurst) {
    struct Case {
        const char* name;
        std::vector<float> audio;
        bool opens_squelch;
    };
    const Case cases[] = {
        {"white noise", rx_test::white_noise(60 * RATE, 0.1, 21), true},
        {"band-limited noise", rx_test::band_noise(60 * RATE, 0.1, 300.0, 2800.0, 22), true},
        {"silence", std::vector<float>(20 * RATE, 0.0f), false},
        {"clipped noise", clipped_noise(), true},
        {"DC", std::vector<float>(20 * RATE, 0.5f), true},
        {"sine sweep", sweep(), true},
    };
    for (const auto& c : cases) {
        const auto run = rx_test::run_blocks(c.audio, rx_test::SQ12_DB);
        for (const auto& r : run.results) ADD_FAILURE() << c.name << " gave: " << r.frame.text;
        EXPECT_EQ(!run.stages.empty(), c.opens_squelch) << c.name;
    }
}

// A weak burst of our own tone under noise that hides it from the template search is still
// found, and as its true frame.
TEST(RxDeepPass, HearsOurToneBelowTheNoise) {
    const auto burst = rx_test::sine_frame(1, 4242, "CQ CQ DE JA1ABC JA1ABC PM95 K");
    for (const unsigned seed : {41u, 42u, 43u}) {
        // Burst power 0.125; band noise of rms 0.5 in 2500 Hz puts it at -3 dB.
        auto audio = rx_test::band_noise(burst.size() + 2 * RATE, 0.5, 300.0, 2800.0, seed);
        rx_test::add_into(audio, burst, RATE);
        const auto run = rx_test::run_blocks(audio, rx_test::SQ12_DB);
        ASSERT_FALSE(run.results.empty()) << seed;
        for (const auto& r : run.results) {
            EXPECT_EQ(r.frame.text, "CQ CQ DE JA1ABC JA1ABC PM95 K") << seed;
            EXPECT_EQ(r.frame.seq, 4242);
            EXPECT_EQ(r.frame.af_hz, 1500);
        }
    }
}

}  // namespace
