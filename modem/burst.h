// A transmission's audio made from its text: framed, modulated and measured against the permitted
// bandwidth, ready to be played. Pure; safe on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "modem/tbsk_phy.h"
#include "modem/tone_profiles.h"

namespace modem {

struct Burst {
    std::vector<float> samples;  // at SAMPLE_RATE, [-1, 1]
    double width_hz = 0.0;       // 99 % occupied audio bandwidth
    // Within AF_OBW_TARGET_HZ: a burst that is not must never be played.
    bool within_bandwidth() const { return width_hz <= AF_OBW_TARGET_HZ; }
    double seconds() const { return static_cast<double>(samples.size()) / SAMPLE_RATE; }
};

// The frame of `frame_type` (TYPE_TEXT ... TYPE_FINAL) numbered `sequence` holding `text`,
// modulated with the tone profile at af_hz in `waveform`, and its measured width. Throws
// std::length_error for a text the frame cannot hold (over 4096 bytes).
Burst make_burst(int frame_type, std::uint32_t sequence, std::string_view text,
                 std::string_view profile, double af_hz, TxWaveform waveform);

}  // namespace modem
