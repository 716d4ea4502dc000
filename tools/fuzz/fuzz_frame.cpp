// Feeds arbitrary bytes to the MRV1 frame parser.
//
// Beyond not crashing, it checks that an accepted frame is consistent with the bytes it came
// from: it lies within the input, and packing its fields again gives exactly those bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "modem/frame.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto frame = modem::unpack_frame(bytes);
    if (!frame) return 0;

    check(frame->size == modem::FRAME_OVERHEAD_BYTES + frame->text.size());
    check(frame->size <= size);
    check(frame->type >= 0 && frame->type <= 255);
    check(frame->seq >= 0 && frame->seq <= 65535);
    if (frame->text.size() <= modem::FRAME_MAX_PAYLOAD) {
        const auto packed =
            modem::pack_frame(frame->type, static_cast<std::uint32_t>(frame->seq), frame->text);
        check(std::ranges::equal(packed, bytes.first(frame->size)));
    }
    return 0;
}
