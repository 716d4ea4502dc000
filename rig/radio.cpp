#include "rig/radio.h"

#include "rig/hamlib.h"

#include <algorithm>
#include <charconv>

namespace rig {

namespace {

// A member of the settings object, or nullptr when it is missing or the settings are no object.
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

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The address text of the settings: hand-edited files may hold the digits as a JSON integer.
std::string address_text(const shell::ConfigTree& settings) {
    const auto* value = member(settings, "civ_address");
    if (value == nullptr) return {};
    if (value->is_string()) return value->get<std::string>();
    if (value->is_number_unsigned()) return std::to_string(value->get<std::uint64_t>());
    if (value->is_number_integer()) return std::to_string(value->get<std::int64_t>());
    return {};
}

}  // namespace

bool is_icom_model(std::string_view model) {
    return std::any_of(RIG_MODELS.begin(), RIG_MODELS.end(),
                       [&](const auto& entry) { return entry.first == model; });
}

bool is_yaesu_model(std::string_view model) {
    return std::find(YAESU_MODELS.begin(), YAESU_MODELS.end(), model) != YAESU_MODELS.end();
}

std::optional<std::string_view> maker_of(std::string_view model) {
    if (is_yaesu_model(model)) return MAKER_YAESU;
    if (is_icom_model(model)) return MAKER_ICOM;
    return std::nullopt;
}

std::optional<int> default_civ_address(std::string_view model) {
    for (const auto& [name, address] : RIG_MODELS)
        if (name == model) return address;
    return std::nullopt;
}

int default_stopbits(std::string_view model) {
    return model == "FTX-1" ? 1 : 2;
}

std::optional<int> parse_hex_address(std::string_view text) {
    text = trimmed(text);
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    if (text.empty()) return std::nullopt;
    int value = 0;
    for (const char c : text) {
        const int digit = hex_digit(c);
        if (digit < 0) return std::nullopt;
        // Past 0xFF the exact value no longer matters: it is out of range either way.
        value = std::min(value * 16 + digit, 0x100);
    }
    return value;
}

int radio_address(const shell::ConfigTree& settings) {
    const auto model = text_member(settings, "model");
    if (!model || model->empty()) throw ValidationError(MSG_SELECT_RADIO);
    const auto address = parse_hex_address(address_text(settings));
    if (!address) throw ValidationError(MSG_ADDRESS_NOT_HEX);
    if (*address < CIV_ADDRESS_MIN || *address > CIV_ADDRESS_MAX)
        throw ValidationError(MSG_ADDRESS_RANGE);
    return *address;
}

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
        std::string_view text = trimmed(value->get_ref<const std::string&>());
        if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (text.empty() || error != std::errc() || end != text.data() + text.size())
            throw ValidationError(MSG_STOPBITS);
    } else {
        throw ValidationError(MSG_STOPBITS);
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

void validate_radio(const shell::ConfigTree& values) {
    if (const auto number = hamlib_model_of(values)) {
        if (*number <= 0 || !hamlib_model(*number)) throw ValidationError(MSG_HAMLIB_MODEL);
        const auto* ptt = member(values, "ptt");
        const std::string method = ptt == nullptr     ? "CAT"
                                   : ptt->is_string() ? ptt->get<std::string>()
                                                      : "";
        const bool allowed = *number == HAMLIB_NET_RIGCTL
                                 ? method == "CAT"
                                 : method == "CAT" || method == "RTS" || method == "DTR";
        if (!allowed) throw ValidationError(MSG_HAMLIB_PTT);
        return;
    }
    const std::string model = text_member(values, "model").value_or("");
    if (is_yaesu_model(model)) {
        const auto* ptt = member(values, "ptt");
        if (ptt != nullptr && !(ptt->is_string() && ptt->get_ref<const std::string&>() == "CAT"))
            throw ValidationError(MSG_YAESU_PTT);
        const int stopbits = stored_stopbits(values).value_or(default_stopbits(model));
        if (stopbits != 1 && stopbits != 2) throw ValidationError(MSG_STOPBITS);
        return;
    }
    if (is_icom_model(model)) {
        radio_address(values);
        return;
    }
    throw ValidationError(MSG_SELECT_RADIO);
}

}  // namespace rig
