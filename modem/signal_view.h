// Level and spectrum of audio for the meter, the spectrum trace and the waterfall. Audio
// measurements in dB relative to full scale; not radio signal-to-noise figures.
#pragma once

#include <array>
#include <optional>
#include <span>

namespace modem {

inline constexpr int SPECTRUM_BINS = 256;  // display bins over 0 ... 3000 Hz
inline constexpr double SPECTRUM_TOP_HZ = 3000.0;
inline constexpr float SPECTRUM_FLOOR_DB = -120.0f;  // also the level's floor, dBFS

struct AudioMeasure {
    // Bin i covers i * 11.71875 Hz up to (i + 1) * 11.71875 Hz; 0 dB is the peak of a
    // full-scale sine, bins that no transform bin reaches read -120 dB.
    std::array<float, SPECTRUM_BINS> spectrum_db{};
    float level_dbfs = SPECTRUM_FLOOR_DB;  // RMS of all samples, -120 ... 0 for -1 ... +1 input
    bool operator==(const AudioMeasure&) const = default;
};

// Level of all samples and the spectrum of the last min(size, 4096) of them (Hann window).
// Pure; safe on any thread (transforms are kept per thread).
AudioMeasure measure_audio(std::span<const float> samples, double sample_rate = 48000.0);

// The same for a thread that must never wait (an audio stream): absent while another thread is
// planning a transform and this thread has none of the length it needs yet, so that a display
// skips a block rather than hold up the audio.
std::optional<AudioMeasure> measure_audio_without_waiting(std::span<const float> samples,
                                                          double sample_rate = 48000.0);

// The meter's fill: -60 dBFS and below read 0, 0 dBFS and above 100, linear between, rounded to
// the nearest integer with halves to the even neighbour.
int meter_percent(double dbfs);

}  // namespace modem
