#include "modem/audio_io.h"

#include "modem/resampler.h"

#include <portaudio.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <mutex>
#include <numbers>
#include <utility>

namespace modem {

namespace {

using namespace std::chrono_literals;

// How long a refresh waits for running captures to close their streams. A capture lets go after
// its current block (about 43 ms); a device that has stopped delivering keeps it longer.
constexpr auto REFRESH_WAIT = 2s;

std::string pa_text(PaError error) {
    std::string text = Pa_GetErrorText(error);
    if (error == paUnanticipatedHostError) {
        const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
        if (host != nullptr && host->errorText != nullptr && *host->errorText != '\0')
            text += std::string(": ") + host->errorText;
    }
    return text;
}

void check(PaError error) {
    if (error < 0) throw AudioError(pa_text(error));
}

DeviceList read_devices() {
    DeviceList list;
    const PaDeviceIndex count = Pa_GetDeviceCount();
    check(count);
    for (PaDeviceIndex index = 0; index < count; ++index) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
        DeviceInfo device;
        if (info != nullptr) {
            device.name = info->name != nullptr ? info->name : "";
            const PaHostApiInfo* host = Pa_GetHostApiInfo(info->hostApi);
            if (host != nullptr && host->name != nullptr) device.host_api = host->name;
            device.max_input_channels = info->maxInputChannels;
            device.max_output_channels = info->maxOutputChannels;
            if (info->defaultSampleRate > 0) device.default_sample_rate = info->defaultSampleRate;
        }
        list.devices.push_back(std::move(device));
    }
    const auto index_of = [&](PaDeviceIndex index) -> std::optional<int> {
        if (index < 0 || index >= count) return std::nullopt;
        return index;
    };
    list.default_input = index_of(Pa_GetDefaultInputDevice());
    list.default_output = index_of(Pa_GetDefaultOutputDevice());
    return list;
}

// The least buffering asked of a stream, in seconds.
constexpr double STREAM_BUFFER_S = 0.25;

PaStreamParameters stream_parameters(int index, int channels, Direction kind,
                                     double suggested_latency_s = 0.0) {
    PaStreamParameters parameters{};
    parameters.device = index;
    parameters.channelCount = channels;
    parameters.sampleFormat = paFloat32;
    // Blocking reads and writes from an ordinary thread: the buffer has to ride out the times
    // the thread is not scheduled. A device's own "high" latency can be as little as 40 ms,
    // which a busy machine overruns, and a gap in the middle of a burst loses the frame; so
    // at least STREAM_BUFFER_S is asked for. Playback stays whole whatever the latency (the
    // drain covers it) and reception only hears everything a little later.
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
    if (info != nullptr)
        parameters.suggestedLatency = kind == Direction::input ? info->defaultHighInputLatency
                                                               : info->defaultHighOutputLatency;
    parameters.suggestedLatency = std::max(parameters.suggestedLatency, STREAM_BUFFER_S);
    if (suggested_latency_s > 0.0) parameters.suggestedLatency = suggested_latency_s;
    return parameters;
}

// An open, started blocking stream. Stopping (rather than aborting) lets queued output play out;
// a stream given up on is aborted, which drops what is queued and does not wait for a device
// that has stopped taking it.
class Stream {
public:
    Stream(const PaStreamParameters* input, const PaStreamParameters* output, int rate_hz,
           unsigned long frames_per_buffer) {
        check(Pa_OpenStream(&_stream, input, output, rate_hz, frames_per_buffer, paNoFlag, nullptr,
                            nullptr));
        if (const PaError error = Pa_StartStream(_stream); error != paNoError) {
            Pa_CloseStream(_stream);
            throw AudioError(pa_text(error));
        }
    }
    ~Stream() {
        if (_abort)
            Pa_AbortStream(_stream);
        else
            Pa_StopStream(_stream);
        Pa_CloseStream(_stream);
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    PaStream* get() const { return _stream; }
    void abort_on_close(bool abort = true) { _abort = abort; }

private:
    PaStream* _stream = nullptr;
    bool _abort = false;
};

// The output latency PortAudio reports for an open stream, in seconds; 0 when it reports none.
double output_latency(PaStream* stream) {
    const PaStreamInfo* info = Pa_GetStreamInfo(stream);
    return info != nullptr && info->outputLatency > 0.0 ? info->outputLatency : 0.0;
}

}  // namespace

bool wait_or_stop(std::stop_token stop, std::chrono::milliseconds duration) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    woken.wait_for(lock, stop, duration, [] { return false; });
    return stop.stop_requested();
}

std::size_t drain_samples(double output_latency_s) {
    const double seconds = std::max(0.0, output_latency_s) + PLAY_DRAIN_MARGIN.count();
    // Rounded up, but not past a whole sample that float arithmetic merely overshot.
    return static_cast<std::size_t>(std::ceil(seconds * SAMPLE_RATE - 1e-6));
}

std::optional<CaptureFormat> choose_capture_format(const DeviceInfo& device,
                                                   const FormatCheck& accepts) {
    std::vector<int> rates = {SAMPLE_RATE};
    const int native =
        static_cast<int>(std::nearbyint(device.default_sample_rate.value_or(SAMPLE_RATE)));
    if (native != SAMPLE_RATE && native > 0) rates.push_back(native);
    const std::vector<int> channel_counts =
        device.max_input_channels >= 2 ? std::vector<int>{2, 1} : std::vector<int>{1};
    for (int rate : rates)
        for (int count : channel_counts)
            if (accepts(count, rate)) return CaptureFormat{count, rate};
    return std::nullopt;
}

std::vector<float> mix_to_mono(std::span<const float> interleaved, int channels) {
    if (channels == 1) return {interleaved.begin(), interleaved.end()};
    const std::size_t step = static_cast<std::size_t>(channels);
    std::vector<float> mono(interleaved.size() / step);
    for (std::size_t frame = 0; frame < mono.size(); ++frame) {
        float sum = 0.0f;
        for (std::size_t channel = 0; channel < step; ++channel)
            sum += interleaved[frame * step + channel];
        mono[frame] = sum / static_cast<float>(channels);
    }
    return mono;
}

std::vector<float> monitor_tone_samples() {
    constexpr double FREQUENCY_HZ = 800.0;
    constexpr double AMPLITUDE = 0.2;
    constexpr double FADE_RATE = 25.0;  // 1 / 40 ms
    std::vector<float> tone(SAMPLE_RATE);
    for (std::size_t k = 0; k < tone.size(); ++k) {
        const double t = static_cast<double>(k) / SAMPLE_RATE;
        const double envelope = std::min({1.0, FADE_RATE * t, FADE_RATE * (1.0 - t)});
        tone[k] = static_cast<float>(
            AMPLITUDE * std::sin(2.0 * std::numbers::pi * FREQUENCY_HZ * t) * envelope);
    }
    return tone;
}

// Keeps PortAudio initialised while a stream or check runs, and gives it the device list as it
// was when the use began. A refresh waits for uses to end and holds new ones back.
class AudioSystem::Use {
public:
    enum class Kind { capture, other };

    Use(AudioSystem& system, std::stop_token stop, Kind kind) : _system(system), _kind(kind) {
        std::unique_lock lock(system._mutex);
        system._changed.wait(lock, stop, [&] { return !system._refresh_pending.load(); });
        if (stop.stop_requested()) return;
        if (!system._running) throw AudioError(system._error);
        devices = system._devices;
        ++(kind == Kind::capture ? system._captures : system._others);
        _active = true;
    }
    ~Use() {
        if (!_active) return;
        {
            std::lock_guard lock(_system._mutex);
            --(_kind == Kind::capture ? _system._captures : _system._others);
        }
        _system._changed.notify_all();
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    bool active() const { return _active; }  // false: stopped before it began
    DeviceList devices;

private:
    AudioSystem& _system;
    Kind _kind;
    bool _active = false;
};

AudioSystem::AudioSystem() {
    std::lock_guard lock(_mutex);
    _start();
}

AudioSystem::~AudioSystem() {
    if (_running) Pa_Terminate();
}

void AudioSystem::_start() {
    _devices = {};
    if (const PaError error = Pa_Initialize(); error != paNoError) {
        _error = pa_text(error);
        return;
    }
    try {
        _devices = read_devices();
    } catch (const AudioError& error) {
        Pa_Terminate();
        _error = error.what();
        return;
    }
    _running = true;
    _error.clear();
}

bool AudioSystem::refresh() {
    std::unique_lock lock(_mutex);
    if (_others > 0) return false;
    _refresh_pending = true;
    _changed.notify_all();
    const bool idle =
        _changed.wait_for(lock, REFRESH_WAIT, [&] { return _captures == 0 && _others == 0; });
    if (idle) {
        if (_running) Pa_Terminate();
        _running = false;
        _start();
    }
    _refresh_pending = false;
    _changed.notify_all();
    if (idle && !_running) throw AudioError(_error);
    return idle;
}

DeviceList AudioSystem::devices() const {
    std::lock_guard lock(_mutex);
    if (!_running) throw AudioError(_error);
    return _devices;
}

std::vector<DeviceChoice> AudioSystem::device_choices(Direction kind) const {
    return modem::device_choices(devices(), kind);
}

std::optional<std::string> AudioSystem::device_name(int index) const {
    const DeviceList list = devices();
    if (index < 0 || index >= static_cast<int>(list.devices.size())) return std::nullopt;
    return list.devices[static_cast<std::size_t>(index)].name;
}

std::optional<int> AudioSystem::resolve_device(std::string_view value, Direction kind) const {
    return modem::resolve_device(devices(), value, kind);
}

int AudioSystem::_check_output(const DeviceList& list, std::string_view device) const {
    std::optional<int> index = modem::resolve_device(list, device, Direction::output);
    if (!index) index = list.default_output;
    if (!index) throw AudioError(pa_text(paInvalidDevice));
    const PaStreamParameters output = stream_parameters(*index, 1, Direction::output);
    check(Pa_IsFormatSupported(nullptr, &output, SAMPLE_RATE));
    return *index;
}

int AudioSystem::check_output(std::string_view device) {
    Use use(*this, {}, Use::Kind::other);
    return _check_output(use.devices, device);
}

void AudioSystem::capture_input(std::string_view device, std::stop_token stop,
                                const SampleCallback& on_samples) {
    // Each pass opens the device afresh; a refresh of the device list ends a pass, and the
    // stored value is resolved again against the new list.
    while (!stop.stop_requested()) {
        Use use(*this, stop, Use::Kind::capture);
        if (!use.active()) return;
        std::optional<int> index = modem::resolve_device(use.devices, device, Direction::input);
        if (!index) index = use.devices.default_input;
        if (!index) throw AudioError(pa_text(paInvalidDevice));

        const std::optional<CaptureFormat> format = choose_capture_format(
            use.devices.devices[static_cast<std::size_t>(*index)], [&](int channels, int rate) {
                const PaStreamParameters input =
                    stream_parameters(*index, channels, Direction::input);
                return Pa_IsFormatSupported(&input, nullptr, rate) == paFormatIsSupported;
            });
        if (!format) throw AudioError("Selected Audio IN does not support mono or stereo capture");

        const PaStreamParameters input =
            stream_parameters(*index, format->channels, Direction::input);
        Stream stream(&input, nullptr, format->rate_hz, CAPTURE_BLOCK_FRAMES);
        stream.abort_on_close();  // nothing of the input is worth waiting for
        // One converter for the stream: blocks join without a jump in time.
        std::optional<Resampler> resampler;
        if (format->rate_hz != SAMPLE_RATE) resampler.emplace(format->rate_hz, SAMPLE_RATE);
        std::vector<float> block(static_cast<std::size_t>(CAPTURE_BLOCK_FRAMES) *
                                 static_cast<std::size_t>(format->channels));
        while (!_refresh_pending) {
            if (stop.stop_requested()) return;
            // A read of frames the device has not delivered would block beyond any stop: a
            // device that stops delivering would then hold the thread for ever.
            const long ready = Pa_GetStreamReadAvailable(stream.get());
            if (ready >= 0 && ready < CAPTURE_BLOCK_FRAMES) {
                if (wait_or_stop(stop, STREAM_POLL)) return;
                continue;
            }
            const PaError error = Pa_ReadStream(stream.get(), block.data(), CAPTURE_BLOCK_FRAMES);
            // An overflow means frames were lost before this block; the block itself is whole.
            if (error != paNoError && error != paInputOverflowed) throw AudioError(pa_text(error));
            if (stop.stop_requested()) return;
            std::vector<float> mono = mix_to_mono(block, format->channels);
            if (resampler) mono = resampler->process(mono);
            if (!mono.empty()) on_samples(mono);
        }
    }
}

bool AudioSystem::play_samples(std::span<const float> samples, std::string_view device,
                               std::stop_token stop, const SampleCallback& on_chunk,
                               const LatencyCallback& on_open) {
    Use use(*this, stop, Use::Kind::other);
    if (!use.active()) return false;
    const int index = _check_output(use.devices, device);
    const PaStreamParameters output =
        stream_parameters(index, 1, Direction::output, suggested_output_latency_s.load());
    Stream stream(nullptr, &output, SAMPLE_RATE, PLAY_CHUNK_SAMPLES);
    // Whatever ends the playback early leaves nothing queued to be heard later, and does not
    // wait on a device that has stopped taking audio.
    stream.abort_on_close();
    if (on_open) on_open(output_latency(stream.get()));

    // Writes a chunk in the pieces the device has room for: a write larger than the room
    // would block until the device takes it, which a stalled device never does. False when
    // stopped on the way.
    const auto write = [&](std::span<const float> chunk) {
        auto last_taken = std::chrono::steady_clock::now();
        while (!chunk.empty()) {
            if (stop.stop_requested()) return false;
            const long room = Pa_GetStreamWriteAvailable(stream.get());
            if (room == 0) {
                if (std::chrono::steady_clock::now() - last_taken >= PLAY_STALL_LIMIT)
                    throw AudioError(MSG_AUDIO_OUT_STALLED);
                if (wait_or_stop(stop, STREAM_POLL)) return false;
                continue;
            }
            // A host that cannot tell its room (or reports an underflow there) gets the whole
            // rest, as a plain blocking write.
            const std::size_t count =
                room > 0 ? std::min(chunk.size(), static_cast<std::size_t>(room)) : chunk.size();
            const PaError error =
                Pa_WriteStream(stream.get(), chunk.data(), static_cast<unsigned long>(count));
            // An underflow is a gap already heard; the piece itself was queued.
            if (error != paNoError && error != paOutputUnderflowed)
                throw AudioError(pa_text(error));
            chunk = chunk.subspan(count);
            last_taken = std::chrono::steady_clock::now();
        }
        return true;
    };
    for (std::size_t at = 0; at < samples.size(); at += PLAY_CHUNK_SAMPLES) {
        if (stop.stop_requested()) return false;
        const std::span<const float> chunk =
            samples.subspan(at, std::min<std::size_t>(PLAY_CHUNK_SAMPLES, samples.size() - at));
        if (!write(chunk)) return false;
        if (on_chunk) on_chunk(chunk);
    }
    // Stopping a stream throws away whatever the device still holds (PortAudio's ALSA host API
    // aborts rather than drains), which would cut off the end of a burst: the stop symbol and
    // the last bits. Queue silence for as long as the device buffers, so that by the time the
    // last write returns only silence is left to lose. The latency differs by device and host
    // API, hence the stream's own figure rather than a fixed wait.
    const std::vector<float> silence(PLAY_CHUNK_SAMPLES, 0.0f);
    for (std::size_t left = drain_samples(output_latency(stream.get())); left > 0;) {
        if (stop.stop_requested()) return false;
        const std::size_t count = std::min<std::size_t>(left, PLAY_CHUNK_SAMPLES);
        if (!write(std::span<const float>(silence).first(count))) return false;
        left -= count;
    }
    stream.abort_on_close(false);
    return !stop.stop_requested();
}

bool AudioSystem::monitor_tone(std::string_view device, std::stop_token stop) {
    return play_samples(monitor_tone_samples(), device, std::move(stop));
}

}  // namespace modem
