// Feeds arbitrary bytes to the CI-V reply reader: once through the frame finder directly, and
// once as everything a radio says to a controller that connects and runs every operation.
//
// Beyond not crashing, it checks what the program relies on: a reply found is a frame from the
// radio to us within the bytes; values read are within their ranges; every frame the
// controller sends is well formed; a key-on that was not confirmed is followed by a key-off;
// and the key-off kept for a dying process is there while the radio may be keyed and gone once
// the port is closed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "rig/civ.h"
#include "rig/ptt_release.h"
#include "tools/fuzz/fuzz_support.h"

namespace {

using fuzz::check;

constexpr std::uint8_t RADIO = 0x94;

void check_found(std::span<const std::uint8_t> bytes, std::optional<std::uint8_t> command) {
    if (bytes.empty() || bytes.back() != 0xFD) return;
    const auto reply = rig::find_civ_reply(bytes, RADIO, command);
    if (!reply) return;
    check(reply->size() >= 6 && reply->size() <= bytes.size());
    check(std::equal(reply->begin(), reply->end(), bytes.end() - reply->size()));
    check((*reply)[0] == 0xFE && (*reply)[1] == 0xFE && reply->back() == 0xFD);
    check((*reply)[2] == 0xE0 && (*reply)[3] == RADIO);
    if (command) check((*reply)[4] == *command || (*reply)[4] == 0xFB || (*reply)[4] == 0xFA);
}

// Key-on and key-off frames among what was written, in order: true for on.
std::vector<bool> ptt_frames(const std::vector<std::vector<std::uint8_t>>& written) {
    std::vector<bool> frames;
    for (const auto& frame : written)
        if (frame.size() == 8 && frame[4] == 0x1C && frame[5] == 0x00 && frame[6] <= 1)
            frames.push_back(frame[6] == 1);
    return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    check_found(bytes, std::nullopt);
    check_found(bytes, 0x03);

    auto shared = std::make_shared<fuzz::ScriptedPort::Shared>();
    shared->input = bytes;
    {
        rig::CivController civ(RADIO, "IC-7300");
        civ.set_port_opener([shared](const std::string&, const rig::SerialSettings&) {
            return std::make_unique<fuzz::ScriptedPort>(shared);
        });
        const auto status = civ.connect("FUZZ", "9600");
        if (status.connected) {
            check(status.frequency_hz && *status.frequency_hz >= 100'000 &&
                  *status.frequency_hz <= 15'000'000'000);
            const auto filter = civ.read_filter();
            if (filter) {
                check(filter->kind == "ICOM" && filter->mode.size() == 2 && filter->mode[1] <= 1);
                check(filter->value && *filter->value >= 1 && *filter->value <= 3);
            }
            for (const auto& [name, code] : rig::CivController::FEATURES)
                (void)civ.read_feature(name);
            try {
                (void)civ.read_transmitting();
            } catch (const rig::SerialError&) {
            }
            (void)civ.set_frequency(14'074'000);
            (void)civ.set_filter(2, filter);
            (void)civ.set_feature("NR", true);

            const std::size_t before = ptt_frames(shared->written).size();
            const bool keyed = civ.set_ptt(true);
            const auto frames = ptt_frames(shared->written);
            check(frames.size() > before);  // the key-on went out
            check(civ.key_off_armed());
            // Not confirmed: released at once, since the caller will not unkey.
            if (!keyed) check(!frames.back());
            if (civ.set_ptt(false)) check(!civ.key_off_armed());
            check(!ptt_frames(shared->written).back());
        }
        // Every frame sent is one command to the radio: no end byte inside it.
        for (const auto& frame : shared->written) {
            check(frame.size() >= 6 && frame[0] == 0xFE && frame[1] == 0xFE);
            check(frame[2] == RADIO && frame[3] == 0xE0 && frame.back() == 0xFD);
            check(std::count(frame.begin(), frame.end(), 0xFD) == 1);
        }
        civ.disconnect();
        check(!civ.key_off_armed());
    }
    check(rig::published_key_offs().empty());
    return 0;
}
