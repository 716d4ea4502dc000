// MRV1 application frame: the envelope around every message text the program sends.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace modem {

inline constexpr std::uint8_t FRAME_MAGIC[4] = {'M', 'R', 'V', '1'};
inline constexpr std::uint8_t FRAME_VERSION = 1;
inline constexpr int TYPE_TEXT = 1;
inline constexpr int TYPE_CQ = 2;
inline constexpr int TYPE_REPORT = 3;
inline constexpr int TYPE_QSL = 4;
inline constexpr int TYPE_FINAL = 5;
inline constexpr std::size_t FRAME_HEADER_BYTES = 10;
inline constexpr std::size_t FRAME_OVERHEAD_BYTES = 14;  // header + CRC-32
inline constexpr std::size_t FRAME_MAX_PAYLOAD = 4096;

// A parsed frame.
struct Frame {
    int type = 0;          // 0..255, as received (not validated here)
    int seq = 0;           // 0..65535
    std::string text;      // the payload, valid UTF-8
    std::size_t size = 0;  // input bytes the frame occupied: 14 + payload length
    bool operator==(const Frame&) const = default;
};

// Frames a UTF-8 text; throws std::length_error("payload too large") above 4096 bytes.
std::vector<std::uint8_t> pack_frame(int msg_type, std::uint32_t seq, std::string_view text);

// Parses a frame at the start of data (bytes may follow it); absent for anything malformed.
// Never throws.
std::optional<Frame> unpack_frame(std::span<const std::uint8_t> data);

}  // namespace modem
