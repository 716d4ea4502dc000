// Sample-rate conversion of a running stream (a capture device that refuses 48 kHz) with
// libsamplerate's band-limited sinc converter: one converter for the whole stream, so that its
// filter state and its fractional position carry over from block to block, and the output
// keeps exact time however the input is cut into blocks.
//
// Lifecycle: construct for one stream, process() every block in order, drop it with the
// stream. One owner; not thread-safe.
#pragma once

#include <span>
#include <vector>

struct SRC_STATE_tag;

namespace modem {

class Resampler {
public:
    Resampler(int from_hz, int to_hz);  // 1000 ... 384000 each; throws AudioError on failure
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Mono samples at from_hz in, those at to_hz that are ready out. Over a stream the output
    // count stays within a few samples of input × to_hz / from_hz; the first output lags the
    // input by the filter's delay (well under 10 ms). Throws AudioError on failure.
    std::vector<float> process(std::span<const float> block);

    double ratio() const { return _ratio; }  // output samples per input sample

private:
    SRC_STATE_tag* _state = nullptr;
    double _ratio = 1.0;
};

}  // namespace modem
