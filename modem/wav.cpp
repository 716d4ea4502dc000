/*
 * Reads WAV audio from a file, a pipe or bytes in memory, and writes 16-bit mono files.
 * WavReader's constructors call _open_header, which walks the RIFF chunks through _read_bytes and
 * _skip until it reaches the data chunk, recording format, channels, rate, bits and how many data
 * bytes remain. read then pulls whole frames through the same byte reader, and decode_sample turns
 * each sample into a float. _position, advanced by both _read_bytes and _skip, is what every size
 * check compares with the known file size. read_wav and parse_wav drain a reader into a WavAudio,
 * and the writers build the whole file in memory before opening it.
 */
#include "modem/wav.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>

namespace modem {
namespace {

// Format tags of the fmt chunk; the extensible tag is replaced by its sub-format's tag before the
// format is checked.
constexpr std::uint16_t FORMAT_PCM = 1;
constexpr std::uint16_t FORMAT_FLOAT = 3;
constexpr std::uint16_t FORMAT_EXTENSIBLE = 0xFFFE;

// Little-endian readers, as RIFF stores every number that way. The top byte is widened to unsigned
// before its shift by 24, so a byte of 0x80 or more does not pass through a signed int. Bytes 10
// 00 00 00 give 16.
std::uint32_t u32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t u16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Turns an errno value into the system's wording for messages.
std::string reason_of(int err) {
    return std::generic_category().message(err);
}

// On Windows the path is opened through its wide-character form, so names outside the local code
// page still open; elsewhere the native narrow path is used.
std::FILE* open_file(const std::filesystem::path& path, bool write) {
#if defined(_WIN32)
    return _wfopen(path.c_str(), write ? L"wb" : L"rb");
#else
    return std::fopen(path.c_str(), write ? "wb" : "rb");
#endif
}

// Decodes the sample at p into -1 ... +1; float data comes back as stored. 64-bit floats are
// narrowed by hand so NaN stays NaN and magnitudes too large for a float become an infinity of the
// same sign, which read then counts and replaces with 0.
float decode_sample(const std::uint8_t* p, std::uint16_t format, int bits) {
    if (format == FORMAT_FLOAT) {
        if (bits == 32) {
            std::uint32_t raw = u32(p);
            float v;
            std::memcpy(&v, &raw, sizeof v);
            return v;
        }
        std::uint64_t raw = u32(p) | (static_cast<std::uint64_t>(u32(p + 4)) << 32);
        double v;
        std::memcpy(&v, &raw, sizeof v);
        if (std::isnan(v)) return std::numeric_limits<float>::quiet_NaN();
        if (std::abs(v) > std::numeric_limits<float>::max())  // beyond what a float holds
            return std::copysign(std::numeric_limits<float>::infinity(),
                                 static_cast<float>(v > 0 ? 1 : -1));
        return static_cast<float>(v);
    }
    // Integer PCM: 8-bit is unsigned with 128 as zero, so byte 0 gives -1.0 and 255 gives 127/128.
    // Wider sizes are signed and divided by 2^(bits-1). The default case serves only 32 bits,
    // because _open_header refuses every other size.
    switch (bits) {
        case 8:
            return (static_cast<int>(p[0]) - 128) / 128.0f;
        case 16:
            return static_cast<std::int16_t>(u16(p)) / 32768.0f;
        case 24: {
            // 24-bit samples are sign-extended by hand: bytes 00 00 80 give 0x800000, minus
            // 0x1000000 is -8388608, which divides to -1.0.
            std::int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
            if (v & 0x800000) v -= 0x1000000;
            return static_cast<float>(v / 8388608.0);
        }
        default:
            return static_cast<float>(static_cast<std::int32_t>(u32(p)) / 2147483648.0);
    }
}

// Little-endian writers appending to the file image.
void put16(std::string& s, std::uint16_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

// Averages the channels of each frame in double, so a stereo frame of 0.5 and -0.25 gives 0.125. A
// single channel is returned as it is.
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

// _name is set first so that every message, the open failure included, names the path.
WavReader::WavReader(const std::filesystem::path& path) : _name(path.string()) {
    std::error_code ec;
    // Opening a folder for reading succeeds on some systems and fails only at the first read.
    if (std::filesystem::is_directory(path, ec))
        throw std::runtime_error("cannot open " + _name + ": " + reason_of(EISDIR));
    // errno is cleared so that an open which fails without setting a reason is reported as EIO,
    // not as a stale error.
    errno = 0;
    _file = open_file(path, false);
    if (!_file) {
        const int err = errno;
        throw std::runtime_error("cannot open " + _name + ": " + reason_of(err ? err : EIO));
    }
    // The size is only taken for regular files. Pipes and devices leave _file_size empty, which
    // makes _skip read instead of seek and leaves the frame count unknown unless the header states
    // it.
    if (std::filesystem::is_regular_file(path, ec)) {
        const auto size = std::filesystem::file_size(path, ec);
        if (!ec) _file_size = size;
    }
    // A destructor does not run when a constructor throws, so the file opened above is closed here
    // before the header error is passed on.
    try {
        _open_header();
    } catch (...) {
        std::fclose(_file);
        _file = nullptr;
        throw;
    }
}

// The span's length serves as the file size, so the same size checks apply; nothing is opened, so
// nothing needs closing on a throw.
WavReader::WavReader(std::span<const std::uint8_t> bytes)
    : _name("WAV"), _bytes(bytes), _file_size(bytes.size()) {
    _open_header();
}

WavReader::~WavReader() {
    if (_file) std::fclose(_file);
}

void WavReader::_fail(const std::string& why) const {
    throw std::runtime_error(_name + ": " + why);
}

// Reads up to n bytes from the file or the span and advances _position by what arrived. A short
// count means the input ended, while a stream error throws, so callers tell the two apart by
// comparing the count with n.
std::size_t WavReader::_read_bytes(std::uint8_t* out, std::size_t n) {
    std::size_t got = 0;
    if (_file) {
        errno = 0;
        got = std::fread(out, 1, n, _file);
        if (got < n && std::ferror(_file)) {
            const int err = errno;
            throw std::runtime_error("cannot read " + _name + ": " + reason_of(err ? err : EIO));
        }
    } else {
        // _at never passes the span's size, because it only ever grows by at most what remains.
        got = std::min(n, _bytes.size() - _at);
        std::copy_n(_bytes.data() + _at, got, out);
        _at += got;
    }
    _position += got;
    return got;
}

// Moves n bytes forward without keeping them. Running out of input is not an error here; the next
// header read finds it.
void WavReader::_skip(std::uint64_t n) {
    if (!_file) {
        const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(n, _bytes.size() - _at));
        _at += step;
        _position += step;
        return;
    }
    // A file on disk is skipped by seeking (never past its end), a pipe or device by reading.
    if (_file_size) {
        // Seeking is limited to what remains of the file, in steps of 2^30 so that each fits a
        // long, because a seek past the end succeeds and would hide that the file is short.
        const std::uint64_t left = *_file_size > _position ? *_file_size - _position : 0;
        std::uint64_t step = std::min(n, left);
        while (step > 0) {
            const std::uint64_t part = std::min<std::uint64_t>(step, 1u << 30);
            if (std::fseek(_file, static_cast<long>(part), SEEK_CUR) != 0) break;
            _position += part;
            step -= part;
            n -= part;
        }
        // When a seek failed while the file still has bytes, the rest of n is read and discarded
        // below.
        if (n == 0 || _position >= *_file_size) return;
    }
    // Reading in 4 KB pieces keeps memory fixed for a pipe; a read of zero bytes is the end of
    // input.
    std::uint8_t scratch[4096];
    while (n > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(n, sizeof scratch));
        const std::size_t got = _read_bytes(scratch, want);
        if (got == 0) return;
        n -= got;
    }
}

// Checks the 12-byte RIFF/WAVE preamble, then walks the chunks up to the data chunk and returns
// with the read position at its first sample byte. The fmt chunk must come before data.
void WavReader::_open_header() {
    std::uint8_t riff[12];
    if (_read_bytes(riff, sizeof riff) < sizeof riff || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0)
        _fail("not a RIFF/WAVE file");
    bool have_format = false;
    std::uint32_t rate = 0;
    for (;;) {
        std::uint8_t head[8];
        if (_read_bytes(head, sizeof head) < sizeof head) _fail("no data chunk");
        const std::uint32_t size = u32(head + 4);
        // Chunks are padded to an even length: a size of 17 occupies 18 bytes.
        const std::uint64_t padded = static_cast<std::uint64_t>(size) + (size & 1u);
        if (std::memcmp(head, "fmt ", 4) == 0) {
            if (size < 16) _fail("format chunk too short");
            // Up to 40 bytes of fmt are kept, enough for the extensible layout. Zero-filling
            // leaves the fields a short chunk lacks at 0, and the rest of the chunk with its pad
            // byte is skipped below.
            std::uint8_t f[40] = {};
            const std::size_t want = std::min<std::uint32_t>(size, sizeof f);
            if (_read_bytes(f, want) < want) _fail("format chunk too short");
            _format = u16(f);
            _channels = u16(f + 2);
            rate = u32(f + 4);
            _bits = u16(f + 14);
            if (_format == FORMAT_EXTENSIBLE) {
                if (want < 40) _fail("extensible format chunk too short");
                _format = u16(f + 24);  // the first two bytes of the sub-format GUID
            }
            have_format = true;
            _skip(padded - want);
            continue;
        }
        // Any chunk other than fmt and data is skipped whole, pad byte included.
        if (std::memcmp(head, "data", 4) != 0) {
            _skip(padded);
            continue;
        }
        if (!have_format) _fail("data before format");
        // Only the layouts decode_sample handles pass: 8/16/24/32-bit PCM and 32/64-bit float.
        const bool pcm =
            _format == FORMAT_PCM && (_bits == 8 || _bits == 16 || _bits == 24 || _bits == 32);
        const bool floating = _format == FORMAT_FLOAT && (_bits == 32 || _bits == 64);
        if (!pcm && !floating)
            _fail("unsupported sample format " + std::to_string(_format) + "/" +
                  std::to_string(_bits) + " bit");
        if (_channels < 1) _fail("no channels");
        // The rate must fit an int, since sample_rate() returns one.
        if (rate < 1 || rate > static_cast<std::uint32_t>(std::numeric_limits<int>::max()))
            _fail("bad sample rate");
        _rate = static_cast<int>(rate);
        // Bytes per frame: 16-bit stereo gives 2 * 2 = 4.
        const std::uint64_t frame = static_cast<std::uint64_t>(_bits / 8) * _channels;
        _declared = size;
        // Bytes the file still holds after the chunk header, known only when the file's size is.
        const std::optional<std::uint64_t> left =
            _file_size ? std::optional(*_file_size > _position ? *_file_size - _position : 0)
                       : std::nullopt;
        if (size == 0) {
            // What a recorder writes first and fills in when it stops.
            _warnings.push_back(_name +
                                ": the data chunk gives no size (a recording that was not "
                                "finished?); reading the samples to the end of the file");
        } else if (left && size > *left) {
            _warnings.push_back(_name + ": the data chunk claims " + std::to_string(size) +
                                " bytes but the file holds " + std::to_string(*left) +
                                " (cut short, or a recording that was not finished?); reading "
                                "the samples to the end of the file");
        } else if (size != 0xFFFF'FFFFu || left) {
            // 0xFFFFFFFF is what a writer that cannot go back, into a pipe, puts there.
            _data_left = size;
        }
        // A trusted data size sets the frame count: 1000 bytes of 16-bit stereo give 250 frames.
        // Otherwise the rest of the file is counted; for a pipe the count and _data_left both stay
        // empty, and read runs to the end of input.
        if (_data_left) {
            _frames = *_data_left / frame;
        } else if (left) {
            _frames = *left / frame;
        }
        return;
    }
}

// Reads as many whole frames as out holds, limited by what the data chunk has left: 8192 floats of
// 16-bit stereo ask for 4096 frames, 16384 bytes. When out's length is not a multiple of the
// channel count, its last partial frame stays unused.
std::size_t WavReader::read(std::span<float> out) {
    if (_ended || _channels < 1) return 0;
    const std::size_t width = static_cast<std::size_t>(_bits / 8);
    const std::size_t frame = width * static_cast<std::size_t>(_channels);
    std::uint64_t want = out.size() / static_cast<std::size_t>(_channels) * frame;
    if (_data_left) want = std::min(want, *_data_left);
    // A zero request ends reading only once the data chunk is used up; a span too small for one
    // frame returns 0 without ending.
    if (want == 0) {
        if (_data_left && *_data_left == 0) _ended = true;
        return 0;
    }
    _buffer.resize(static_cast<std::size_t>(want));
    const std::size_t got = _read_bytes(_buffer.data(), _buffer.size());
    if (_data_left) *_data_left -= got;
    _data_read += got;
    // A short read means the input ended; the warning is given only when the chunk's own size
    // promised more.
    if (got < want) {
        _ended = true;
        if (_data_left && *_data_left > 0) {
            _warnings.push_back(_name + ": the file ends after " + std::to_string(_data_read) +
                                " of the " + std::to_string(_declared) +
                                " bytes its data chunk claims (cut short?)");
        }
    }
    // A trailing partial frame is dropped: 7 bytes of 16-bit stereo decode as 1 frame.
    const std::size_t frames = got / frame;
    const std::size_t count = frames * static_cast<std::size_t>(_channels);
    for (std::size_t i = 0; i < count; ++i) {
        float v = decode_sample(_buffer.data() + i * width, _format, _bits);
        // Non-finite values become 0 before the peak is updated, so the peak stays finite.
        if (!std::isfinite(v)) {
            ++_non_finite;
            v = 0.0f;
        }
        _peak = std::max(_peak, static_cast<double>(std::abs(v)));
        out[i] = v;
    }
    return frames;
}

// Reads interleaved frames into a scratch buffer sized for out's length in frames, then averages
// each frame as WavAudio::mono does.
std::size_t WavReader::read_mono(std::span<float> out) {
    if (_channels == 1) return read(out);
    _interleaved.resize(out.size() * static_cast<std::size_t>(_channels));
    const std::size_t frames = read(_interleaved);
    for (std::size_t f = 0; f < frames; ++f) {
        double sum = 0.0;
        for (int c = 0; c < _channels; ++c) sum += _interleaved[f * _channels + c];
        out[f] = static_cast<float>(sum / _channels);
    }
    return frames;
}

namespace {

// Reserves once when the frame count is known, then appends 4096-frame blocks until read returns
// 0.
WavAudio read_all(WavReader& reader) {
    WavAudio audio;
    audio.sample_rate = reader.sample_rate();
    audio.channels = reader.channels();
    if (const auto frames = reader.frames())
        audio.samples.reserve(static_cast<std::size_t>(*frames) * audio.channels);
    std::vector<float> block(4096 * static_cast<std::size_t>(audio.channels));
    while (const std::size_t frames = reader.read(block))
        audio.samples.insert(audio.samples.end(), block.begin(),
                             block.begin() + static_cast<std::ptrdiff_t>(frames * audio.channels));
    return audio;
}

}  // namespace

// The reader lives only for this call, so the bytes need only stay valid until it returns.
WavAudio parse_wav(std::span<const std::uint8_t> bytes) {
    WavReader reader(bytes);
    return read_all(reader);
}

WavAudio read_wav(const std::filesystem::path& path) {
    WavReader reader(path);
    return read_all(reader);
}

// Builds the 44-byte header and the samples in memory, then writes them with one call. The RIFF
// size is a 32-bit field counting 36 header bytes plus the data: 1000 samples give a data size of
// 2000 and a RIFF size of 2036.
void write_wav_mono16(const std::filesystem::path& path, std::span<const std::int16_t> samples,
                      int sample_rate) {
    if (sample_rate < 1) throw std::invalid_argument("sample rate must be positive");
    const std::uint64_t data_size = static_cast<std::uint64_t>(samples.size()) * 2;
    if (data_size > 0xFFFF'FFFFull - 36)
        throw std::runtime_error("cannot write " + path.string() + ": too long for a WAV file");
    std::string out;
    out.reserve(44 + data_size);
    out += "RIFF";
    put32(out, static_cast<std::uint32_t>(36 + data_size));
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, FORMAT_PCM);
    put16(out, 1);
    put32(out, static_cast<std::uint32_t>(sample_rate));
    // Byte rate is the rate times 2 bytes per 16-bit mono frame; the block alignment below is the
    // same 2.
    put32(out, static_cast<std::uint32_t>(sample_rate) * 2);
    put16(out, 2);
    put16(out, 16);
    out += "data";
    put32(out, static_cast<std::uint32_t>(data_size));
    for (std::int16_t v : samples) put16(out, static_cast<std::uint16_t>(v));
    // A folder path is refused first, so the error reads EISDIR on every system.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        throw std::runtime_error("cannot create " + path.string() + ": " + reason_of(EISDIR));
    errno = 0;
    std::FILE* file = open_file(path, true);
    if (!file) {
        const int err = errno;
        throw std::runtime_error("cannot create " + path.string() + ": " +
                                 reason_of(err ? err : EIO));
    }
    // Both the write and the close must succeed; a close failure is reported only when the write
    // gave no error, so the first cause is the one named.
    errno = 0;
    const bool written = std::fwrite(out.data(), 1, out.size(), file) == out.size();
    int err = written ? 0 : errno;
    if (std::fclose(file) != 0 && err == 0) err = errno ? errno : EIO;
    if (!written || err != 0)
        throw std::runtime_error("cannot write " + path.string() + ": " +
                                 reason_of(err ? err : EIO));
}

void write_wav_mono16(const std::filesystem::path& path, std::span<const float> samples,
                      int sample_rate) {
    std::vector<std::int16_t> pcm(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // NaN and infinities are written as 0 and other values clamped: 0.5 gives 16383.5, cut to
        // 16383, and -1.0 gives -32767, so -32768 never appears.
        const float v = std::isfinite(samples[i]) ? std::clamp(samples[i], -1.0f, 1.0f) : 0.0f;
        pcm[i] = static_cast<std::int16_t>(v * 32767.0f);  // the conversion cuts towards zero
    }
    write_wav_mono16(path, std::span<const std::int16_t>(pcm), sample_rate);
}

}  // namespace modem
