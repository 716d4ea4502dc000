#include "modem/resampler.h"

#include "modem/audio_devices.h"

#include <samplerate.h>

#include <cmath>
#include <string>

namespace modem {

Resampler::Resampler(int from_hz, int to_hz)
    : _ratio(static_cast<double>(to_hz) / static_cast<double>(from_hz)) {
    if (from_hz < 1000 || from_hz > 384000 || to_hz < 1000 || to_hz > 384000)
        throw AudioError("unsupported resampling from " + std::to_string(from_hz) + " Hz to " +
                         std::to_string(to_hz) + " Hz");
    int error = 0;
    // The medium sinc: flat to 90 % of the lower Nyquist frequency and its aliases 121 dB down,
    // for a few per cent of one core at audio rates.
    _state = src_new(SRC_SINC_MEDIUM_QUALITY, 1, &error);
    if (_state == nullptr)
        throw AudioError(std::string("resampling could not start: ") + src_strerror(error));
}

Resampler::~Resampler() {
    if (_state != nullptr) src_delete(_state);
}

std::vector<float> Resampler::process(std::span<const float> block) {
    std::vector<float> out;
    if (block.empty()) return out;
    // Room for this block's share and what the converter may still hold from before.
    out.resize(static_cast<std::size_t>(std::ceil(static_cast<double>(block.size()) * _ratio)) +
               64);
    std::size_t used = 0;
    std::size_t made = 0;
    while (used < block.size()) {
        if (out.size() - made < 16) out.resize(out.size() * 2);
        SRC_DATA data{};
        data.data_in = block.data() + used;
        data.input_frames = static_cast<long>(block.size() - used);
        data.data_out = out.data() + made;
        data.output_frames = static_cast<long>(out.size() - made);
        data.src_ratio = _ratio;
        data.end_of_input = 0;
        if (const int error = src_process(_state, &data))
            throw AudioError(std::string("resampling failed: ") + src_strerror(error));
        used += static_cast<std::size_t>(data.input_frames_used);
        made += static_cast<std::size_t>(data.output_frames_gen);
        if (data.input_frames_used == 0 && data.output_frames_gen == 0) break;  // cannot move
    }
    out.resize(made);
    return out;
}

}  // namespace modem
