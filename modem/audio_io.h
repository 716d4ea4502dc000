// Audio devices and streams through PortAudio: device listing, capture of the receiver audio,
// playback of bursts in stoppable chunks, and the check tone. All audio handed in and out is mono
// 32-bit float in [-1, 1] at SAMPLE_RATE; devices that cannot capture at that rate are resampled.
//
// One AudioSystem per program: it initialises PortAudio once and re-reads the device list only
// when asked to (PortAudio sees plugged and unplugged devices only then). Its operations may be
// called from several threads at once. Errors are AudioError; what() is the operator's text, or
// PortAudio's own text for a refused format or stream.
#pragma once

#include "modem/audio_devices.h"
#include "modem/tbsk_phy.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace modem {

inline constexpr int CAPTURE_BLOCK_FRAMES = 2048;  // per read; the capture's stop latency
inline constexpr int PLAY_CHUNK_SAMPLES = 1024;    // per write; the player's stop latency
// Silence queued after a burst beyond the device's reported output latency, so that the whole
// burst has left the device before the stream stops.
inline constexpr std::chrono::duration<double> PLAY_DRAIN_MARGIN{0.1};
// A playback whose device takes no sample for this long has stalled and gives up.
inline constexpr std::chrono::milliseconds PLAY_STALL_LIMIT{1000};
// Between two looks at a stream that has no room (playback) or no block yet (capture): well
// inside one chunk, so a stop is seen in time.
inline constexpr std::chrono::milliseconds STREAM_POLL{5};
inline constexpr const char* MSG_AUDIO_OUT_STALLED = "Audio OUT stopped taking audio";

// Samples of silence that follow a burst on a stream reporting this output latency (seconds):
// the latency plus PLAY_DRAIN_MARGIN, rounded up.
std::size_t drain_samples(double output_latency_s);

// Sleeps for `duration` or until stop is requested, whichever comes first; true when it was.
bool wait_or_stop(std::stop_token stop, std::chrono::milliseconds duration);

// Called with each captured block or each played chunk; on the audio thread, must not block.
using SampleCallback = std::function<void(std::span<const float> samples)>;
// Called once a playback stream is open, with its output latency in seconds (0 if unknown).
using LatencyCallback = std::function<void(double output_latency_s)>;

// A channel count and rate at which a device captures.
struct CaptureFormat {
    int channels = 1;  // 1 or 2
    int rate_hz = SAMPLE_RATE;
    bool operator==(const CaptureFormat&) const = default;
};

// Whether the device accepts 32-bit float capture with these channels and rate.
using FormatCheck = std::function<bool(int channels, int rate_hz)>;

// The first accepted of (48000, 2), (48000, 1), (native, 2), (native, 1): stereo only when the
// device has two or more input channels, native only when the device's own default rate
// differs from 48000. Absent when none is accepted.
std::optional<CaptureFormat> choose_capture_format(const DeviceInfo& device,
                                                   const FormatCheck& accepts);

// One channel from interleaved frames: the mean of the channels.
std::vector<float> mix_to_mono(std::span<const float> interleaved, int channels);  // channels >= 1

// The check tone: one second of 800 Hz at amplitude 0.2 with 40 ms linear fades.
std::vector<float> monitor_tone_samples();

class AudioSystem {
public:
    // Initialises PortAudio and reads the device list. A failure is kept: every operation then
    // throws it, until a refresh succeeds.
    AudioSystem();
    // Terminates PortAudio. Every capture and playback must have ended.
    ~AudioSystem();
    AudioSystem(const AudioSystem&) = delete;
    AudioSystem& operator=(const AudioSystem&) = delete;

    // Re-initialises PortAudio to see the devices of this moment. A running capture closes its
    // stream within one block and reopens its stored device afterwards (failing if it is gone).
    // False, with the old list kept, while a playback or format check is running or a capture
    // does not let go in time. Throws AudioError when PortAudio fails to start again.
    bool refresh();

    DeviceList devices() const;                                      // as of the last refresh
    std::vector<DeviceChoice> device_choices(Direction kind) const;  // sorted by label
    std::optional<std::string> device_name(int index) const;         // absent: no such index
    // A device index, or absent for the default device; errors as modem::resolve_device.
    std::optional<int> resolve_device(std::string_view value,
                                      Direction kind = Direction::output) const;

    // Resolves a stored Audio OUT value and has PortAudio confirm mono 48 kHz float output on
    // it. Returns the device's index (the default output's for "AUTO").
    int check_output(std::string_view device);

    // Blocks, delivering mono SAMPLE_RATE blocks (2048 frames at the device's rate, converted
    // as one continuous stream when the device captures at another rate) to on_samples until
    // stop is requested; a block read while the stop came is dropped. A block is read only once
    // the device holds all of it, so the stop is seen within STREAM_POLL of being requested
    // while the device delivers nothing. Throws AudioError when the device fails; whatever
    // on_samples throws passes through. The stream is closed either way. Run it on a worker
    // thread.
    void capture_input(std::string_view device, std::stop_token stop,
                       const SampleCallback& on_samples);

    // Plays samples (mono, SAMPLE_RATE) in chunks of 1024, calling on_chunk after each, then
    // queues drain_samples() of silence so that the last sample has left the device when it
    // returns. Writes only what the device has room for, so a stop is seen within a chunk even
    // while the device takes nothing; a device that takes nothing for PLAY_STALL_LIMIT fails
    // with MSG_AUDIO_OUT_STALLED. A stopped or failed playback discards what is queued. True
    // when all was played and stop was never requested, false when stopped. on_open learns
    // the stream's output latency before the first sample is written.
    bool play_samples(std::span<const float> samples, std::string_view device, std::stop_token stop,
                      const SampleCallback& on_chunk = {}, const LatencyCallback& on_open = {});

    // Plays the check tone on a stored Audio OUT value; result as play_samples.
    bool monitor_tone(std::string_view device, std::stop_token stop);

    // Output latency asked of PortAudio for playback streams, seconds; 0 (the default) asks for
    // the device's default high latency. Any thread.
    std::atomic<double> suggested_output_latency_s{0.0};

private:
    class Use;  // one running capture, playback or check; holds PortAudio up meanwhile

    void _start();  // under _mutex
    int _check_output(const DeviceList& list, std::string_view device) const;

    mutable std::mutex _mutex;
    std::condition_variable_any _changed;  // _refresh_pending, _captures or _others changed
    bool _running = false;                 // PortAudio initialised
    std::string _error;                    // why it is not, for every operation to report
    DeviceList _devices;
    std::atomic<bool> _refresh_pending{false};  // read by captures once per block
    int _captures = 0;
    int _others = 0;
};

}  // namespace modem
