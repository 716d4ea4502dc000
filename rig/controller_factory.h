// Turns the rig settings into a new, unconnected controller of the right kind.
#pragma once

#include <memory>

#include "rig/civ.h"
#include "shell/config_store.h"

namespace rig {

// Validates the settings (a failure throws ValidationError with the operator's message), then
// builds a HamlibController for Hamlib settings (`hamlib_model`), a YaesuController for a
// Yaesu model or a CIVController for an Icom model. The caller
// connects it with connect(com_port, cat_baud or civ_baud).
std::unique_ptr<CIVController> create_controller(const shell::ConfigTree& values);

}  // namespace rig
