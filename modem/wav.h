// WAV files: reading the common PCM and float layouts, writing 16-bit mono.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace modem {

// Decoded audio: samples in -1 ... +1, channels interleaved.
struct WavAudio {
    int sample_rate = 0;  // Hz, as stated in the file
    int channels = 0;     // >= 1
    std::vector<float> samples;
    bool operator==(const WavAudio&) const = default;

    std::size_t frames() const { return channels > 0 ? samples.size() / channels : 0; }
    std::vector<float> mono() const;  // the mean of the channels of every frame
};

// Reads 8-bit unsigned, 16/24/32-bit signed integer PCM and 32/64-bit float WAV files, plain or
// WAVE_FORMAT_EXTENSIBLE. Integer samples are divided by 2^(bits - 1). Throws std::runtime_error
// with a reason for files it cannot read; a data chunk cut short keeps the whole frames it holds.
WavAudio read_wav(const std::filesystem::path& path);
WavAudio parse_wav(std::span<const std::uint8_t> bytes);

// Writes one channel of 16-bit PCM. Float samples are limited to -1 ... +1, multiplied by 32767
// and cut towards zero. Throws std::runtime_error when the file cannot be written.
void write_wav_mono16(const std::filesystem::path& path, std::span<const float> samples,
                      int sample_rate);
void write_wav_mono16(const std::filesystem::path& path, std::span<const std::int16_t> samples,
                      int sample_rate);

}  // namespace modem
