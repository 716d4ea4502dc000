// The radio settings (the configuration's `rig` object), read once into a record: every reader of
// them (the radio session, the Settings window, the factory, the transmitter) takes the same
// values with the same defaults. Stored files keep their format; the record is only read here.
//
// Members of an unexpected JSON type never crash the reading; they come out as values that fail
// the checks of rig/radio.h with the message of the member concerned.
#pragma once

#include <optional>
#include <string>

#include "rig/problem.h"
#include "shell/config_store.h"

namespace rig {

struct RigSettings {
    // "IC-7300", "FTX-1"; empty when none is chosen (or the member holds no text).
    std::string model;
    // Hamlib's model number (`hamlib_model`): absent for an Icom or Yaesu radio, -1 when the
    // member holds anything but an integer.
    std::optional<int> hamlib_model;
    // The CI-V address as typed, hexadecimal ("94"); a JSON integer is read by its decimal
    // digits (94 -> "94"); any other type counts as empty text.
    std::string civ_address;
    // A device, host:port for a radio behind rigctld, or "AUTO" (`com_port`, else the older
    // `com`, else "AUTO").
    std::string port = "AUTO";
    // "AUTO" or bits/s as text: `civ_baud` for an Icom radio, `cat_baud` for the others. A number
    // is read by its digits; empty text is "AUTO".
    std::string baud = "AUTO";
    // "CI-V", "CAT", "RTS" or "DTR". Absent: the family's own command ("CI-V" for Icom, "CAT"
    // for Yaesu and Hamlib); a member that is no text reads as "", which no check accepts.
    std::string ptt;
    // Yaesu CAT stop bits: absent means the model's default (default_stopbits); a member that
    // holds no integer reads as 0, which the check refuses. Not range-checked here.
    int stopbits = 2;

    RadioFamily family() const;
    bool operator==(const RigSettings&) const = default;
};

// The settings of a `rig` object; anything but an object reads as an empty one. Never throws.
RigSettings read_rig_settings(const shell::ConfigTree& rig);
// The `rig` section of a whole configuration, read the same way.
RigSettings rig_settings_of(const shell::ConfigTree& config);

}  // namespace rig
