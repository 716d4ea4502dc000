// The one keying path of the program against every radio family: CI-V and Yaesu CAT on their
// simulators, Hamlib's IC-7300 backend on the CI-V simulator, and Hamlib's network daemon. Each
// row keys the way transmit does (a keyed scope around a pre-roll wait) or the way both PTT
// tests do, while the radio refuses the key-on, refuses the key-off, or the operator stops.
// Whatever happens, the radio ends unkeyed or the controller still holds its key-off.
#include <gtest/gtest.h>

#include "rig/civ.h"
#include "rig/hamlib.h"
#include "rig/keying.h"
#include "rig/yaesu.h"
#include "sim_support.h"

using namespace rigtest;
using namespace std::chrono_literals;

namespace {

enum class Failure { none, key_on_refused, key_off_refused, stopped };
enum class Path { transmit, ptt_test };

// One radio of a family with its controller connected.
class Family {
public:
    virtual ~Family() = default;
    virtual rig::CIVController& controller() = 0;
    virtual std::string method() const = 0;
    // The radio's own view; absent where it cannot be seen any more (a daemon that is gone).
    virtual std::optional<bool> transmitting() = 0;
    virtual void refuse_key_on() = 0;
    virtual void refuse_key_off() = 0;
    // Lifts a key-off refusal where the radio can take commands again; false where it cannot.
    virtual bool obey_again() = 0;
};

// The simulated IC-7300, refusing PTT commands on demand; keyed through our own CI-V controller
// or through Hamlib's backend for it.
class IcomSimFamily : public Family {
public:
    std::optional<bool> transmitting() override { return _radio.state().transmitting; }
    void refuse_key_on() override { refuse(); }
    void refuse_key_off() override { refuse(); }
    bool obey_again() override {
        _radio.change([](rigsim::IcomRadio& r) { r.options.ng_commands.clear(); });
        return true;
    }
    bool connected() const { return _connected; }

protected:
    void refuse() {
        _radio.change([](rigsim::IcomRadio& r) { r.options.ng_commands.insert(0x1C); });
    }
    IcomSim _radio;
    bool _connected = false;
};

class CivFamily : public IcomSimFamily {
public:
    CivFamily() : _civ(0x94) { _connected = _civ.connect(_radio.sim.path(), "19200").connected; }
    rig::CIVController& controller() override { return _civ; }
    std::string method() const override { return "CI-V"; }

private:
    rig::CIVController _civ;
};

class YaesuFamily : public Family {
public:
    YaesuFamily() : _cat("FT-991 / FT-991A") {
        _connected = _cat.connect(_radio.sim.path(), "38400").connected;
    }
    rig::CIVController& controller() override { return _cat; }
    std::string method() const override { return "CAT"; }
    std::optional<bool> transmitting() override { return _radio.state().transmitting; }
    void refuse_key_on() override {
        _radio.change([](rigsim::YaesuRadio& r) { r.options.rejected.insert("TX1"); });
    }
    void refuse_key_off() override {
        _radio.change([](rigsim::YaesuRadio& r) { r.options.rejected.insert("TX0"); });
    }
    bool obey_again() override {
        _radio.change([](rigsim::YaesuRadio& r) { r.options.rejected.clear(); });
        return true;
    }
    bool connected() const { return _connected; }

private:
    YaesuSim _radio;
    rig::YaesuController _cat;
    bool _connected = false;
};

class HamlibSimFamily : public IcomSimFamily {
public:
    HamlibSimFamily() : _hamlib(3073, "CAT") {
        _connected = _hamlib.connect(_radio.sim.path(), "19200").connected;
    }
    rig::CIVController& controller() override { return _hamlib; }
    std::string method() const override { return "CAT"; }

private:
    rig::HamlibController _hamlib;
};

// The daemon refuses keying when started for a radio it cannot key, and every key-off once it
// has died.
class HamlibDaemonFamily : public Family {
public:
    explicit HamlibDaemonFamily(bool keys) : _daemon(keys), _hamlib(rig::HAMLIB_NET_RIGCTL, "CAT") {
        const auto status = _hamlib.connect(_daemon.address(), "AUTO");
        _connected = status.connected;
        if (!_connected) ADD_FAILURE() << "rigctld " << _daemon.running() << ": " << status.message;
    }
    rig::CIVController& controller() override { return _hamlib; }
    std::string method() const override { return "CAT"; }
    std::optional<bool> transmitting() override {
        if (!_daemon.running()) return std::nullopt;
        const auto lines = _daemon.ask({"t"});
        return lines == std::vector<std::string>{"1"};
    }
    void refuse_key_on() override {}  // chosen when the daemon was started
    void refuse_key_off() override { _daemon.kill(); }
    bool obey_again() override { return false; }
    bool connected() const { return _connected; }

private:
    Rigctld _daemon;
    rig::HamlibController _hamlib;
    bool _connected = false;
};

std::unique_ptr<Family> make_family(const std::string& name, Failure failure) {
    if (name == "CI-V") {
        auto f = std::make_unique<CivFamily>();
        return f->connected() ? std::move(f) : nullptr;
    }
    if (name == "Yaesu CAT") {
        auto f = std::make_unique<YaesuFamily>();
        return f->connected() ? std::move(f) : nullptr;
    }
    if (name == "Hamlib IC-7300") {
        auto f = std::make_unique<HamlibSimFamily>();
        return f->connected() ? std::move(f) : nullptr;
    }
    auto f = std::make_unique<HamlibDaemonFamily>(failure != Failure::key_on_refused);
    return f->connected() ? std::move(f) : nullptr;
}

const char* failure_name(Failure f) {
    switch (f) {
        case Failure::none:
            return "no failure";
        case Failure::key_on_refused:
            return "key-on refused";
        case Failure::key_off_refused:
            return "key-off refused";
        case Failure::stopped:
            return "stopped while keyed";
    }
    return "";
}

TEST(KeyingTable, EveryFamilyEndsUnkeyedOrKeepsItsKeyOff) {
    const char* families[] = {"CI-V", "Yaesu CAT", "Hamlib IC-7300", "Hamlib rigctld"};
    const Failure failures[] = {Failure::none, Failure::key_on_refused, Failure::key_off_refused,
                                Failure::stopped};
    for (const char* name : families) {
        for (const Path path : {Path::transmit, Path::ptt_test}) {
            for (const Failure failure : failures) {
                const std::string row = std::string(name) + " / " +
                                        (path == Path::transmit ? "transmit" : "PTT test") + " / " +
                                        failure_name(failure);
                auto family = make_family(name, failure);
                ASSERT_TRUE(family) << row << ": no connection";
                rig::CIVController& controller = family->controller();
                if (failure == Failure::key_on_refused) family->refuse_key_on();

                // What happens while the transmitter is keyed: the operator stops, or the
                // radio starts refusing. Asked by every wait step.
                std::optional<bool> keyed_seen;
                int asked = 0;
                const auto during = [&] {
                    ++asked;
                    if (!keyed_seen) {
                        keyed_seen = family->transmitting();
                        if (failure == Failure::key_off_refused) family->refuse_key_off();
                    }
                    return failure == Failure::stopped;
                };
                bool keyed = false, released = false, held_fully = false;
                if (path == Path::transmit) {
                    rig::KeyedScope key(controller, family->method());
                    keyed = key.keyed();
                    if (keyed) held_fully = rig::hold_for(300ms, during);
                    released = key.release();
                } else {
                    const auto result = rig::run_ptt_test(controller, family->method(), during);
                    keyed = result.keyed;
                    released = result.released;
                    // The wait asks every 10 ms; a stop ends it at the first.
                    held_fully = asked > 1;
                }

                EXPECT_EQ(keyed, failure != Failure::key_on_refused) << row;
                if (keyed) {
                    EXPECT_EQ(keyed_seen, true) << row << ": radio not keyed";
                }
                EXPECT_EQ(held_fully, keyed && failure != Failure::stopped) << row;
                if (failure == Failure::stopped) {
                    EXPECT_EQ(asked, 1) << row;
                }
                if (failure == Failure::key_off_refused) {
                    EXPECT_FALSE(released) << row;
                    // Unconfirmed, the key-off stays ready for the close and a dying process.
                    EXPECT_TRUE(controller.key_off_armed()) << row;
                    if (family->obey_again()) {
                        controller.disconnect();
                        EXPECT_TRUE(eventually([&] { return family->transmitting() == false; }))
                            << row << ": the close did not unkey";
                    }
                    continue;
                }
                // Nothing left keyed without the controller knowing.
                EXPECT_TRUE(released || controller.key_off_armed()) << row;
                if (released) {
                    EXPECT_FALSE(controller.key_off_armed()) << row;
                }
                EXPECT_TRUE(eventually([&] { return family->transmitting() != true; }))
                    << row << ": left keyed";
            }
        }
    }
}

}  // namespace
