// Level meter and display spectrum.
#include "modem/signal_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace {

std::vector<float> sine(std::size_t count, double hz, double amplitude, double rate = 48000.0) {
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<float>(amplitude *
                                    std::sin(2.0 * std::numbers::pi * hz * double(i) / rate));
    return out;
}

std::vector<int> bins_above_floor(const modem::AudioMeasure& m) {
    std::vector<int> out;
    for (int i = 0; i < modem::SPECTRUM_BINS; ++i)
        if (m.spectrum_db[i] > -120.0f) out.push_back(i);
    return out;
}

TEST(MeasureAudio, NothingAndSilenceReadTheFloor) {
    for (const auto& samples : {std::vector<float>{}, std::vector<float>(4096, 0.0f)}) {
        const auto m = modem::measure_audio(samples);
        EXPECT_FLOAT_EQ(m.level_dbfs, -120.0f);
        for (float v : m.spectrum_db) EXPECT_FLOAT_EQ(v, -120.0f);
    }
}

TEST(MeasureAudio, FullScaleSineOnABin) {
    // 1500 Hz is DFT bin 128 of 4096 samples at 48 kHz and lands in display bin 128.
    const auto m = modem::measure_audio(sine(4096, 1500.0, 1.0));
    EXPECT_NEAR(m.spectrum_db[128], 0.0, 0.01);
    EXPECT_NEAR(m.level_dbfs, -3.0103, 0.01);
    EXPECT_EQ(modem::meter_percent(m.level_dbfs), 95);
    EXPECT_NEAR(m.spectrum_db[127], -6.02, 0.05);  // the Hann window's neighbours
    EXPECT_NEAR(m.spectrum_db[129], -6.02, 0.05);
    for (int i = 0; i < modem::SPECTRUM_BINS; ++i) {
        if (std::abs(i - 128) > 5) {
            EXPECT_LT(m.spectrum_db[i], -100.0f) << i;
        }
    }
    // Half amplitude reads 6 dB lower; only the last 4096 samples make the spectrum, all make
    // the level.
    auto loud_then_soft = sine(4096, 1500.0, 1.0);
    const auto soft = sine(4096, 1500.0, 0.5);
    loud_then_soft.insert(loud_then_soft.end(), soft.begin(), soft.end());
    const auto mixed = modem::measure_audio(loud_then_soft);
    EXPECT_NEAR(mixed.spectrum_db[128], -6.0206, 0.01);
    EXPECT_NEAR(mixed.level_dbfs, 10.0 * std::log10((0.5 + 0.125) / 2.0), 0.01);
}

TEST(MeasureAudio, WhichDisplayBinsAShortBlockReaches) {
    std::mt19937 rng(3);
    std::normal_distribution<float> gauss(0.0f, 0.2f);
    std::vector<float> noise(8192);
    for (auto& v : noise) v = gauss(rng);

    // 1024 samples: 46.875 Hz per DFT bin, every fourth display bin and the 3000 Hz bin in 255.
    std::vector<int> expected;
    for (int i = 0; i <= 252; i += 4) expected.push_back(i);
    expected.push_back(255);
    EXPECT_EQ(bins_above_floor(modem::measure_audio(std::span(noise).first(1024))), expected);

    // 4096 samples: every display bin.
    EXPECT_EQ(bins_above_floor(modem::measure_audio(noise)).size(), 256u);

    // One sample: only 0 Hz.
    EXPECT_EQ(bins_above_floor(modem::measure_audio(std::vector<float>{0.5f})),
              std::vector<int>{0});

    // At 16 kHz a 1500 Hz sine still lands in display bin 128.
    const auto slow = modem::measure_audio(sine(4096, 1500.0, 1.0, 16000.0), 16000.0);
    int loudest = 0;
    for (int i = 1; i < modem::SPECTRUM_BINS; ++i)
        if (slow.spectrum_db[i] > slow.spectrum_db[loudest]) loudest = i;
    EXPECT_EQ(loudest, 128);
}

TEST(MeterPercent, ScaleRoundingAndLimits) {
    struct Case {
        double dbfs;
        int percent;
    };
    const Case cases[] = {
        {-75.0, 0},  {-60.0, 0}, {-30.0, 50}, {-29.5, 51},
        {0.0, 100},  {3.0, 100}, {-58.5, 2},  // 2.5: halves go to the even neighbour
        {-55.5, 8},                           // 7.5
        {-120.0, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(modem::meter_percent(c.dbfs), c.percent) << c.dbfs;
}

}  // namespace
