// Feeds arbitrary bytes to the Yaesu CAT reply reader, as everything a radio says to a
// controller that connects and runs every operation. The first byte picks the model.
//
// Beyond not crashing, it checks what the program relies on: values read are within their
// ranges and tables; every command sent is plain ASCII ending in its one ";"; a key-on that
// was not confirmed is followed by "TX0;", as is every key-off; and the key-off kept for a
// dying process is there while the radio may be keyed and gone once the port is closed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "rig/ptt_release.h"
#include "rig/yaesu.h"
#include "tools/fuzz/fuzz_support.h"

namespace {

using fuzz::check;

std::string text_of(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The last "TX0;" or "TX1;" written, or "".
std::string last_keying(const std::vector<std::vector<std::uint8_t>>& written) {
    for (auto it = written.rbegin(); it != written.rend(); ++it) {
        const std::string command = text_of(*it);
        if (command == "TX0;" || command == "TX1;") return command;
    }
    return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const char* model = data[0] & 1 ? "FTX-1" : "FT-991 / FT-991A";
    auto shared = std::make_shared<fuzz::ScriptedPort::Shared>();
    shared->input = std::span<const std::uint8_t>(data + 1, size - 1);
    {
        rig::YaesuController cat(model);
        cat.set_port_opener([shared](const std::string&, const rig::SerialSettings&) {
            return std::make_unique<fuzz::ScriptedPort>(shared);
        });
        const auto status = cat.connect("FUZZ", "38400");
        if (status.connected) {
            check(status.frequency_hz && *status.frequency_hz >= 30'000 &&
                  *status.frequency_hz <= 470'000'000);
            if (const auto hz = cat.read_frequency()) check(*hz >= 30'000 && *hz <= 470'000'000);
            const auto filter = cat.read_filter();
            if (filter) {
                check(filter->kind == "YAESU" && filter->mode.size() == 1 && filter->narrow);
                check(filter->options ==
                      rig::yaesu_width_options(model, static_cast<char>(filter->mode[0]),
                                               *filter->narrow));
                if (filter->value)
                    check(std::any_of(
                        filter->options.begin(), filter->options.end(),
                        [&](const rig::FilterOption& o) { return o.value == *filter->value; }));
            }
            for (const char* name : rig::RadioController::FEATURE_NAMES)
                (void)cat.read_feature(name);
            try {
                (void)cat.read_transmitting();
            } catch (const rig::SerialError&) {
            }
            (void)cat.set_frequency(14'074'000);
            (void)cat.set_filter(
                filter && !filter->options.empty() ? filter->options.back().value : 0, filter);
            (void)cat.set_narrow(true, filter);
            (void)cat.set_feature("NB", true);

            const bool keyed = cat.set_ptt(true);
            const std::string after_key_on = last_keying(shared->written);
            // Unconfirmed: released at once, since the caller will not unkey.
            if (!keyed && !after_key_on.empty()) check(after_key_on == "TX0;");
            if (!after_key_on.empty()) check(cat.key_off_armed());
            const bool released = cat.set_ptt(false);
            check(last_keying(shared->written) == "TX0;");
            if (released) check(!cat.key_off_armed());
        }
        for (const auto& command : shared->written) {
            check(!command.empty() && command.back() == ';');
            check(std::count(command.begin(), command.end(), ';') == 1);
            check(std::all_of(command.begin(), command.end(),
                              [](std::uint8_t c) { return c >= 0x20 && c < 0x7F; }));
        }
        cat.disconnect();
        check(!cat.key_off_armed());
    }
    check(rig::published_key_offs().empty());
    return 0;
}
