// WAV files: reading the common PCM and float layouts, whole or block by block, and writing
// 16-bit mono.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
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

// Reads a WAV file block by block, in memory that does not grow with the file: the header is
// read and checked first (anything but RIFF/WAVE is refused after its first 12 bytes), then the
// samples as they are asked for. Pipes and devices work as well as files.
//
// 8-bit unsigned, 16/24/32-bit signed integer PCM and 32/64-bit float, plain or
// WAVE_FORMAT_EXTENSIBLE; integer samples are divided by 2^(bits - 1). A data chunk whose size
// is 0 or runs past the end of the file (a recorder that stopped before writing it) is read to
// the end of the file; a file that ends early gives what it holds. Both leave a warning.
// Float samples that are NaN or infinite are read as 0 and counted. One owner.
class WavReader {
public:
    // Throws std::runtime_error naming the path once: "cannot open <path>: <the system's
    // reason>", or "<path>: <what is wrong with the header>".
    explicit WavReader(const std::filesystem::path& path);
    // The same rules on a file's bytes in memory, which must outlive the reader; errors read
    // "WAV: <what is wrong>".
    explicit WavReader(std::span<const std::uint8_t> bytes);
    ~WavReader();
    WavReader(const WavReader&) = delete;
    WavReader& operator=(const WavReader&) = delete;

    int sample_rate() const { return _rate; }   // Hz, as stated, 1 ... INT_MAX
    int channels() const { return _channels; }  // >= 1
    // Frames the data chunk holds, when that is known before reading them.
    std::optional<std::uint64_t> frames() const { return _frames; }

    // The next frames, channels interleaved, into out (a whole number of frames); returns the
    // frames read, 0 at the end. Throws std::runtime_error when reading fails.
    std::size_t read(std::span<float> out);
    // The same, each frame the mean of its channels.
    std::size_t read_mono(std::span<float> out);

    // What did not add up, in words for the user; grows while reading.
    const std::vector<std::string>& warnings() const { return _warnings; }
    std::uint64_t non_finite() const { return _non_finite; }  // NaN or infinite samples so far
    double peak() const { return _peak; }  // largest magnitude read so far, after the above

private:
    void _open_header();
    std::size_t _read_bytes(std::uint8_t* out, std::size_t n);
    void _skip(std::uint64_t n);
    [[noreturn]] void _fail(const std::string& why) const;

    std::string _name;  // for messages: the path, or "WAV" for bytes in memory
    std::FILE* _file = nullptr;
    std::span<const std::uint8_t> _bytes;  // in memory, when there is no file
    std::size_t _at = 0;                   // read position in _bytes
    std::optional<std::uint64_t> _file_size;
    std::uint64_t _position = 0;  // bytes consumed so far

    std::uint16_t _format = 0;
    int _bits = 0;
    int _rate = 0;
    int _channels = 0;
    std::optional<std::uint64_t> _frames;
    std::optional<std::uint64_t> _data_left;  // bytes of the data chunk still to read
    std::uint64_t _declared = 0;              // the data chunk's size as written
    std::uint64_t _data_read = 0;
    bool _declared_fits = true;  // the file holds all the data chunk says
    bool _ended = false;

    std::vector<std::uint8_t> _buffer;
    std::vector<float> _interleaved;
    std::vector<std::string> _warnings;
    std::uint64_t _non_finite = 0;
    double _peak = 0.0;
};

// The whole file at once, by WavReader's rules. Throws std::runtime_error with a reason.
WavAudio read_wav(const std::filesystem::path& path);
WavAudio parse_wav(std::span<const std::uint8_t> bytes);

// Writes one channel of 16-bit PCM. Float samples are limited to -1 ... +1, multiplied by 32767
// and cut towards zero. Throws std::runtime_error "cannot create <path>: <the system's reason>"
// (or "cannot write") when the file cannot be written.
void write_wav_mono16(const std::filesystem::path& path, std::span<const float> samples,
                      int sample_rate);
void write_wav_mono16(const std::filesystem::path& path, std::span<const std::int16_t> samples,
                      int sample_rate);

}  // namespace modem
