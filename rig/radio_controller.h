// What every radio family's controller offers (Icom CI-V, Yaesu CAT, Hamlib): finds the radio by
// probing ports and speeds, then reads and sets frequency, IF filter and four receiver features,
// reads the transmit state and keys PTT.
//
// Lifecycle: construct -> connect() -> operations -> disconnect(); a controller may connect
// again. Every operation blocks until its exchange ends and may run on any thread; one
// reentrant lock per controller keeps two threads from interleaving frames on the port; a
// thread that may not wait for it (the transmit watchdog) takes it with a time limit.
// `connect` runs unlocked apart from its inner calls, so the caller must not run other
// operations on the same controller while it probes. Operations never throw on serial or
// protocol trouble (reads give absent, writes give false), with one exception:
// read_transmitting() lets a SerialError through to its caller.
//
// While the transmitter may be keyed (a key-on by set_ptt was sent, acknowledged or not, until a
// key-off is confirmed; RTS or DTR raised by set_rts/set_dtr until dropped), the controller keeps
// its key-off published for release_keyed_transmitters() (rig/ptt_release.h), so a process that
// dies from a signal can still unkey the radio. disconnect() sends a key-off still kept (one the
// radio refused or never confirmed) once more, then withdraws it before the port closes.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "rig/problem.h"
#include "rig/ptt_release.h"
#include "rig/serial_port.h"

namespace rig {

using Bytes = std::vector<std::uint8_t>;

// The connection: where the radio answered, or why no connection is there.
struct RadioStatus {
    bool connected = false;
    std::string port;                          // device in use
    int baud = 0;                              // bits/s in use
    std::optional<std::int64_t> frequency_hz;  // last frequency read from the radio
    Problem problem = Problem::not_connected;  // Problem::none while connected
    std::string reason;                        // the family's own words for the problem, if any
    bool operator==(const RadioStatus&) const = default;
};

struct FilterOption {
    int value = 0;
    std::string label;  // "FIL1", "2500 Hz"; empty for the radio's default width
    bool operator==(const FilterOption&) const = default;
};

// The receive filter as read from the radio. `mode` is only ever compared for equality.
struct FilterState {
    std::string kind;                   // "ICOM" or "YAESU"
    Bytes mode;                         // Icom: {mode byte, data flag}; Yaesu: {mode character}
    std::optional<int> value;           // selected filter / width index
    std::vector<FilterOption> options;  // in display order
    std::optional<bool> narrow;         // Yaesu NARROW switch; always absent on Icom
    std::optional<int> width_hz{};      // Hamlib: the passband the radio reports
    bool operator==(const FilterState&) const = default;
};

// A thread-safe flag that, once set, stays set.
class CancelEvent {
public:
    void set() { _set.store(true); }
    bool is_set() const { return _set.load(); }

private:
    std::atomic<bool> _set{false};
};

class RadioController {
public:
    // Receiver features, in the order shown everywhere.
    static constexpr std::array<const char*, 4> FEATURE_NAMES{"NB", "NR", "AN", "MN"};

    explicit RadioController(std::string model);
    virtual ~RadioController();
    RadioController(const RadioController&) = delete;
    RadioController& operator=(const RadioController&) = delete;

    // Device names of all serial ports, in the system's order; empty without port access.
    static std::vector<std::string> available_ports();
    // (device, label) pairs sorted by device, as offered to the operator.
    static std::vector<std::pair<std::string, std::string>> port_choices();

    // Probes `port` (a device or "AUTO") at `baud` ("AUTO" or a whole number of bits/s)
    // within `timeout`. The outcome is in the returned status; a baud that is neither
    // "AUTO" nor a whole number throws ValidationError(Problem::baud_not_number).
    RadioStatus connect(const std::string& port = "AUTO", const std::string& baud = "AUTO",
                        std::chrono::duration<double> timeout = std::chrono::seconds(8));
    // Closes the port (errors ignored) and resets the status to not connected. Leaves `cancel`.
    void disconnect();

    virtual std::optional<std::int64_t> read_frequency() = 0;
    virtual bool set_frequency(std::int64_t hz) = 0;  // within the family's range, not transmitting
    virtual std::optional<FilterState> read_filter() = 0;
    // Changes the filter only while the radio's mode still equals `expected`'s; verified.
    virtual bool set_filter(int value, const std::optional<FilterState>& expected) = 0;
    // Yaesu only; a filter without a NARROW switch refuses.
    virtual bool set_narrow(bool on, const std::optional<FilterState>& expected);
    virtual std::optional<bool> read_feature(const std::string& name) = 0;  // FEATURE_NAMES
    virtual bool set_feature(const std::string& name, bool on) = 0;
    virtual std::optional<bool> read_transmitting() = 0;  // throws SerialError on port trouble
    virtual bool set_ptt(bool on) = 0;
    virtual bool set_rts(bool on);  // modem-control line only; false when the port refuses
    virtual bool set_dtr(bool on);
    // Whether the radio may still be keyed: a key-off is published for this controller now, or
    // (where none can be published) a key-on was sent and no key-off confirmed since.
    virtual bool key_off_armed() const;
    // Whether the radio offers a receiver feature ("NB", "NR", "AN", "MN") at all; a control
    // for one it lacks is shown disabled rather than failing when used.
    virtual bool has_feature(const std::string& name) const = 0;
    // Whether the radio's receive filter can be read and chosen at all.
    virtual bool has_filter() const { return true; }
    // Whether the connected radio receives on hz, from what the radio family itself knows of
    // the model; absent where it knows nothing (the program's model tables decide then).
    virtual std::optional<bool> tunes_to(std::int64_t /*hz*/) const { return std::nullopt; }
    // The family's own words for why the last operation failed (Hamlib's error text); empty
    // where the operator's message says all there is.
    virtual std::string last_error() const { return {}; }

    RadioStatus status() const;
    virtual RadioFamily family() const = 0;
    const std::string& model() const { return _model; }
    virtual bool is_open() const;  // the port (or the family's connection) is open

    // Runs `work` under the controller's lock if the lock comes free within `wait`: for a thread
    // that must not hang behind a worker stuck inside an exchange. False when the lock did not
    // come free, else what `work` gave.
    bool locked_within(std::chrono::milliseconds wait, const std::function<bool()>& work);

    // Set from any thread to end reply waits at once and refuse further control; never cleared.
    CancelEvent cancel;

    // Tests open fakes or pseudo-terminals through their own opener.
    void set_port_opener(PortOpener opener);

protected:
    using Clock = std::chrono::steady_clock;

    // Port settings for a probe attempt at `baud`.
    virtual SerialSettings _port_settings(int baud) const;
    // The search behind connect(), run while the connect deadline is set.
    virtual RadioStatus _probe(const std::string& port, const std::string& baud) = 0;

    // Tries one device at one speed; the frequency read when a radio answered there. Leaves
    // nothing open when it fails.
    using SearchAttempt = std::function<std::optional<std::int64_t>(const std::string&, int)>;
    // The port x speed search every family shares: each port ("AUTO": every listed port) at each
    // speed (`baud` "AUTO": `auto_speeds` in order) until an attempt finds a radio, the connect
    // deadline passes or `cancel` is set. Sets and returns the status: no_port, aborted (cancel
    // or deadline) or no_reply when it found none.
    RadioStatus _search(const std::string& port, const std::string& baud,
                        std::span<const int> auto_speeds, const SearchAttempt& attempt);
    // Opens `device` at `speed` with both modem-control lines dropped; false if it cannot be
    // opened.
    bool _open_quiet(const std::string& device, int speed);
    // Opens `device` and makes it the current port; false if it cannot be opened.
    bool _open(const std::string& device, int baud);
    // Sends a key-off still published, withdraws it, then closes the port (errors ignored).
    // Under the lock. The destructor runs this class's version; a family with a connection of
    // its own closes it in its own destructor.
    virtual void _close_port();
    void _set_status(RadioStatus status);
    void _set_frequency_read(std::int64_t hz);
    bool _ready() const;  // port open, connected and not cancelled
    // Time left for one reply wait: `wait` from now, cut at the connect deadline.
    Clock::time_point _reply_deadline(std::chrono::duration<double> wait) const;
    // `cancel` ignored in the wait: lets a key-off be confirmed after a cancel.
    bool _stop_waiting(Clock::time_point deadline, bool ignore_cancel = false) const;
    // One byte from the port, waiting no later than `deadline`. Throws SerialError.
    std::optional<std::uint8_t> _read_byte_by(Clock::time_point deadline);
    // Exactly false from read_transmitting, with port trouble counting as unknown.
    bool _not_transmitting();

    mutable std::recursive_timed_mutex _lock;
    std::unique_ptr<SerialPort> _ser;
    KeyOffSlot _key_off;  // what releases the radio if the process dies while it may be keyed
    std::optional<Clock::time_point> _connect_deadline;

private:
    bool _set_line(std::uint8_t line, bool on);

    std::string _model;
    mutable std::mutex _status_mutex;  // status is read by other threads while a probe runs
    RadioStatus _status;
    PortOpener _opener;
};

// Parses the baud argument of connect(): absent for "AUTO" (any case), else the number.
// Throws ValidationError(Problem::baud_not_number, baud) for anything else.
std::optional<int> parse_baud(const std::string& baud);

}  // namespace rig
