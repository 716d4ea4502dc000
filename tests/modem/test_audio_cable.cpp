// Playback on a real-time paced device (the virtual audio cable of tools/audio-cable.sh): the
// whole burst reaches the listener before the stream stops, whatever output latency the stream
// reports. The test plays into the cable and records its monitor in the same process.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numbers>
#include <optional>
#include <thread>
#include <vector>

#include "modem/audio_io.h"

namespace {

namespace fs = std::filesystem;

// Starts the cable once for the whole program and stops it at exit.
class Cable : public testing::Environment {
public:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("morivane-cable-" + std::to_string(getpid()));
        fs::create_directories(dir);
        const std::string script = std::string(MORIVANE_SOURCE_DIR) + "/tools/audio-cable.sh";
        if (std::system(
                ("bash '" + script + "' start '" + dir.string() + "' 2>/dev/null").c_str()) != 0)
            return;
        // One process both plays into cable_a and hears it back.
        std::ofstream(dir / "loop.conf")
            << "pcm.cable_out { type asym playback.pcm { type pulse server \"unix:" << dir.string()
            << "/native\" device \"cable_a\" } }\n"
            << "pcm.cable_in { type asym capture.pcm { type pulse server \"unix:" << dir.string()
            << "/native\" device \"cable_a.monitor\" } }\n"
            << "pcm.!default { type asym playback.pcm \"cable_out\" capture.pcm \"cable_in\" }\n";
        setenv("ALSA_CONFIG_PATH", (dir / "loop.conf").c_str(), 1);
        setenv("HOME", (dir / "client-a").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (dir / "client-a").c_str(), 1);
        running = true;
    }
    void TearDown() override {
        const std::string script = std::string(MORIVANE_SOURCE_DIR) + "/tools/audio-cable.sh";
        (void)std::system(("bash '" + script + "' stop '" + dir.string() + "'").c_str());
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    static inline fs::path dir;
    static inline bool running = false;
};

const auto* const cable = testing::AddGlobalTestEnvironment(new Cable);

// A 1000 Hz tone at half scale, with no fade, so that its first and last samples are loud.
std::vector<float> tone(std::size_t samples) {
    std::vector<float> out(samples);
    for (std::size_t i = 0; i < samples; ++i)
        out[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * i / 48000.0));
    return out;
}

// First and one past the last sample louder than a tenth of full scale.
std::pair<std::size_t, std::size_t> loud_span(const std::vector<float>& audio) {
    const auto loud = [](float s) { return std::fabs(s) > 0.1f; };
    const auto first = std::ranges::find_if(audio, loud);
    const auto last = std::ranges::find_if(audio.rbegin(), audio.rend(), loud);
    if (first == audio.end()) return {0, 0};
    return {static_cast<std::size_t>(first - audio.begin()),
            static_cast<std::size_t>(audio.rend() - last)};
}

TEST(AudioCable, WholeBurstArrivesAtAnyOutputLatency) {
    if (!Cable::running) GTEST_SKIP() << "the audio cable could not start (pulseaudio missing?)";
    modem::AudioSystem audio;
    const std::size_t burst = 48000;  // one second
    // 0: the device's default; the larger ones stand for devices and host APIs that buffer more.
    for (const double latency_s : {0.0, 0.25, 0.5}) {
        audio.suggested_output_latency_s = latency_s;
        std::mutex mutex;
        std::vector<float> heard;
        std::stop_source stop_capture;
        std::thread listener([&] {
            audio.capture_input("ALSA|cable_in|1", stop_capture.get_token(),
                                [&](std::span<const float> block) {
                                    std::lock_guard lock(mutex);
                                    heard.insert(heard.end(), block.begin(), block.end());
                                });
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the capture is running
        EXPECT_TRUE(audio.play_samples(tone(burst), "ALSA|cable_out|1", {}));
        std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the listener catches up
        stop_capture.request_stop();
        listener.join();

        std::lock_guard lock(mutex);
        const auto [first, end] = loud_span(heard);
        const long arrived = static_cast<long>(end) - static_cast<long>(first);
        // Within one carrier period at either end: nothing of the burst was cut.
        EXPECT_NEAR(static_cast<double>(arrived), static_cast<double>(burst), 48.0)
            << "suggested output latency " << latency_s << " s: " << arrived << " of " << burst
            << " samples arrived";
        std::printf("suggested output latency %.2f s: %ld of %zu samples arrived\n", latency_s,
                    arrived, burst);
    }
}

}  // namespace
