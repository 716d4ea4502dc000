// A simulated radio on a pseudo-terminal that times every change of its transmit state, for
// tests that check when, and whether, the program keyed and unkeyed it.
#pragma once

#include "shell/config_store.h"
#include "tools/rigsim/icom_sim.h"
#include "tools/rigsim/pty_simulator.h"
#include "tools/rigsim/yaesu_sim.h"

#include <QString>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace testsupport {

struct TimedRadio {
    using Clock = std::chrono::steady_clock;
    using Json = shell::ConfigTree;

    explicit TimedRadio(rigsim::IcomOptions options = {})
        : TimedRadio(std::make_unique<rigsim::IcomRadio>(std::move(options))) {}
    explicit TimedRadio(std::unique_ptr<rigsim::SimRadio> radio, Json rig = ICOM)
        : sim(std::move(radio)), rig_settings(std::move(rig)) {
        sim.set_on_command([this](const rigsim::Received&, const rigsim::SimRadio& radio) {
            std::lock_guard lock(mutex);
            if (radio.transmitting() != keyed) {
                keyed = radio.transmitting();
                changes.push_back({Clock::now(), keyed});
            }
        });
    }
    struct Change {
        Clock::time_point at;
        bool keyed;
    };
    std::vector<Change> transitions() {
        std::lock_guard lock(mutex);
        return changes;
    }
    bool transmitting() {
        std::lock_guard lock(mutex);
        return keyed;
    }
    static inline const Json ICOM = {
        {"model", "IC-7300"}, {"civ_address", "94"}, {"civ_baud", "19200"}, {"ptt", "CI-V"}};
    static inline const Json YAESU = {
        {"model", "FT-991 / FT-991A"}, {"cat_baud", "38400"}, {"ptt", "CAT"}};
    // The rig section of a configuration that reaches this radio.
    Json settings() const {
        Json rig = rig_settings;
        rig["com_port"] = sim.path();
        return rig;
    }
    QString path() const { return QString::fromStdString(sim.path()); }

    rigsim::PtySimulator sim;
    Json rig_settings;
    std::mutex mutex;
    bool keyed = false;
    std::vector<Change> changes;
};

}  // namespace testsupport
