// Sound devices as the operator sees them: the list offered for a choice, and the stored choice
// turned back into a device of the running system. Plain functions over a snapshot of the device
// list, so that the same rules serve PortAudio's list and a made-up one.
//
// A stored choice is never a device index (the host renumbers devices whenever one is plugged in
// or removed) but one of:
//   "AUTO" or ""          the system's default device of that direction
//   "UNSET"               no device chosen (Audio IN only); resolving it is an error
//   "host|name|ordinal"   a device key: host API name, device name, 1-based position among the
//                         devices of that exact name and host API ("host|name" means ordinal 1)
//   digits only           a device index stored by an older version; still accepted
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace modem {

// Every audio failure; what() is the text shown to the operator.
class AudioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::string_view AUDIO_AUTO = "AUTO";
inline constexpr std::string_view AUDIO_UNSET = "UNSET";

enum class Direction { input, output };

// One device of the host system.
struct DeviceInfo {
    std::string name;                           // UTF-8, exactly as the host reports it
    std::string host_api;                       // e.g. "ALSA", "Windows WASAPI"
    int max_input_channels = 0;                 // 0: not an input
    int max_output_channels = 0;                // 0: not an output
    std::optional<double> default_sample_rate;  // Hz; absent when the host gives none
    bool operator==(const DeviceInfo&) const = default;
};

// The host's device list at one moment. A device's position is its current index.
struct DeviceList {
    std::vector<DeviceInfo> devices;
    std::optional<int> default_input;   // index; absent when the system has none
    std::optional<int> default_output;  // index; absent when the system has none
    bool operator==(const DeviceList&) const = default;
};

// One entry of the list offered to the operator.
struct DeviceChoice {
    std::string label;  // "Mic (Windows WASAPI)", "Mic #2 (Windows WASAPI)"
    std::string key;    // the value to store: "Windows WASAPI|Mic|2"
    int index = 0;      // current index; shown for information, never stored
    bool operator==(const DeviceChoice&) const = default;
};

int channels(const DeviceInfo& device, Direction kind);  // channels in that direction

// Preference of a host API by its name, lower is better: WASAPI 0, ASIO 1, WDM-KS 2,
// DirectSound 3, MME 4, anything else 10.
int host_api_rank(std::string_view host_api);

// The form under which device names count as the same: white space trimmed, every inner run of
// white space one blank, Unicode case-folded.
std::string fold_device_name(std::string_view name);

// "host|name|ordinal".
std::string device_key(std::string_view host_api, std::string_view name, int ordinal);

// The choices for one direction, sorted by case-folded label. Devices whose names fold together
// are offered once per best-ranked host API only, numbered " #1", " #2" ... when that host API
// has several of them.
std::vector<DeviceChoice> device_choices(const DeviceList& list, Direction kind);

// The index of the device a stored value names, or absent for the default device. Throws
// AudioError with the operator's text: "Audio device is not selected", "Saved audio device is no
// longer available", "Invalid audio device selection", "Audio device is no longer available: "
// followed by the stored name.
std::optional<int> resolve_device(const DeviceList& list, std::string_view value,
                                  Direction kind = Direction::output);

}  // namespace modem
