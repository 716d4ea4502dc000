// The one transmit tone profile, and the occupied-bandwidth check every burst passes before it
// may be sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace modem {

inline constexpr std::string_view TX_PROFILE = "narrow_100";  // the only transmit profile
inline constexpr int TX_AF_HZ = 1500;          // nominal audio centre of transmissions, Hz
inline constexpr int TX_POINTS = 32;           // samples per carrier cycle at 48000 Hz
inline constexpr int TX_CYCLES = 24;           // carrier cycles per symbol (62.5 bit/s)
inline constexpr float TX_AMPLITUDE = 0.5f;    // peak of the transmit tone
inline constexpr int AF_OBW_TARGET_HZ = 1500;  // largest permitted 99 % bandwidth, Hz
// Samples on either side of a shaped phase reversal (about 1 ms). Longer tapers narrow the
// signal further but take more of its energy; at 50 the 99 % bandwidth of any burst stays under
// 450 Hz and even a payload that reverses at every bit loses under 0.3 dB.
inline constexpr std::size_t TX_TAPER = 50;

// Shaped is what the program sends unless the operator asks for the format's exact samples,
// whose hard phase jumps spread the signal over more than a kilohertz.
enum class TxWaveform { shaped, unshaped };

// The 16 kHz receive-only format: XPSK 10 x 10 made at 16000 Hz, heard in every third sample.
inline constexpr int WEB_RATE = 16000;
inline constexpr int WEB_POINTS = 10;
inline constexpr int WEB_CYCLES = 10;
inline constexpr int WEB_AF_HZ = 1600;
inline constexpr int WEB_DECIMATION = 3;  // 48000 / 16000

// Whatever profile a configuration holds (an older wideband preset, nothing at all), the
// program transmits the one profile.
template <typename Stored>
std::string normalize_profile(const Stored&) {
    return std::string(TX_PROFILE);
}
inline std::string normalize_profile() {
    return std::string(TX_PROFILE);
}

// The burst of the transmit tone (sine 32 x 24, amplitude 0.5, 48000 Hz) for payload, its
// reversals shaped over TX_TAPER samples or not. The profile and frequency do not change it.
std::vector<float> modulate_profile(std::string_view profile, double af_hz,
                                    std::span<const std::uint8_t> payload,
                                    TxWaveform waveform = TxWaveform::shaped);

// 99 % occupied audio bandwidth: the band holding all but 0.5 % of the power on either side.
struct OccupiedBandwidth {
    double width_hz = 0.0;  // high_hz - low_hz
    double low_hz = 0.0;    // 0.5 % of the power lies below
    double high_hz = 0.0;   // 0.5 % of the power lies above
    bool operator==(const OccupiedBandwidth&) const = default;
};

// Averaged periodogram of 16384-sample Hann-windowed blocks with 50 % overlap; shorter input is
// zero-padded to one block, samples after the last whole block are not measured and blocks
// below 1e-6 full scale are skipped as silent. Throws std::runtime_error("No audio signal")
// when nothing was measured. Cost is linear in the length; memory is fixed.
OccupiedBandwidth audio_occupied_bandwidth(std::span<const float> samples,
                                           double sample_rate = 48000.0);

// The same measurement on audio that arrives in pieces of any size: add() them in order, then
// take result(). Memory is fixed whatever the length.
class BandwidthMeter {
public:
    explicit BandwidthMeter(double sample_rate = 48000.0);
    void add(std::span<const float> samples);
    // Throws std::runtime_error("No audio signal") when nothing was measured.
    OccupiedBandwidth result() const;

private:
    void _block(std::span<const float> block);

    double _sample_rate;
    std::vector<float> _pending;  // what has come of the next block
    std::vector<double> _power;   // summed periodograms
    std::uint64_t _total = 0;     // samples added
};

}  // namespace modem
