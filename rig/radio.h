// The supported radios and the checks the rig settings (rig/rig_settings.h) must pass before they
// are saved or used.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "rig/rig_settings.h"

namespace rig {

// Icom models with their factory CI-V addresses, in the order the settings window lists them.
inline constexpr std::array<std::pair<std::string_view, int>, 7> RIG_MODELS{{
    {"IC-705", 0xA4},
    {"IC-7300", 0x94},
    {"IC-7300MK2", 0xB6},
    {"IC-7100", 0x88},
    {"IC-9700", 0xA2},
    {"IC-7610", 0x98},
    {"IC-905", 0xAC},
}};

// Yaesu models, supported experimentally (MAIN / VFO A, transmit in a data mode only).
inline constexpr std::array<std::string_view, 2> YAESU_MODELS{"FT-991 / FT-991A", "FTX-1"};

inline constexpr std::string_view MAKER_ICOM = "ICOM";
inline constexpr std::string_view MAKER_YAESU = "Yaesu";

// Lowest and highest CI-V address a radio may have; 0xE0 is the controller's own.
inline constexpr int CIV_ADDRESS_MIN = 0x01;
inline constexpr int CIV_ADDRESS_MAX = 0xDF;

bool is_icom_model(std::string_view model);
bool is_yaesu_model(std::string_view model);
// "ICOM" or "Yaesu" after the table that holds the model; absent for an unknown model.
std::optional<std::string_view> maker_of(std::string_view model);
// The factory CI-V address of an Icom model; absent for any other model.
std::optional<int> default_civ_address(std::string_view model);
// Stop bits a Yaesu model uses when the settings give none: 1 for the FTX-1, else 2.
int default_stopbits(std::string_view model);

// The text without the blanks (space, tab, carriage return, line feed) around it, as every
// setting typed by the operator is read.
std::string_view trimmed_setting(std::string_view text);

// Reads hexadecimal address text: surrounding blanks and one "0x" prefix are allowed, signs,
// inner blanks and anything but the digits 0-9, A-F, a-f are not. Values too large for an
// address come back as 0x100 (out of range, never overflowed). Absent if the text is no number.
std::optional<int> parse_hex_address(std::string_view text);

// The CI-V address of the settings, 0x01..0xDF. Throws ValidationError: no_model,
// address_not_hex (an absent address counts as empty text), out of range.
int radio_address(const RigSettings& settings);

// Hamlib settings (`hamlib_model` given): a model Hamlib knows, PTT "CAT", "RTS" or "DTR", and
// "CAT" alone for NET rigctl; `model` and the address are not looked at. Returns quietly when
// the settings name a known model and pass its checks; throws ValidationError otherwise.
// Yaesu: PTT by CAT and 1 or 2 stop bits, the address is not looked at. Icom: a valid address,
// PTT is not looked at.
void validate_radio(const RigSettings& settings);

}  // namespace rig
