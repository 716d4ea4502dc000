/*
 * Checks rig settings and answers lookups about known models. The model tables drive
 * is_icom_model, is_yaesu_model, maker_of and default_civ_address. parse_hex_address and
 * radio_address read the CI-V address. validate_radio chooses the family by Hamlib number first,
 * then the Yaesu list, then the Icom list, and throws ValidationError with a Problem code at the
 * first failed check.
 */
#include "rig/radio.h"

#include "rig/hamlib.h"

#include <algorithm>

namespace rig {

namespace {

// Only these four count as blanks; '\f' or '\v' stay part of the text.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

const char* problem_name(Problem problem) {
    switch (problem) {
        case Problem::none:
            return "none";
        case Problem::not_connected:
            return "not_connected";
        case Problem::no_port:
            return "no_port";
        case Problem::aborted:
            return "aborted";
        case Problem::no_reply:
            return "no_reply";
        case Problem::no_model:
            return "no_model";
        case Problem::address_not_hex:
            return "address_not_hex";
        case Problem::address_range:
            return "address_range";
        case Problem::ptt_method:
            return "ptt_method";
        case Problem::stopbits:
            return "stopbits";
        case Problem::baud_not_number:
            return "baud_not_number";
    }
    // Reached only for a value that is none of the enumerators, such as an integer cast to
    // Problem.
    return "unknown";
}

bool is_icom_model(std::string_view model) {
    return std::any_of(RIG_MODELS.begin(), RIG_MODELS.end(),
                       [&](const auto& entry) { return entry.first == model; });
}

bool is_yaesu_model(std::string_view model) {
    return std::find(YAESU_MODELS.begin(), YAESU_MODELS.end(), model) != YAESU_MODELS.end();
}

std::optional<std::string_view> maker_of(std::string_view model) {
    // Yaesu is tested first, so a name in both tables counts as Yaesu.
    if (is_yaesu_model(model)) return MAKER_YAESU;
    if (is_icom_model(model)) return MAKER_ICOM;
    return std::nullopt;
}

std::optional<int> default_civ_address(std::string_view model) {
    // The first entry with the name gives the address.
    for (const auto& [name, address] : RIG_MODELS)
        if (name == model) return address;
    return std::nullopt;
}

std::string_view trimmed_setting(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

int default_stopbits(std::string_view model) {
    // The match is exact and case-sensitive; every other name, unknown ones included, gets 2.
    return model == "FTX-1" ? 1 : 2;
}

std::optional<int> parse_hex_address(std::string_view text) {
    text = trimmed_setting(text);
    // The prefix is removed before the emptiness check, so "0x" alone is refused.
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

int radio_address(const RigSettings& settings) {
    // The model is checked before the address, so an empty model reports no_model even when the
    // address is also bad.
    if (settings.model.empty()) throw ValidationError(Problem::no_model);
    const auto address = parse_hex_address(settings.civ_address);
    if (!address) throw ValidationError(Problem::address_not_hex);
    // Both bounds are inclusive.
    if (*address < CIV_ADDRESS_MIN || *address > CIV_ADDRESS_MAX)
        throw ValidationError(Problem::address_range);
    return *address;
}

void validate_radio(const RigSettings& settings) {
    // A Hamlib model number takes precedence, and the model name is not looked at in this branch.
    if (const auto number = settings.hamlib_model) {
        if (*number <= 0 || !hamlib_model(*number)) throw ValidationError(Problem::no_model);
        const std::string& method = settings.ptt;
        const bool allowed = *number == HAMLIB_NET_RIGCTL
                                 ? method == "CAT"
                                 : method == "CAT" || method == "RTS" || method == "DTR";
        if (!allowed) throw ValidationError(Problem::ptt_method);
        return;
    }
    if (is_yaesu_model(settings.model)) {
        // Stop bits are checked only for the Yaesu family.
        if (settings.ptt != "CAT") throw ValidationError(Problem::ptt_method);
        if (settings.stopbits != 1 && settings.stopbits != 2)
            throw ValidationError(Problem::stopbits);
        return;
    }
    if (is_icom_model(settings.model)) {
        // Called only for its exceptions; the address is discarded, and the PTT method is not
        // checked for Icom models.
        radio_address(settings);
        return;
    }
    throw ValidationError(Problem::no_model);
}

}  // namespace rig
