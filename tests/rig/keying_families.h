// Every way the program keys a transmitter, each on a radio the test can watch: our CI-V and
// Yaesu CAT controllers on their simulators, Hamlib's IC-7300 backend and Hamlib's Xiegu G90
// backend on the CI-V simulator (the first a radio whose protocol the program speaks itself, the
// second one it does not), Hamlib's network daemon, and RTS or DTR keying on a port with
// modem-control lines. The keying table and the transmit watchdog's table both run over them.
#pragma once

#include <memory>
#include <string>

#include "rig/civ.h"
#include "rig/hamlib.h"
#include "rig/yaesu.h"
#include "sim_support.h"

namespace rigtest {

// One radio of a family with its controller connected.
class Family {
public:
    virtual ~Family() = default;
    virtual rig::RadioController& controller() = 0;
    virtual std::string method() const = 0;
    // The radio's own view; absent where it cannot be seen any more (a daemon that is gone).
    virtual std::optional<bool> transmitting() = 0;
    virtual void refuse_key_on() = 0;
    // From now on the radio refuses (or never gets) every key-off. False where it cannot.
    virtual bool refuse_key_off() = 0;
    // Lifts a key-off refusal where the radio can take commands again; false where it cannot.
    virtual bool obey_again() = 0;
    // Whether the key-off the controller keeps ready for a dying process reaches this radio:
    // none is kept for a Hamlib radio of a protocol the program does not speak, and a dropped
    // line cannot be seen on the stand-in port of the line families.
    virtual bool kept_key_off_reaches_radio() const { return true; }
    bool connected = false;
};

// The simulated Icom radio, refusing PTT commands on demand.
class IcomSimFamily : public Family {
public:
    explicit IcomSimFamily(rigsim::IcomOptions options = {}) : _radio(std::move(options)) {}
    std::optional<bool> transmitting() override { return _radio.state().transmitting; }
    void refuse_key_on() override { refuse(); }
    bool refuse_key_off() override {
        refuse();
        return true;
    }
    bool obey_again() override {
        _radio.change([](rigsim::IcomRadio& r) { r.options.ng_commands.clear(); });
        return true;
    }

protected:
    void refuse() {
        _radio.change([](rigsim::IcomRadio& r) { r.options.ng_commands.insert(0x1C); });
    }
    IcomSim _radio;
};

class CivFamily : public IcomSimFamily {
public:
    CivFamily() : _civ(0x94) { connected = _civ.connect(_radio.sim.path(), "19200").connected; }
    rig::RadioController& controller() override { return _civ; }
    std::string method() const override { return "CI-V"; }

private:
    rig::CivController _civ;
};

class YaesuFamily : public Family {
public:
    YaesuFamily() : _cat("FT-991 / FT-991A") {
        connected = _cat.connect(_radio.sim.path(), "38400").connected;
    }
    rig::RadioController& controller() override { return _cat; }
    std::string method() const override { return "CAT"; }
    std::optional<bool> transmitting() override { return _radio.state().transmitting; }
    void refuse_key_on() override {
        _radio.change([](rigsim::YaesuRadio& r) { r.options.rejected.insert("TX1"); });
    }
    bool refuse_key_off() override {
        _radio.change([](rigsim::YaesuRadio& r) { r.options.rejected.insert("TX0"); });
        return true;
    }
    bool obey_again() override {
        _radio.change([](rigsim::YaesuRadio& r) { r.options.rejected.clear(); });
        return true;
    }

private:
    YaesuSim _radio;
    rig::YaesuController _cat;
};

// A Hamlib backend keying the simulated Icom radio by CAT. The IC-7300 is a radio whose CI-V the
// program speaks; the Xiegu G90 speaks CI-V too, but the program knows nothing of its maker, so
// no key-off is kept ready for it.
class HamlibSimFamily : public IcomSimFamily {
public:
    HamlibSimFamily(int model, std::uint8_t address, bool kept)
        : IcomSimFamily(options_at(address)), _hamlib(model, "CAT"), _kept(kept) {
        connected = _hamlib.connect(_radio.sim.path(), "19200").connected;
    }
    rig::RadioController& controller() override { return _hamlib; }
    std::string method() const override { return "CAT"; }
    bool kept_key_off_reaches_radio() const override { return _kept; }

private:
    static rigsim::IcomOptions options_at(std::uint8_t address) {
        rigsim::IcomOptions options;
        options.address = address;
        return options;
    }
    rig::HamlibController _hamlib;
    bool _kept;
};

// The daemon refuses keying when started for a radio it cannot key, and every key-off once it
// has died.
class HamlibDaemonFamily : public Family {
public:
    explicit HamlibDaemonFamily(bool keys) : _daemon(keys), _hamlib(rig::HAMLIB_NET_RIGCTL, "CAT") {
        connected = _hamlib.connect(_daemon.address(), "AUTO").connected;
    }
    rig::RadioController& controller() override { return _hamlib; }
    std::string method() const override { return "CAT"; }
    std::optional<bool> transmitting() override {
        if (!_daemon.running()) return std::nullopt;
        const auto lines = _daemon.ask({"t"});
        return lines == std::vector<std::string>{"1"};
    }
    void refuse_key_on() override {}  // chosen when the daemon was started
    bool refuse_key_off() override {
        _daemon.kill();
        return true;
    }
    bool obey_again() override { return false; }

private:
    Rigctld _daemon;
    rig::HamlibController _hamlib;
};

// Our CI-V controller keying by RTS or DTR. A pseudo-terminal has no modem-control lines, so the
// port is a stand-in that keeps them; the radio transmits while the keying line is raised.
class LineFamily : public Family {
public:
    explicit LineFamily(std::string line) : _line(std::move(line)), _civ(0x94) {
        _civ.set_port_opener([this](const std::string&, const rig::SerialSettings&) {
            return std::make_unique<LinePort>(_pipe.fds[1], _lines);
        });
        connected = _civ.connect("COM7", "9600").connected;
    }
    rig::RadioController& controller() override { return _civ; }
    std::string method() const override { return _line; }
    std::optional<bool> transmitting() override {
        return _line == "RTS" ? _lines->rts.load() : _lines->dtr.load();
    }
    void refuse_key_on() override { _lines->refuse_raise = true; }
    bool refuse_key_off() override {
        _lines->refuse_drop = true;
        return true;
    }
    // Closing the stand-in port drops nothing the test could see, so a refusal is not lifted.
    bool obey_again() override { return false; }
    bool kept_key_off_reaches_radio() const override { return false; }

private:
    std::string _line;
    Pipe _pipe;
    std::shared_ptr<Lines> _lines = std::make_shared<Lines>();
    rig::CivController _civ;
};

// The Xiegu G90's backend talks to CI-V address 0x70.
inline constexpr int HAMLIB_XIEGU_G90 = 3088;
inline constexpr std::uint8_t XIEGU_G90_ADDRESS = 0x70;

inline const char* const KEYING_FAMILIES[] = {
    "CI-V", "Yaesu CAT", "Hamlib IC-7300", "Hamlib Xiegu G90", "Hamlib rigctld", "RTS", "DTR"};

// A connected radio of the family, or nothing when it did not connect. `daemon_keys`: the
// daemon family's radio can be keyed at all.
inline std::unique_ptr<Family> make_family(const std::string& name, bool daemon_keys = true) {
    std::unique_ptr<Family> family;
    if (name == "CI-V")
        family = std::make_unique<CivFamily>();
    else if (name == "Yaesu CAT")
        family = std::make_unique<YaesuFamily>();
    else if (name == "Hamlib IC-7300")
        family = std::make_unique<HamlibSimFamily>(3073, 0x94, true);
    else if (name == "Hamlib Xiegu G90")
        family = std::make_unique<HamlibSimFamily>(HAMLIB_XIEGU_G90, XIEGU_G90_ADDRESS, false);
    else if (name == "Hamlib rigctld")
        family = std::make_unique<HamlibDaemonFamily>(daemon_keys);
    else
        family = std::make_unique<LineFamily>(name);
    if (!family->connected) return nullptr;
    return family;
}

}  // namespace rigtest
