/*
 * Frames the text, modulates it with the named tone profile, and measures the samples' occupied
 * width for the caller's bandwidth check.
 */
#include "modem/burst.h"

#include "modem/frame.h"

namespace modem {

Burst make_burst(int frame_type, std::uint32_t sequence, std::string_view text,
                 std::string_view profile, double af_hz, TxWaveform waveform) {
    Burst burst;
    const std::vector<std::uint8_t> frame = pack_frame(frame_type, sequence, text);
    burst.samples = modulate_profile(profile, af_hz, frame, waveform);
    // Measured on the modulated samples themselves, so within_bandwidth() judges exactly the audio
    // that would be played.
    burst.width_hz = audio_occupied_bandwidth(burst.samples).width_hz;
    return burst;
}

}  // namespace modem
