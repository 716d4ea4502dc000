/*
 * Builds the operator's sorted list of device choices from a device snapshot and turns a stored
 * choice back into a current index. device_choices groups devices whose folded names match, keeps
 * only the best-ranked host API of each group, and labels and keys what is left. resolve_device
 * parses the stored value and counts exact matches to reach the key's ordinal. Both count ordinals
 * over devices of the same exact name and host API that have channels in that direction, so a key
 * built by the one is found by the other.
 */
#include "modem/audio_devices.h"

#include <QString>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <limits>
#include <utility>

namespace modem {

namespace {

QString qstring(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string trimmed(std::string_view name) {
    return qstring(name).trimmed().toStdString();
}

// Folded texts are compared as UTF-8 bytes, which orders them by code point.
std::string folded(std::string_view text) {
    return qstring(text).toCaseFolded().toStdString();
}

bool only_digits(std::string_view text) {
    // Empty text and signs are refused, so "+3" or "-1" go on to the key path and fail there for
    // lacking a bar.
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string_view> split_bars(std::string_view value) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t bar = value.find('|', start);
        // A length of npos takes the rest: "a||b" gives three parts with an empty middle one, and
        // a value ending in a bar gives an empty last part.
        parts.push_back(value.substr(start, bar == std::string_view::npos ? bar : bar - start));
        if (bar == std::string_view::npos) return parts;
        start = bar + 1;
    }
}

std::optional<long long> whole_number(std::string_view text) {
    // from_chars does not take a leading plus, so it is dropped first: "+2" gives 2 and "-2" gives
    // -2, while "", "+", "2x" and numbers too large for long long give nothing.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    long long number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return number;
}

}  // namespace

int channels(const DeviceInfo& device, Direction kind) {
    return kind == Direction::input ? device.max_input_channels : device.max_output_channels;
}

int host_api_rank(std::string_view host_api) {
    static constexpr std::pair<std::string_view, int> RANKS[] = {
        {"wasapi", 0}, {"asio", 1}, {"wdm-ks", 2}, {"directsound", 3}, {"mme", 4}};
    // The first table entry found anywhere in the lowercased name wins: "Windows WASAPI" ranks 0,
    // "Windows WDM-KS" 2 and "ALSA" 10.
    const std::string lower = qstring(host_api).toLower().toStdString();
    for (const auto& [token, rank] : RANKS)
        if (lower.find(token) != std::string::npos) return rank;
    return 10;
}

std::string fold_device_name(std::string_view name) {
    return qstring(name).simplified().toCaseFolded().toStdString();
}

std::string device_key(std::string_view host_api, std::string_view name, int ordinal) {
    return std::string(host_api) + "|" + std::string(name) + "|" + std::to_string(ordinal);
}

std::vector<DeviceChoice> device_choices(const DeviceList& list, Direction kind) {
    // Groups of device indices by folded name, in the order their first device appeared.
    std::vector<std::pair<std::string, std::vector<int>>> groups;
    for (int index = 0; index < static_cast<int>(list.devices.size()); ++index) {
        const DeviceInfo& device = list.devices[static_cast<std::size_t>(index)];
        if (channels(device, kind) <= 0) continue;
        const std::string fold = fold_device_name(device.name);
        auto group =
            std::ranges::find(groups, fold, &std::pair<std::string, std::vector<int>>::first);
        // A linear search keeps groups in the order of their first device.
        if (group == groups.end()) group = groups.insert(groups.end(), {fold, {}});
        group->second.push_back(index);
    }

    std::vector<DeviceChoice> choices;
    for (const auto& [fold, indices] : groups) {
        // Only devices of the group's best rank survive: "Mic" under both WASAPI and MME is
        // offered under WASAPI only.
        int best = std::numeric_limits<int>::max();
        for (int index : indices)
            best = std::min(best,
                            host_api_rank(list.devices[static_cast<std::size_t>(index)].host_api));
        std::vector<int> kept;
        for (int index : indices)
            if (host_api_rank(list.devices[static_cast<std::size_t>(index)].host_api) == best)
                kept.push_back(index);

        for (std::size_t position = 0; position < kept.size(); ++position) {
            const DeviceInfo& device = list.devices[static_cast<std::size_t>(kept[position])];
            std::string label = trimmed(device.name);
            // Numbering runs over all kept devices, so "Mic" and "mic" on one host API are shown
            // as "Mic #1" and "mic #2" while both keys carry ordinal 1.
            if (kept.size() > 1) label += " #" + std::to_string(position + 1);
            label += " (" + device.host_api + ")";
            // The key counts only devices of this exact name and host API, as resolution does:
            // names that merely fold together ("Mic", "mic") must each find themselves again.
            int ordinal = 1;
            for (std::size_t before = 0; before < position; ++before) {
                const DeviceInfo& other = list.devices[static_cast<std::size_t>(kept[before])];
                // Example: kept devices "Mic", "mic", "Mic" on one host API give ordinals 1, 1 and
                // 2.
                if (other.name == device.name && other.host_api == device.host_api) ++ordinal;
            }
            choices.push_back({std::move(label), device_key(device.host_api, device.name, ordinal),
                               kept[position]});
        }
    }

    std::vector<std::pair<std::string, DeviceChoice>> keyed;
    keyed.reserve(choices.size());
    for (auto& choice : choices) keyed.emplace_back(folded(choice.label), std::move(choice));
    // Labels are compared as folded UTF-8 bytes, and equal ones keep their group order.
    std::ranges::stable_sort(keyed, {}, &std::pair<std::string, DeviceChoice>::first);
    std::vector<DeviceChoice> sorted;
    sorted.reserve(keyed.size());
    for (auto& [fold, choice] : keyed) sorted.push_back(std::move(choice));
    return sorted;
}

std::optional<int> resolve_device(const DeviceList& list, std::string_view value, Direction kind) {
    if (value.empty() || value == AUDIO_AUTO) return std::nullopt;
    if (value == AUDIO_UNSET) throw AudioError("Audio device is not selected");

    if (only_digits(value)) {
        const std::optional<long long> index = whole_number(value);
        // The digits cannot be negative, so only the upper bound and the direction need checking.
        if (index && *index < static_cast<long long>(list.devices.size()) &&
            channels(list.devices[static_cast<std::size_t>(*index)], kind) > 0)
            return static_cast<int>(*index);
        throw AudioError("Saved audio device is no longer available");
    }

    if (value.find('|') == std::string_view::npos)
        throw AudioError("Invalid audio device selection");
    const std::vector<std::string_view> parts = split_bars(value);
    // A name that itself contains a bar splits into too many parts and is refused here.
    if (parts.size() != 2 && parts.size() != 3) throw AudioError("Invalid audio device selection");
    const std::string_view host = parts[0];
    const std::string_view name = parts[1];
    long long ordinal = 1;
    if (parts.size() == 3) {
        const std::optional<long long> number = whole_number(parts[2]);
        if (!number) throw AudioError("Invalid audio device selection");
        ordinal = *number;
    }

    std::vector<int> matches;
    for (int index = 0; index < static_cast<int>(list.devices.size()); ++index) {
        const DeviceInfo& device = list.devices[static_cast<std::size_t>(index)];
        // Names are compared byte for byte, not folded, so a renamed or re-cased device no longer
        // matches.
        if (channels(device, kind) > 0 && device.name == name && device.host_api == host)
            matches.push_back(index);
    }
    // An ordinal of 0 or less, or one beyond the matches found, ends in the not-available error.
    if (ordinal >= 1 && ordinal <= static_cast<long long>(matches.size()))
        return matches[static_cast<std::size_t>(ordinal - 1)];
    throw AudioError("Audio device is no longer available: " + std::string(name));
}

}  // namespace modem
