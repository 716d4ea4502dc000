// Measured transform plans and the wisdom file that keeps their measurements between runs.
#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "modem/fft.h"
#include "modem/signal_view.h"

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A transform against the textbook DFT sum at a few bins.
void expect_correct_transform(modem::RealFft& fft) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> x(fft.size());
    for (auto& v : x) v = u(rng);
    const auto spectrum = fft.forward(x);
    for (const std::size_t k : {std::size_t{0}, std::size_t{1}, fft.size() / 3, fft.size() / 2}) {
        double re = 0.0, im = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double phase =
                -2.0 * std::numbers::pi * static_cast<double>(k * i % x.size()) / x.size();
            re += x[i] * std::cos(phase);
            im += x[i] * std::sin(phase);
        }
        EXPECT_NEAR(spectrum[k].real(), re, 1e-2) << "bin " << k;
        EXPECT_NEAR(spectrum[k].imag(), im, 1e-2) << "bin " << k;
    }
}

}  // namespace

// One process-wide switch, so each case below runs in its own process (ctest runs tests apart).
TEST(FftWisdom, MeasuredPlansAreKeptInTheFileAndRecalledNextTime) {
    const fs::path dir =
        fs::temp_directory_path() / ("morivane-wisdom-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "fftw-wisdom";
    modem::use_fft_wisdom(file);
    {
        modem::RealFft fft(24576);  // 3 x 2^13: measuring it takes a noticeable time
        expect_correct_transform(fft);
    }
    const std::string kept = read_all(file);
    EXPECT_NE(kept.find("fftwf_wisdom"), std::string::npos) << kept.substr(0, 200);
    EXPECT_FALSE(fs::exists(dir / "fftw-wisdom.tmp"));
    {
        modem::RealFft again(24576);  // recalled, not measured: the file is left as it was
        expect_correct_transform(again);
    }
    EXPECT_EQ(read_all(file), kept);
    fs::remove_all(dir);
}

TEST(FftWisdom, DamagedOrUnwritableWisdomStillGivesCorrectTransforms) {
    const fs::path dir =
        fs::temp_directory_path() / ("morivane-wisdom-" + std::to_string(getpid()));
    fs::create_directories(dir / "fftw-wisdom");  // a folder where the file should be
    std::ofstream(dir / "garbage") << "(fftw-3.3.10 fftwf_wisdom #x00000 (nonsense";
    modem::use_fft_wisdom(dir / "garbage");
    modem::use_fft_wisdom(dir / "fftw-wisdom");
    modem::RealFft fft(4096);
    expect_correct_transform(fft);
    EXPECT_TRUE(fs::is_directory(dir / "fftw-wisdom"));
    fs::remove_all(dir);
}

// Measuring a plan can hold the planner for seconds. An audio stream (the capture and the
// transmission, which measure what they show) neither makes nor drops a transform by waiting for
// it: it goes without its display and carries on, and the planning thread clears up after it.
TEST(FftWisdom, AnAudioStreamNeverWaitsForAnotherThreadsPlanning) {
    const fs::path dir =
        fs::temp_directory_path() / ("morivane-wisdom-" + std::to_string(getpid()));
    fs::create_directories(dir);
    modem::use_fft_wisdom(dir / "fftw-wisdom");
    // The stream's transforms, made before the planning starts, dropped while it runs.
    auto dropped = std::make_unique<modem::RealFft>(2048);
    std::atomic<bool> planned{false};
    std::thread planner([&] {
        modem::RealFft long_one(1 << 16);  // measured for a second or so
        planned = true;
    });
    while (!modem::fft_planner_busy() && !planned) std::this_thread::yield();
    if (planned) {
        planner.join();
        FAIL() << "planned before it could be watched";
    }

    const std::vector<float> chunk(1024, 0.25f);
    EXPECT_EQ(modem::thread_real_fft_if_free(1024), nullptr);
    EXPECT_FALSE(modem::measure_audio_without_waiting(chunk));
    EXPECT_EQ(modem::RealFft::make_if_free(1024), nullptr);
    dropped.reset();
    // All of it done while the planning still went on: nothing above waited for it.
    EXPECT_TRUE(modem::fft_planner_busy());

    planner.join();
    EXPECT_FALSE(modem::fft_planner_busy());
    const auto measure = modem::measure_audio_without_waiting(chunk);
    ASSERT_TRUE(measure);
    EXPECT_EQ(*measure, modem::measure_audio(chunk));
    ASSERT_NE(modem::thread_real_fft_if_free(1024), nullptr);
    expect_correct_transform(*modem::thread_real_fft_if_free(1024));
    fs::remove_all(dir);
}
