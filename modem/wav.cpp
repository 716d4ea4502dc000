#include "modem/wav.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>

namespace modem {
namespace {

constexpr std::uint16_t FORMAT_PCM = 1;
constexpr std::uint16_t FORMAT_FLOAT = 3;
constexpr std::uint16_t FORMAT_EXTENSIBLE = 0xFFFE;

std::uint32_t u32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t u16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

[[noreturn]] void fail(const std::string& why) {
    throw std::runtime_error("WAV: " + why);
}

float decode_sample(const std::uint8_t* p, std::uint16_t format, int bits) {
    if (format == FORMAT_FLOAT) {
        if (bits == 32) {
            std::uint32_t raw = u32(p);
            float v;
            std::memcpy(&v, &raw, sizeof v);
            return std::isfinite(v) ? v : 0.0f;
        }
        std::uint64_t raw = u32(p) | (static_cast<std::uint64_t>(u32(p + 4)) << 32);
        double v;
        std::memcpy(&v, &raw, sizeof v);
        // A double beyond the float range would become infinite, as meaningless as a NaN.
        return std::isfinite(v) && std::abs(v) <= std::numeric_limits<float>::max()
                   ? static_cast<float>(v)
                   : 0.0f;
    }
    switch (bits) {
        case 8:
            return (static_cast<int>(p[0]) - 128) / 128.0f;
        case 16:
            return static_cast<std::int16_t>(u16(p)) / 32768.0f;
        case 24: {
            std::int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
            if (v & 0x800000) v -= 0x1000000;
            return static_cast<float>(v / 8388608.0);
        }
        default:
            return static_cast<float>(static_cast<std::int32_t>(u32(p)) / 2147483648.0);
    }
}

void put16(std::string& s, std::uint16_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

std::vector<float> WavAudio::mono() const {
    if (channels <= 1) return samples;
    std::vector<float> out(frames());
    for (std::size_t f = 0; f < out.size(); ++f) {
        double sum = 0.0;
        for (int c = 0; c < channels; ++c) sum += samples[f * channels + c];
        out[f] = static_cast<float>(sum / channels);
    }
    return out;
}

WavAudio parse_wav(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        fail("not a RIFF/WAVE file");
    std::uint16_t format = 0;
    int channels = 0;
    int bits = 0;
    std::uint32_t rate = 0;
    bool have_format = false;
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::uint8_t* chunk = bytes.data() + at;
        const std::uint32_t size = u32(chunk + 4);
        const std::size_t body = at + 8;
        const std::size_t available = bytes.size() - body;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16 || available < 16) fail("format chunk too short");
            const std::uint8_t* f = bytes.data() + body;
            format = u16(f);
            channels = u16(f + 2);
            rate = u32(f + 4);
            bits = u16(f + 14);
            if (format == FORMAT_EXTENSIBLE) {
                if (size < 40 || available < 40) fail("extensible format chunk too short");
                format = u16(f + 24);  // the first two bytes of the sub-format GUID
            }
            have_format = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!have_format) fail("data before format");
            const bool pcm =
                format == FORMAT_PCM && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
            const bool floating = format == FORMAT_FLOAT && (bits == 32 || bits == 64);
            if (!pcm && !floating)
                fail("unsupported sample format " + std::to_string(format) + "/" +
                     std::to_string(bits) + " bit");
            if (channels < 1) fail("no channels");
            if (rate < 1 || rate > static_cast<std::uint32_t>(std::numeric_limits<int>::max()))
                fail("bad sample rate");
            const std::size_t width = static_cast<std::size_t>(bits / 8);
            const std::size_t frame = width * static_cast<std::size_t>(channels);
            const std::size_t length = std::min<std::size_t>(size, available);
            const std::size_t count = length / frame * channels;
            WavAudio audio;
            audio.sample_rate = static_cast<int>(rate);
            audio.channels = channels;
            audio.samples.resize(count);
            const std::uint8_t* p = bytes.data() + body;
            for (std::size_t i = 0; i < count; ++i)
                audio.samples[i] = decode_sample(p + i * width, format, bits);
            return audio;
        }
        at = body + size + (size & 1u);  // chunks are padded to an even length
        if (at < body) break;            // overflow on a corrupt size
    }
    fail("no data chunk");
}

WavAudio read_wav(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot open " + path.string());
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    return parse_wav(bytes);
}

void write_wav_mono16(const std::filesystem::path& path, std::span<const std::int16_t> samples,
                      int sample_rate) {
    if (sample_rate < 1) throw std::invalid_argument("sample rate must be positive");
    const std::uint64_t data_size = static_cast<std::uint64_t>(samples.size()) * 2;
    if (data_size > 0xFFFF'FFFFull - 36) throw std::runtime_error("WAV: too long");
    std::string out;
    out.reserve(44 + data_size);
    out += "RIFF";
    put32(out, static_cast<std::uint32_t>(36 + data_size));
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, FORMAT_PCM);
    put16(out, 1);
    put32(out, static_cast<std::uint32_t>(sample_rate));
    put32(out, static_cast<std::uint32_t>(sample_rate) * 2);
    put16(out, 2);
    put16(out, 16);
    out += "data";
    put32(out, static_cast<std::uint32_t>(data_size));
    for (std::int16_t v : samples) put16(out, static_cast<std::uint16_t>(v));
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) throw std::runtime_error("WAV: cannot create " + path.string());
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    file.close();
    if (!file) throw std::runtime_error("WAV: cannot write " + path.string());
}

void write_wav_mono16(const std::filesystem::path& path, std::span<const float> samples,
                      int sample_rate) {
    std::vector<std::int16_t> pcm(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const float v = std::isfinite(samples[i]) ? std::clamp(samples[i], -1.0f, 1.0f) : 0.0f;
        pcm[i] = static_cast<std::int16_t>(v * 32767.0f);  // the conversion cuts towards zero
    }
    write_wav_mono16(path, std::span<const std::int16_t>(pcm), sample_rate);
}

}  // namespace modem
