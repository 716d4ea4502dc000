// The few Hamlib calls the Hamlib controller makes, behind plain C++ types. Hamlib's header
// declares a global `struct rig`, which cannot live beside this subsystem's namespace in one
// translation unit; only hamlib_calls.cpp includes it. Nothing here locks: the controller does.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace rig_hamlib {

struct Rig;  // one Hamlib radio, open

// Hamlib's result codes the controller tells apart (Hamlib returns them negated).
inline constexpr int OK = 0;
int not_available();  // the backend cannot do this (-RIG_ENAVAIL, -RIG_ENIMPL)
bool unsupported(int code);
int timed_out();        // -RIG_ETIMEOUT
int protocol_error();   // -RIG_EPROTO
int not_implemented();  // -RIG_ENIMPL
int rejected();         // -RIG_ERJCTED

struct ModelInfo {
    int id = 0;
    std::string maker, name;
    bool serial = false;
    int min_baud = 0, max_baud = 0;
};

std::vector<ModelInfo> list_models();  // loads every backend on the first call
std::string error_text(int code);      // Hamlib's text, one line

// Configures (Hamlib's configuration names and values, in order) and opens the model's radio;
// the open radio, or nullptr with Hamlib's code in `code`.
Rig* open(int model, const std::vector<std::pair<std::string, std::string>>& conf, int& code);
void close(Rig* rig);  // closes and frees; nullptr is ignored
// Sets one of Hamlib's configuration values on an open radio; Hamlib's code.
int set_conf(Rig* rig, const std::string& name, const std::string& value);
// Makes every read go to the radio (or daemon) instead of Hamlib's copy of its last answer.
void read_uncached(Rig* rig);
bool serial_model(int model);

int get_freq(Rig* rig, double& hz);
int set_freq(Rig* rig, double hz);
int get_ptt(Rig* rig, bool& on);
int set_ptt(Rig* rig, bool on);
// The radio's receive ranges in Hz, [start, end], as the open radio reports them (for NET
// rigctl, those of the radio behind the daemon).
std::vector<std::pair<double, double>> rx_ranges(Rig* rig);
// The mode by Hamlib's name ("USB", "PKTUSB") and the passband in Hz.
bool can_get_mode(Rig* rig);
int get_mode(Rig* rig, std::string& mode, long& width_hz);
int set_mode(Rig* rig, const std::string& mode, long width_hz);
// Hamlib's narrow (1), normal (2) and wide (3) passband of `mode`; 0 when it has none.
long passband(Rig* rig, const std::string& mode, int which);
// Receiver features by this program's names: "NB", "NR", "AN" (auto notch), "MN".
bool offers_feature(Rig* rig, const std::string& name);
int get_feature(Rig* rig, const std::string& name, bool& on);
int set_feature(Rig* rig, const std::string& name, bool on);
// The descriptors of the radio's port (a socket for NET rigctl) and of its PTT port.
int port_fd(Rig* rig);
// Drops RTS and DTR on a serial radio's port except the one keying PTT; a port without those
// lines (a pseudo-terminal) is left as it is.
void drop_lines(Rig* rig, bool keep_rts, bool keep_dtr);
int ptt_fd(Rig* rig);
// The CI-V address the backend talks to (its default for the model unless configured); absent
// for a backend that does not speak CI-V.
std::optional<int> civ_address(Rig* rig);
// Whether the model is one of Yaesu's radios that take the current CAT commands ("TX0;").
bool speaks_yaesu_cat(int model);

}  // namespace rig_hamlib
