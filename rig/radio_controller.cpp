/*
 * The family-independent half of every controller: ports open through a replaceable opener, the
 * shared port × speed search drives each family's attempt, and closing a port resends an
 * unconfirmed key-off before the port goes. The reentrant `_lock` guards the port and the key-off
 * slot, while `_status_mutex` guards only the status, so other threads can read it during a probe.
 * connect() sets a deadline that cuts every reply wait short, and it clears that deadline on the
 * way out, even when the probe throws.
 */
#include "rig/radio_controller.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>
#include <thread>

#include "rig/port_list.h"

namespace rig {
namespace {

using std::chrono::duration;
using namespace std::chrono_literals;

// How long a radio may take to answer the key-off sent as its port closes.
constexpr auto KEY_OFF_ANSWER_WAIT = 100ms;

}  // namespace

std::optional<int> parse_baud(const std::string& baud) {
    std::string upper = baud;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // The case-insensitive match is on the untrimmed text, so " AUTO " is not AUTO; it fails the
    // number parse below and throws.
    if (upper == "AUTO") return std::nullopt;
    int value = 0;
    const auto* begin = baud.data();
    const auto* end = baud.data() + baud.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(*begin))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(end[-1]))) --end;
    // from_chars takes no '+', so one is skipped by hand: " +9600 " gives 9600, while "++9600"
    // still fails.
    if (begin < end && *begin == '+') ++begin;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    // Empty text, a value too large for int, or trailing characters ("9600x") all throw, reporting
    // the caller's original text.
    if (begin == end || ec != std::errc() || ptr != end)
        throw ValidationError(Problem::baud_not_number, baud);
    return value;
}

RadioController::RadioController(std::string model)
    : _model(std::move(model)), _opener(open_serial_port) {}

RadioController::~RadioController() {
    // A virtual call in a destructor resolves to this class, so only the base close runs here.
    std::lock_guard lock(_lock);
    _close_port();
}

std::vector<std::string> RadioController::available_ports() {
    std::vector<std::string> devices;
    for (auto& port : list_ports()) devices.push_back(std::move(port.device));
    return devices;
}

std::vector<std::pair<std::string, std::string>> RadioController::port_choices() {
    return port_labels(list_ports());
}

void RadioController::set_port_opener(PortOpener opener) {
    std::lock_guard lock(_lock);
    // An empty opener restores the default rather than leaving one that cannot be called.
    _opener = opener ? std::move(opener) : PortOpener(open_serial_port);
}

RadioStatus RadioController::status() const {
    std::lock_guard lock(_status_mutex);
    return _status;
}

void RadioController::_set_status(RadioStatus status) {
    std::lock_guard lock(_status_mutex);
    _status = std::move(status);
}

void RadioController::_set_frequency_read(std::int64_t hz) {
    std::lock_guard lock(_status_mutex);
    _status.frequency_hz = hz;
}

bool RadioController::is_open() const {
    std::lock_guard lock(_lock);
    return _ser != nullptr;
}

bool RadioController::_ready() const {
    return _ser && status().connected && !cancel.is_set();
}

RadioController::Clock::time_point RadioController::_reply_deadline(duration<double> wait) const {
    // Example: wait 2 s with the connect deadline 0.5 s away gives 0.5 s. Outside connect() there
    // is no deadline and only `wait` counts.
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(wait);
    if (_connect_deadline && *_connect_deadline < deadline) deadline = *_connect_deadline;
    return deadline;
}

bool RadioController::_stop_waiting(Clock::time_point deadline, bool ignore_cancel) const {
    return Clock::now() >= deadline || (!ignore_cancel && cancel.is_set());
}

std::optional<std::uint8_t> RadioController::_read_byte_by(Clock::time_point deadline) {
    // Rounding up and the 1 ms floor mean a deadline already passed still polls once instead of
    // passing a zero or negative timeout.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return _ser->read_byte(std::max(left, std::chrono::milliseconds(1)));
}

RadioStatus RadioController::connect(const std::string& port, const std::string& baud,
                                     duration<double> timeout) {
    // The guard below resets the deadline on every exit, including a ValidationError thrown by
    // parse_baud inside the probe.
    _connect_deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
    struct ClearDeadline {
        std::optional<Clock::time_point>& deadline;
        ~ClearDeadline() { deadline.reset(); }
    } clear{_connect_deadline};
    return _probe(port, baud);
}

SerialSettings RadioController::_port_settings(int baud) const {
    SerialSettings settings;
    settings.baud = baud;
    settings.stop_bits = 1;
    return settings;
}

bool RadioController::_open(const std::string& device, int baud) {
    std::unique_ptr<SerialPort> port;
    try {
        // A throwing opener and one returning null both mean the device cannot be opened. The lock
        // is taken only afterwards, so a slow open holds no one up.
        port = _opener(device, _port_settings(baud));
    } catch (const std::exception&) {
        return false;
    }
    if (!port) return false;
    std::lock_guard lock(_lock);
    // Any earlier port is closed, with its key-off resend, before the new one replaces it.
    _close_port();
    _ser = std::move(port);
    return true;
}

void RadioController::_close_port() {
    // A radio whose key-off was never confirmed may still be transmitting: the last chance to
    // tell it is before its port goes.
    if (_ser && _key_off.release()) {
        // Its answer is of no use now, but one left in the line would be taken for the reply
        // to the next command on this port, the probe of a reconnect included.
        std::this_thread::sleep_for(KEY_OFF_ANSWER_WAIT);
        try {
            _ser->discard_input();
        } catch (const SerialError&) {
        }
    }
    // A handler that still found the key-off after the close could write to whatever file
    // reuses the descriptor number next.
    _key_off.clear();
    _ser.reset();  // the port's destructor ignores close errors
}

bool RadioController::key_off_armed() const {
    std::lock_guard lock(_lock);
    return _key_off.armed();
}

RadioStatus RadioController::_search(const std::string& port, const std::string& baud,
                                     std::span<const int> auto_speeds,
                                     const SearchAttempt& attempt) {
    disconnect();  // a not-connected status never leaves an earlier port open
    const auto finish = [this](RadioStatus status) {
        _set_status(status);
        return status;
    };
    const auto failed = [&](Problem problem) {
        RadioStatus status;
        status.problem = problem;
        return finish(status);
    };
    const std::vector<std::string> ports =
        port == "AUTO" ? available_ports() : std::vector<std::string>{port};
    if (ports.empty()) return failed(Problem::no_port);
    const std::optional<int> fixed_baud = parse_baud(baud);
    std::vector<int> speeds(auto_speeds.begin(), auto_speeds.end());
    // A fixed baud replaces the list: "9600" tries only 9600 on every port.
    if (fixed_baud) speeds = {*fixed_baud};

    for (const auto& device : ports) {
        for (const int speed : speeds) {
            // Checked only between attempts; an attempt already running is cut short by its reply
            // deadlines instead.
            if (cancel.is_set() || (_connect_deadline && Clock::now() >= *_connect_deadline)) {
                disconnect();
                return failed(Problem::aborted);
            }
            const auto hz = attempt(device, speed);
            // A radio that answered after a cancel is not reported. It falls through to the
            // disconnect below, so nothing stays open.
            if (hz && !cancel.is_set()) {
                RadioStatus status;
                status.connected = true;
                status.port = device;
                status.baud = speed;
                status.frequency_hz = hz;
                status.problem = Problem::none;
                return finish(status);
            }
            disconnect();
        }
    }
    return failed(Problem::no_reply);
}

bool RadioController::_open_quiet(const std::string& device, int speed) {
    if (!_open(device, speed)) return false;
    // Taken again because _open released the lock on return.
    std::lock_guard lock(_lock);
    // Opening raises both lines; a radio keyed by one of them would transmit.
    (void)_ser->set_rts(false);
    (void)_ser->set_dtr(false);
    return true;
}

void RadioController::disconnect() {
    std::lock_guard lock(_lock);
    _close_port();
    _set_status(RadioStatus{});
}

bool RadioController::_not_transmitting() {
    try {
        // True only for an engaged false; an unknown state (absent) counts as possibly
        // transmitting.
        return read_transmitting() == false;
    } catch (const SerialError&) {
        return false;
    }
}

bool RadioController::set_narrow(bool, const std::optional<FilterState>&) {
    // The base has no NARROW switch, so it refuses.
    return false;
}

bool RadioController::locked_within(std::chrono::milliseconds wait,
                                    const std::function<bool()>& work) {
    std::unique_lock lock(_lock, std::defer_lock);
    // The mutex is recursive, so a thread already holding it gets it at once.
    if (!lock.try_lock_for(wait)) return false;
    return work();
}

bool RadioController::set_rts(bool on) {
    return _set_line(KEY_OFF_RTS, on);
}

bool RadioController::set_dtr(bool on) {
    return _set_line(KEY_OFF_DTR, on);
}

bool RadioController::_set_line(std::uint8_t line, bool on) {
    std::lock_guard lock(_lock);
    if (!_ser || !status().connected) return false;
    // The key-off is published before the line rises, so a death between the two still finds it.
    if (on) (void)_key_off.set_lines(_ser->native_handle(), line);
    const bool done = line == KEY_OFF_RTS ? _ser->set_rts(on) : _ser->set_dtr(on);
    // A refused change leaves the line as it was: raised still needs dropping, dropped does not.
    if (on != done) _key_off.clear_lines(line);
    return done;
}

}  // namespace rig
