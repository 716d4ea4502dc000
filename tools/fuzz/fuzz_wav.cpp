// Feeds arbitrary bytes to the WAV reader.
//
// Beyond not crashing, it checks that what it accepts is usable audio: whole frames of at least
// one channel, never more samples than the bytes could hold, every sample finite, and a mono
// mix of the same length in frames.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

#include "modem/wav.h"
#include "tools/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzz::check;
    modem::WavAudio audio;
    try {
        audio = modem::parse_wav(std::span<const std::uint8_t>(data, size));
    } catch (const std::runtime_error&) {
        return 0;
    }
    check(audio.channels >= 1 && audio.sample_rate >= 1);
    check(audio.samples.size() % static_cast<std::size_t>(audio.channels) == 0);
    check(audio.samples.size() <= size);
    for (const float sample : audio.samples) check(std::isfinite(sample));
    const auto mono = audio.mono();
    check(mono.size() == audio.frames());
    for (const float sample : mono) check(std::isfinite(sample));
    return 0;
}
