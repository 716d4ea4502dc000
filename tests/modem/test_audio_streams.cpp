// The real PortAudio code on virtual ALSA devices (tests/modem/alsa/asound.conf.in): an output
// that writes what is played to a file, an input that delivers samples from a file, and a default
// device that does both. Streams run in 32-bit float end to end (the plugins pass frames through
// untouched), so played and captured samples are compared exactly, without tolerance.
#include "modem/audio_io.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using modem::Direction;

constexpr std::size_t BLOCK = modem::CAPTURE_BLOCK_FRAMES;
constexpr std::size_t CHUNK = modem::PLAY_CHUNK_SAMPLES;
// Frames of known signal in the input files; reads past the end of a file repeat stale data,
// so the tests never read that far and the files carry padding besides.
constexpr std::size_t SIGNAL_BLOCKS = 8;
constexpr std::size_t PAD_BLOCKS = 8;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const fs::path& path, const std::string& text) {
    // Replaced, not rewritten in place, so that ALSA sees a new file when it looks again.
    const fs::path temporary = path.string() + ".new";
    std::ofstream(temporary, std::ios::binary) << text;
    fs::rename(temporary, path);
}

std::vector<float> read_floats(const fs::path& path) {
    const std::string bytes = read_text(path);
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

void write_floats(const fs::path& path, const std::vector<float>& samples) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()),
               static_cast<std::streamsize>(samples.size() * sizeof(float)));
}

// Interleaved stereo: left and right differ, so that a capture of only one channel shows.
std::vector<float> stereo_signal(double left_hz, double right_scale) {
    std::vector<float> frames;
    for (std::size_t k = 0; k < (SIGNAL_BLOCKS + PAD_BLOCKS) * BLOCK; ++k) {
        const bool signal = k < SIGNAL_BLOCKS * BLOCK;
        frames.push_back(signal ? static_cast<float>(0.5 * std::sin(0.001 * left_hz * k)) : 0.0f);
        frames.push_back(signal ? static_cast<float>(right_scale * ((k % 97) / 97.0 - 0.5)) : 0.0f);
    }
    return frames;
}

// The mono signal a capture of that file must deliver.
std::vector<float> mean_of_channels(const std::vector<float>& stereo) {
    std::vector<float> mono;
    for (std::size_t k = 0; k + 1 < stereo.size(); k += 2)
        mono.push_back((stereo[k] + stereo[k + 1]) / 2.0f);
    return mono;
}

std::vector<float> burst(std::size_t length) {
    std::vector<float> samples(length);
    for (std::size_t k = 0; k < length; ++k)
        samples[k] = static_cast<float>(0.8 * std::sin(0.013 * k) * std::cos(0.0007 * k));
    return samples;
}

std::string error_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const modem::AudioError& error) {
        return error.what();
    }
    return "(no error)";
}

// A capture on its own thread that keeps every block it is given.
class Capture {
public:
    Capture(modem::AudioSystem& audio, std::string device) {
        _thread = std::jthread([this, &audio, device](std::stop_token stop) {
            try {
                audio.capture_input(device, stop, [this](std::span<const float> block) {
                    std::lock_guard lock(_mutex);
                    _blocks.emplace_back(block.begin(), block.end());
                    _changed.notify_all();
                });
            } catch (const modem::AudioError& error) {
                std::lock_guard lock(_mutex);
                _error = error.what();
            }
            std::lock_guard lock(_mutex);
            _ended = true;
            _changed.notify_all();
        });
    }
    // Waits until at least count blocks came or the capture ended; false on neither within 20 s.
    bool wait_for_blocks(std::size_t count) {
        std::unique_lock lock(_mutex);
        return _changed.wait_for(lock, std::chrono::seconds(20), [&] {
            return _blocks.size() >= count || _ended;
        }) && _blocks.size() >= count;
    }
    bool wait_for_end() {
        std::unique_lock lock(_mutex);
        return _changed.wait_for(lock, std::chrono::seconds(20), [&] { return _ended; });
    }
    std::size_t stop() {
        _thread.request_stop();
        std::lock_guard lock(_mutex);
        return _blocks.size();
    }
    std::vector<std::vector<float>> blocks() {
        std::lock_guard lock(_mutex);
        return _blocks;
    }
    std::string error() {
        std::lock_guard lock(_mutex);
        return _error;
    }
    void join() { _thread.join(); }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<std::vector<float>> _blocks;
    std::string _error;
    bool _ended = false;
    std::jthread _thread;
};

class AudioStreams : public testing::Test {
protected:
    // PortAudio reads the ALSA configuration and the device list when it starts, so the files
    // are in place before the one AudioSystem of this process is made.
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/morivane-audio-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = new fs::path(pattern);
        config_text = new std::string(read_text(fs::path(MORIVANE_SOURCE_DIR) / "tests" / "modem" /
                                                "alsa" / "asound.conf.in"));
        for (std::size_t at; (at = config_text->find("@DIR@")) != std::string::npos;)
            config_text->replace(at, 5, dir->string());
        write_text(*dir / "asound.conf", *config_text);
        write_floats(*dir / "in.raw", stereo_signal(70.0, 0.3));
        write_floats(*dir / "default_in.raw", stereo_signal(31.0, -0.6));
        setenv("ALSA_CONFIG_PATH", (*dir / "asound.conf").c_str(), 1);
        setenv("JACK_NO_START_SERVER", "1", 1);  // PortAudio also looks for a JACK server
        audio = new modem::AudioSystem();
    }
    static void TearDownTestSuite() {
        delete audio;
        fs::remove_all(*dir);
        delete dir;
        delete config_text;
    }

    static std::string key_of(const std::string& name, Direction kind) {
        for (const auto& choice : audio->device_choices(kind))
            if (choice.label == name + " (ALSA)") return choice.key;
        ADD_FAILURE() << "no device " << name;
        return {};
    }

    static inline fs::path* dir = nullptr;
    static inline std::string* config_text = nullptr;
    static inline modem::AudioSystem* audio = nullptr;
};

TEST_F(AudioStreams, ListedDeviceKeysResolveBackAndAVanishedKeyFails) {
    for (Direction kind : {Direction::input, Direction::output}) {
        const auto choices = audio->device_choices(kind);
        std::vector<std::string> labels;
        for (const auto& choice : choices) {
            labels.push_back(choice.label);
            EXPECT_EQ(audio->resolve_device(choice.key, kind), choice.index) << choice.key;
            EXPECT_EQ(audio->device_name(choice.index),
                      choice.key.substr(5, choice.key.size() - 7));
        }
        for (const char* label : {"default (ALSA)", "morivane_in (ALSA)", "morivane_out (ALSA)"})
            EXPECT_NE(std::ranges::find(labels, label), labels.end()) << label;
    }
    EXPECT_EQ(key_of("morivane_out", Direction::output), "ALSA|morivane_out|1");

    const std::string gone = "ALSA|morivane_gone|1";
    const std::string expected = "Audio device is no longer available: morivane_gone";
    EXPECT_EQ(error_of([&] { (void)audio->resolve_device(gone, Direction::input); }), expected);
    EXPECT_EQ(error_of([&] { (void)audio->check_output(gone); }), expected);
    EXPECT_EQ(error_of([&] { (void)audio->play_samples(burst(100), gone, {}); }), expected);
    EXPECT_EQ(error_of([&] { audio->capture_input(gone, {}, [](auto) {}); }), expected);
}

// What a playback leaves in the device file: the burst, then at least the drain margin of
// silence, so that a device which drops its buffer on stop loses nothing of the burst.
void expect_burst_then_silence(const std::vector<float>& written, const std::vector<float>& burst) {
    ASSERT_GE(written.size(), burst.size() + modem::drain_samples(0.0));
    EXPECT_TRUE(std::equal(burst.begin(), burst.end(), written.begin()));
    EXPECT_TRUE(std::all_of(written.begin() + static_cast<std::ptrdiff_t>(burst.size()),
                            written.end(), [](float s) { return s == 0.0f; }));
}

TEST_F(AudioStreams, PlayedBurstArrivesSampleForSample) {
    const std::vector<float> samples = burst(10 * CHUNK + 321);
    std::vector<std::size_t> chunks;
    EXPECT_TRUE(
        audio->play_samples(samples, key_of("morivane_out", Direction::output), {},
                            [&](std::span<const float> chunk) { chunks.push_back(chunk.size()); }));
    // The silence after the burst is not reported as played chunks.
    std::vector<std::size_t> expected_chunks(10, CHUNK);
    expected_chunks.push_back(321);
    EXPECT_EQ(chunks, expected_chunks);
    expect_burst_then_silence(read_floats(*dir / "out.raw"), samples);
}

TEST(DrainSamples, CoverTheReportedLatencyPlusTheMargin) {
    EXPECT_EQ(modem::drain_samples(0.0), 4800u);
    EXPECT_EQ(modem::drain_samples(0.043), 6864u);  // 0.143 s, rounded up
    EXPECT_EQ(modem::drain_samples(0.5), 28800u);
    EXPECT_EQ(modem::drain_samples(-1.0), 4800u);  // a nonsense report still drains the margin
}

TEST_F(AudioStreams, StopFlagStopsPlaybackBeforeTheNextChunk) {
    const std::vector<float> samples = burst(6 * CHUNK);
    for (std::size_t stop_after : {1u, 4u, 6u}) {
        std::stop_source stop;
        std::size_t chunks = 0;
        EXPECT_FALSE(audio->play_samples(samples, "ALSA|morivane_out|1", stop.get_token(),
                                         [&](std::span<const float>) {
                                             if (++chunks == stop_after) stop.request_stop();
                                         }));
        EXPECT_EQ(chunks, stop_after);
        // Stopping after the last chunk still ends the drain early and reports the stop.
        const std::vector<float> played(samples.begin(), samples.begin() + stop_after * CHUNK);
        EXPECT_EQ(read_floats(*dir / "out.raw"), played) << "stopped after " << stop_after;
    }
}

TEST_F(AudioStreams, StopRequestedBeforehandPlaysNothing) {
    std::stop_source stop;
    stop.request_stop();
    write_floats(*dir / "out.raw", burst(10));
    EXPECT_FALSE(audio->play_samples(burst(3000), "ALSA|morivane_out|1", stop.get_token()));
    EXPECT_EQ(read_floats(*dir / "out.raw"), burst(10));  // the device was not even opened
}

TEST_F(AudioStreams, AutoPlaysTheCheckToneOnTheDefaultDevice) {
    EXPECT_TRUE(audio->monitor_tone("AUTO", {}));
    expect_burst_then_silence(read_floats(*dir / "default_out.raw"), modem::monitor_tone_samples());
    EXPECT_EQ(audio->check_output(""), audio->devices().default_output);
}

TEST_F(AudioStreams, CaptureDeliversTheInputBlockByBlockAsTheMeanOfTheChannels) {
    const std::vector<float> expected = mean_of_channels(read_floats(*dir / "in.raw"));
    std::stop_source stop;
    std::vector<std::vector<float>> blocks;
    audio->capture_input(key_of("morivane_in", Direction::input), stop.get_token(),
                         [&](std::span<const float> block) {
                             blocks.emplace_back(block.begin(), block.end());
                             if (blocks.size() == 5) stop.request_stop();
                         });
    ASSERT_EQ(blocks.size(), 5u);  // the stop is seen before the next block
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const std::vector<float> want(expected.begin() + b * BLOCK,
                                      expected.begin() + (b + 1) * BLOCK);
        EXPECT_EQ(blocks[b], want) << "block " << b;
    }
}

TEST_F(AudioStreams, AutoCapturesTheDefaultInputInStereo) {
    const std::vector<float> expected = mean_of_channels(read_floats(*dir / "default_in.raw"));
    std::stop_source stop;
    std::vector<float> first;
    audio->capture_input("AUTO", stop.get_token(), [&](std::span<const float> block) {
        first.assign(block.begin(), block.end());
        stop.request_stop();
    });
    EXPECT_EQ(first, std::vector<float>(expected.begin(), expected.begin() + BLOCK));
}

TEST_F(AudioStreams, CaptureEndsWithinOneBlockOfAStopFromAnotherThread) {
    Capture capture(*audio, "ALSA|morivane_in|1");
    ASSERT_TRUE(capture.wait_for_blocks(3)) << capture.error();
    const std::size_t at_stop = capture.stop();
    ASSERT_TRUE(capture.wait_for_end());
    // A block already past its stop check when the flag was set may still be delivered.
    EXPECT_LE(capture.blocks().size(), at_stop + 1);
    EXPECT_EQ(capture.error(), "");
    capture.join();
}

TEST_F(AudioStreams, RefreshSeesNewAndVanishedDevicesWhileCapturing) {
    const std::vector<float> expected = mean_of_channels(read_floats(*dir / "in.raw"));
    const std::vector<float> first_block(expected.begin(), expected.begin() + BLOCK);
    Capture capture(*audio, "ALSA|morivane_in|1");
    ASSERT_TRUE(capture.wait_for_blocks(2)) << capture.error();

    // A device appears: the capture lets go for the refresh and opens its device again, which
    // starts the input file over.
    const std::string added = "ALSA|morivane_new|1";
    EXPECT_EQ(error_of([&] { (void)audio->resolve_device(added, Direction::input); }),
              "Audio device is no longer available: morivane_new");
    write_text(*dir / "asound.conf", *config_text + "pcm.morivane_new { type null }\n");
    ASSERT_TRUE(audio->refresh());
    EXPECT_TRUE(audio->resolve_device(added, Direction::input).has_value());
    const std::size_t before = capture.blocks().size();
    ASSERT_TRUE(capture.wait_for_blocks(before + 2)) << capture.error();
    const auto blocks = capture.blocks();
    EXPECT_NE(std::find(blocks.begin() + 1, blocks.end(), first_block), blocks.end());

    // The device goes away: the capture ends with the operator's text.
    std::string without_input = *config_text;
    without_input.erase(without_input.find("pcm.morivane_in"));
    write_text(*dir / "asound.conf", without_input);
    ASSERT_TRUE(audio->refresh());
    ASSERT_TRUE(capture.wait_for_end());
    EXPECT_EQ(capture.error(), "Audio device is no longer available: morivane_in");
    capture.join();
    EXPECT_EQ(
        error_of([&] { (void)audio->resolve_device("ALSA|morivane_in|1", Direction::input); }),
        "Audio device is no longer available: morivane_in");
}

TEST_F(AudioStreams, RefreshKeepsTheListWhilePlaying) {
    std::optional<bool> refreshed;
    EXPECT_TRUE(audio->play_samples(burst(CHUNK), "ALSA|morivane_out|1", {},
                                    [&](std::span<const float>) { refreshed = audio->refresh(); }));
    EXPECT_EQ(refreshed, false);
}

}  // namespace
