// Radios of every maker through the Hamlib library: the operations of RadioController over Hamlib's
// calls, for any model Hamlib knows, and for a shared radio behind Hamlib's network daemon
// (the "NET rigctl" model, reached at host:port).
//
// Lifecycle and results are those of RadioController: construct -> connect() -> operations ->
// disconnect(). Hamlib is blocking and not thread-safe per radio, so every call for one radio
// runs under the controller's lock; callers run them on their radio worker, never on a GUI
// thread. Hamlib's own reply time-out (HAMLIB_TIMEOUT a try, no retries) keeps one call to a
// radio or daemon that has gone quiet to about a second (some backends try a command twice
// themselves), under the main window's 2.5-s poll interval.
//
// PTT: "CAT" keys through Hamlib's command for the model; "RTS" and "DTR" key through Hamlib's
// handling of that line on the radio's port. While the radio may be keyed, the key-off a dying
// process can still send is published (rig/ptt_release.h): the dropped line for RTS/DTR, the
// daemon command "T 0\n" on the open socket for NET rigctl, and for CAT keying of a radio whose
// own protocol this program speaks (Icom's CI-V, Yaesu's current CAT) that protocol's key-off.
// Other CAT keying has no byte string that unkeys every model: a watchdog releases those through
// release_transmitter_within(), and a process that dies leaves the radio's own time-out timer.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rig/hamlib_calls.h"
#include "rig/radio_controller.h"

namespace rig {

inline constexpr std::string_view MAKER_HAMLIB = "Hamlib";
// Hamlib's model number of its network client, and where a local daemon listens by default.
inline constexpr int HAMLIB_NET_RIGCTL = 2;
inline constexpr std::string_view HAMLIB_DEFAULT_ADDRESS = "localhost:4532";
// Hamlib's reply time-out of one try, and the tries it adds after a silent one.
inline constexpr std::chrono::milliseconds HAMLIB_TIMEOUT{400};
inline constexpr int HAMLIB_RETRIES = 0;
// Opening asks a backend (or a daemon) for a dozen things at once; a loaded machine or network
// gets longer for those, and the connect's own deadline still bounds the whole search.
inline constexpr std::chrono::milliseconds HAMLIB_OPEN_TIMEOUT{1500};
// How long rigctld keeps answering from its copy of the radio's last answers: a read-back
// waits it out.
inline constexpr std::chrono::milliseconds HAMLIB_DAEMON_CACHE{600};

// One model as Hamlib lists it.
struct HamlibModel {
    int id = 0;           // Hamlib's model number, e.g. 3073 for the IC-7300
    std::string maker;    // "Icom"
    std::string name;     // "IC-7300"
    bool serial = false;  // reached over a serial port (else network or no port)
    int min_baud = 0;     // serial speeds the backend allows, bits/s; 0 when not serial
    int max_baud = 0;
    std::string label() const { return maker + " " + name; }  // "Icom IC-7300"
    bool operator==(const HamlibModel&) const = default;
};

// Every model Hamlib knows, sorted by maker then name (case-insensitive). Loads the backends on
// the first call.
const std::vector<HamlibModel>& hamlib_models();
std::optional<HamlibModel> hamlib_model(int id);
// The models whose label contains every blank-separated word of `query` (case-insensitive), in
// list order; all of them for a blank query.
std::vector<HamlibModel> find_hamlib_models(std::string_view query);
// Hamlib's own error text for one of its (negative) result codes, on one line.
std::string hamlib_error_text(int code);

class HamlibController : public RadioController {
public:
    // `ptt` is "CAT", "RTS" or "DTR" (anything else counts as "CAT").
    HamlibController(int model, std::string ptt);
    ~HamlibController() override;

    int hamlib_model_id() const { return _model_id; }
    // Hamlib's text for the last call that failed, empty when none did since connecting.
    std::string last_error() const override;

    std::optional<std::int64_t> read_frequency() override;
    bool set_frequency(std::int64_t hz) override;  // not while transmitting; read back
    // The passbands Hamlib names for the current mode (narrow, normal, wide) as choices 1..3,
    // and a width the radio holds that is none of them as choice 0.
    std::optional<FilterState> read_filter() override;
    // Sets the passband of choice 1..3 and reads back what the radio then holds (a radio
    // behind rigctld after the daemon's copy of its old answers has expired); false when the
    // radio refused or holds another width.
    bool set_filter(int value, const std::optional<FilterState>& expected) override;
    std::optional<bool> read_feature(const std::string& name) override;
    bool set_feature(const std::string& name, bool on) override;
    // Absent when Hamlib cannot read it; never throws.
    std::optional<bool> read_transmitting() override;
    bool set_ptt(bool on) override;
    bool set_rts(bool on) override;  // only when the PTT method is "RTS"
    bool set_dtr(bool on) override;  // only when the PTT method is "DTR"
    bool key_off_armed() const override;
    bool is_open() const override;
    // From what the backend says it can read and set; false before connecting.
    bool has_feature(const std::string& name) const override;
    bool has_filter() const override { return _filter_offered.load(); }
    RadioFamily family() const override { return RadioFamily::hamlib; }
    // Within one of the receive ranges the backend (or rigctld) gave at connect; absent before
    // connecting or when it gave none.
    std::optional<bool> tunes_to(std::int64_t hz) const override;

protected:
    // `port`: a serial device, "AUTO" (every listed port), or host:port for NET rigctl ("AUTO"
    // or empty: HAMLIB_DEFAULT_ADDRESS). A radio that did not answer has Hamlib's reason.
    RadioStatus _probe(const std::string& port, const std::string& baud) override;
    void _close_port() override;

private:
    std::optional<std::int64_t> _attempt(const std::string& device, int speed);
    bool _key(bool on);
    bool _ptt_reads(bool on);  // the radio reports PTT `on` (or cannot report it)
    void _released();          // a key-off was confirmed: nothing more to keep ready
    void _keep_key_off();      // publishes the key-off a dying process can send, where one exists
    bool _failed(int code);    // records Hamlib's text when `code` is an error; true then
    void _clear_error();       // an operator's request starts with no reason recorded
    void _close_rig();

    int _model_id;
    std::string _ptt;
    rig_hamlib::Rig* _rig = nullptr;
    bool _maybe_keyed = false;           // a key-on went out and no key-off was confirmed since
    Bytes _native_key_off;               // the radio's own key-off where we speak its protocol
    std::atomic<unsigned> _features{0};  // bit per FEATURES entry the backend offers
    std::atomic<bool> _filter_offered{false};
    mutable std::mutex _ranges_mutex;
    std::vector<std::pair<double, double>> _rx_ranges;  // Hz, from the open radio
    mutable std::mutex _error_mutex;
    std::string _last_error;
};

}  // namespace rig
