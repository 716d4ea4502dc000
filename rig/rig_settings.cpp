#include "rig/rig_settings.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>

#include "rig/radio.h"

namespace rig {
namespace {

// A member of the settings object, or nullptr when it is missing, null, or the settings are no
// object.
const shell::ConfigTree* member(const shell::ConfigTree& settings, const char* key) {
    if (!settings.is_object()) return nullptr;
    const auto it = settings.find(key);
    if (it == settings.end() || it->is_null()) return nullptr;
    return &*it;
}

// A text member; any other type counts as missing.
std::optional<std::string> text_member(const shell::ConfigTree& settings, const char* key) {
    const auto* value = member(settings, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// An integer member as its digits; hand-edited files may hold the address or a speed as a JSON
// integer.
std::optional<std::string> integer_text(const shell::ConfigTree& value) {
    if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
    if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
    return std::nullopt;
}

std::string address_text(const shell::ConfigTree& settings) {
    const auto* value = member(settings, "civ_address");
    if (value == nullptr) return {};
    if (value->is_string()) return value->get<std::string>();
    return integer_text(*value).value_or("");
}

// The first of `keys` that holds non-empty text, else "AUTO".
std::string port_text(const shell::ConfigTree& settings) {
    for (const char* key : {"com_port", "com"}) {
        const std::string value = text_member(settings, key).value_or("");
        if (!value.empty()) return value;
    }
    return "AUTO";
}

std::string baud_text(const shell::ConfigTree& settings, const char* key) {
    const auto* value = member(settings, key);
    if (value == nullptr) return "AUTO";
    if (value->is_string()) {
        const std::string text = value->get<std::string>();
        return text.empty() ? "AUTO" : text;
    }
    // Any other type is shown as it is stored, and the connect refuses it as no number.
    return integer_text(*value).value_or(value->dump());
}

// `cat_stopbits`: absent when the settings give none, 0 when it holds no integer.
std::optional<int> stored_stopbits(const shell::ConfigTree& settings) {
    const auto* value = member(settings, "cat_stopbits");
    if (value == nullptr) return std::nullopt;
    long long number = 0;
    if (value->is_number_unsigned()) {
        number = static_cast<long long>(std::min<std::uint64_t>(value->get<std::uint64_t>(), 1000));
    } else if (value->is_number_integer()) {
        number = value->get<std::int64_t>();
    } else if (value->is_string()) {
        // Only a plain decimal integer: from_chars takes no "+", blanks inside or a fraction.
        std::string_view text = trimmed_setting(value->get_ref<const std::string&>());
        if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (text.empty() || error != std::errc() || end != text.data() + text.size()) return 0;
    } else {
        return 0;
    }
    // Anything outside the int range is a wrong count anyway; keep it wrong without overflow.
    return static_cast<int>(std::clamp<long long>(number, -1, 1000));
}

std::optional<int> hamlib_model_of(const shell::ConfigTree& settings) {
    const auto* value = member(settings, "hamlib_model");
    if (value == nullptr) return std::nullopt;
    if (value->is_number_integer())
        return static_cast<int>(std::clamp<std::int64_t>(value->get<std::int64_t>(), -1, 1 << 30));
    return -1;  // present but no model number: a Hamlib setting that names no model
}

}  // namespace

RadioFamily RigSettings::family() const {
    if (hamlib_model) return RadioFamily::hamlib;
    // A name in both tables would be a Yaesu: that table decides first.
    if (is_yaesu_model(model)) return RadioFamily::yaesu;
    return RadioFamily::icom;
}

RigSettings read_rig_settings(const shell::ConfigTree& rig) {
    RigSettings settings;
    settings.model = text_member(rig, "model").value_or("");
    settings.hamlib_model = hamlib_model_of(rig);
    settings.civ_address = address_text(rig);
    settings.port = port_text(rig);
    const RadioFamily family = settings.family();
    settings.baud = baud_text(rig, family == RadioFamily::icom ? "civ_baud" : "cat_baud");
    if (const auto* ptt = member(rig, "ptt"))
        settings.ptt = ptt->is_string() ? ptt->get<std::string>() : std::string();
    else
        settings.ptt = family == RadioFamily::icom ? "CI-V" : "CAT";
    settings.stopbits = stored_stopbits(rig).value_or(default_stopbits(settings.model));
    return settings;
}

RigSettings rig_settings_of(const shell::ConfigTree& config) {
    static const shell::ConfigTree none = shell::ConfigTree::object();
    if (!config.is_object()) return read_rig_settings(none);
    const auto it = config.find("rig");
    return read_rig_settings(it == config.end() ? none : *it);
}

}  // namespace rig
