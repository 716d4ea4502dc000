// Turns the rig settings into a new, unconnected controller of the right kind.
#pragma once

#include <memory>

#include "rig/radio_controller.h"
#include "rig/rig_settings.h"

namespace rig {

// Validates the settings (a failure throws ValidationError with the operator's message), then
// builds a HamlibController for Hamlib settings, a YaesuController for a Yaesu model or a
// CivController for an Icom model. The caller connects it with connect(port, baud).
std::unique_ptr<RadioController> create_controller(const RigSettings& settings);

}  // namespace rig
