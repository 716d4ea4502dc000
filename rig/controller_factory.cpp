/*
 * Maps validated rig settings to the controller class of their radio family.
 */
#include "rig/controller_factory.h"

#include "rig/civ.h"
#include "rig/hamlib.h"
#include "rig/radio.h"
#include "rig/yaesu.h"

namespace rig {

std::unique_ptr<RadioController> create_controller(const RigSettings& settings) {
    validate_radio(settings);
    switch (settings.family()) {
        case RadioFamily::hamlib:
            return std::make_unique<HamlibController>(*settings.hamlib_model, settings.ptt);
        case RadioFamily::yaesu:
            return std::make_unique<YaesuController>(settings.model, settings.stopbits);
        case RadioFamily::icom:
            break;
    }
    // Icom settings fall out of the switch and get a CI-V controller at the address radio_address
    // derives from them.
    return std::make_unique<CivController>(radio_address(settings), settings.model);
}

}  // namespace rig
