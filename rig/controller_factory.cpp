#include "rig/controller_factory.h"

#include "rig/civ.h"
#include "rig/hamlib.h"
#include "rig/radio.h"
#include "rig/yaesu.h"

namespace rig {

std::unique_ptr<RadioController> create_controller(const shell::ConfigTree& values) {
    validate_radio(values);
    if (const auto number = hamlib_model_of(values))
        return std::make_unique<HamlibController>(*number,
                                                  shell::config_string(values, {"ptt"}, "CAT"));
    const std::string model = shell::config_string(values, {"model"}, "");
    // A name in both tables would be a Yaesu: that table decides first.
    if (is_yaesu_model(model))
        return std::make_unique<YaesuController>(model, stored_stopbits(values));
    return std::make_unique<CivController>(radio_address(values), model);
}

}  // namespace rig
