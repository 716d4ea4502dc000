#include "rig/hamlib.h"

#include "rig/civ.h"
#include "rig/yaesu.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>

namespace rig {
namespace {

using namespace std::chrono_literals;

constexpr int AUTO_SPEEDS[] = {115200, 57600, 38400, 19200, 9600, 4800};
// Not serial: one attempt, at no speed.
constexpr int NO_SPEED[] = {0};

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::optional<std::size_t> feature_index(const std::string& name) {
    for (std::size_t i = 0; i < RadioController::FEATURE_NAMES.size(); ++i)
        if (RadioController::FEATURE_NAMES[i] == name) return i;
    return std::nullopt;
}

// The address of the daemon as typed: "AUTO" and blank mean the local default.
std::string daemon_address(const std::string& port) {
    std::string trimmed = port;
    trimmed.erase(0, trimmed.find_first_not_of(" \t"));
    trimmed.erase(trimmed.find_last_not_of(" \t") + 1);
    if (trimmed.empty() || lower(trimmed) == "auto") return std::string(HAMLIB_DEFAULT_ADDRESS);
    return trimmed;
}

// The key-off in the radio's own protocol, where it is one this program speaks itself: the CI-V
// frame for Icom's radios at the address the backend uses, "TX0;" for Yaesu's current CAT.
Bytes native_key_off(int model_id, rig_hamlib::Rig* rig) {
    const auto model = hamlib_model(model_id);
    if (!model) return {};
    if (model->maker == "Icom")
        if (const auto address = rig_hamlib::civ_address(rig))
            return civ_key_off_frame(static_cast<std::uint8_t>(*address));
    if (model->maker == "Yaesu" && rig_hamlib::speaks_yaesu_cat(model_id))
        return Bytes(std::begin(CAT_KEY_OFF), std::end(CAT_KEY_OFF));
    return {};
}

}  // namespace

const std::vector<HamlibModel>& hamlib_models() {
    static const std::vector<HamlibModel> models = [] {
        std::vector<HamlibModel> all;
        for (auto& info : rig_hamlib::list_models()) {
            HamlibModel model;
            model.id = info.id;
            model.maker = std::move(info.maker);
            model.name = std::move(info.name);
            model.serial = info.serial;
            model.min_baud = info.min_baud;
            model.max_baud = info.max_baud;
            all.push_back(std::move(model));
        }
        std::sort(all.begin(), all.end(), [](const HamlibModel& a, const HamlibModel& b) {
            const auto ka = std::make_pair(lower(a.maker), lower(a.name));
            const auto kb = std::make_pair(lower(b.maker), lower(b.name));
            return ka != kb ? ka < kb : a.id < b.id;
        });
        return all;
    }();
    return models;
}

std::optional<HamlibModel> hamlib_model(int id) {
    for (const auto& model : hamlib_models())
        if (model.id == id) return model;
    return std::nullopt;
}

std::vector<HamlibModel> find_hamlib_models(std::string_view query) {
    std::vector<std::string> words;
    std::istringstream split{lower(query)};
    for (std::string word; split >> word;) words.push_back(word);
    std::vector<HamlibModel> found;
    for (const auto& model : hamlib_models()) {
        const std::string label = lower(model.label());
        if (std::all_of(words.begin(), words.end(), [&](const std::string& word) {
                return label.find(word) != std::string::npos;
            }))
            found.push_back(model);
    }
    return found;
}

std::string hamlib_error_text(int code) {
    return rig_hamlib::error_text(code);
}

HamlibController::HamlibController(int model, std::string ptt)
    : RadioController(hamlib_model(model) ? hamlib_model(model)->label() : std::string()),
      _model_id(model),
      _ptt(ptt == "RTS" || ptt == "DTR" ? std::move(ptt) : std::string("CAT")) {}

HamlibController::~HamlibController() {
    std::lock_guard lock(_lock);
    _close_rig();
}

std::string HamlibController::last_error() const {
    std::lock_guard lock(_error_mutex);
    return _last_error;
}

void HamlibController::_clear_error() {
    std::lock_guard lock(_error_mutex);
    _last_error.clear();
}

bool HamlibController::_failed(int code) {
    if (code == rig_hamlib::OK) return false;
    std::lock_guard lock(_error_mutex);
    _last_error = hamlib_error_text(code);
    return true;
}

void HamlibController::_close_port() {
    _close_rig();
    RadioController::_close_port();
}

void HamlibController::_close_rig() {
    if (_rig) {
        // A radio whose key-off was never confirmed may still be transmitting: the last chance
        // to tell it is before the connection goes.
        if (_maybe_keyed && _failed(rig_hamlib::set_ptt(_rig, false))) (void)_key_off.release();
        // A handler that still found the key-off after the close could write to whatever file
        // reuses the descriptor number next.
        _key_off.clear();
        rig_hamlib::close(_rig);
        _rig = nullptr;
    }
    _maybe_keyed = false;
    _native_key_off.clear();
    _features = 0;
    _filter_offered = false;
    std::lock_guard ranges(_ranges_mutex);
    _rx_ranges.clear();
}

RadioStatus HamlibController::_probe(const std::string& port, const std::string& baud) {
    _clear_error();
    const auto model = hamlib_model(_model_id);
    if (!model) {
        disconnect();
        RadioStatus status;
        status.problem = Problem::no_model;
        _set_status(status);
        return status;
    }
    const auto attempt = [this](const std::string& device, int speed) {
        return _attempt(device, speed);
    };
    RadioStatus status;
    if (model->serial) {
        std::vector<int> speeds;
        for (const int speed : AUTO_SPEEDS)
            if ((model->min_baud <= 0 || speed >= model->min_baud) &&
                (model->max_baud <= 0 || speed <= model->max_baud))
                speeds.push_back(speed);
        status = _search(port, baud, speeds, attempt);
    } else {
        // The daemon has its default address; any other model without a serial port keeps
        // Hamlib's own default for "AUTO" (none, or the address its backend expects).
        const std::string address = _model_id == HAMLIB_NET_RIGCTL ? daemon_address(port)
                                    : port == "AUTO"               ? std::string()
                                                                   : port;
        status = _search(address, "AUTO", NO_SPEED, attempt);
    }
    if (!status.connected && status.problem == Problem::no_reply) {
        const std::string why = last_error();
        status.reason = why.empty() ? hamlib_error_text(rig_hamlib::timed_out()) : why;
        _set_status(status);
    }
    return status;
}

std::optional<std::int64_t> HamlibController::_attempt(const std::string& device, int speed) {
    std::lock_guard lock(_lock);
    _close_rig();
    std::vector<std::pair<std::string, std::string>> conf{
        {"timeout", std::to_string(HAMLIB_OPEN_TIMEOUT.count())},
        {"retry", std::to_string(HAMLIB_RETRIES)},
    };
    if (!device.empty()) conf.emplace_back("rig_pathname", device);
    if (rig_hamlib::serial_model(_model_id)) {
        if (speed > 0) conf.emplace_back("serial_speed", std::to_string(speed));
        if (_ptt != "CAT") {
            conf.emplace_back("ptt_type", _ptt);
            conf.emplace_back("ptt_pathname", device);
        }
    }
    int code = rig_hamlib::OK;
    _rig = rig_hamlib::open(_model_id, conf, code);
    if (!_rig) {
        _failed(code);
        return std::nullopt;
    }
    (void)rig_hamlib::set_conf(_rig, "timeout", std::to_string(HAMLIB_TIMEOUT.count()));
    // A read right after a change must see the radio, not the change as it was asked.
    rig_hamlib::read_uncached(_rig);
    // Opening raises both lines; a radio keyed by one of them would transmit.
    rig_hamlib::drop_lines(_rig, _ptt == "RTS", _ptt == "DTR");
    if (_ptt == "CAT" && _model_id != HAMLIB_NET_RIGCTL)
        _native_key_off = native_key_off(_model_id, _rig);
    double hz = 0;
    if (_failed(rig_hamlib::get_freq(_rig, hz)) || hz <= 0) {
        if (hz <= 0) _failed(rig_hamlib::protocol_error());
        _close_rig();
        return std::nullopt;
    }
    unsigned offered = 0;
    for (std::size_t i = 0; i < FEATURE_NAMES.size(); ++i)
        if (rig_hamlib::offers_feature(_rig, FEATURE_NAMES[i])) offered |= 1u << i;
    _features = offered;
    _filter_offered = rig_hamlib::can_get_mode(_rig) && rig_hamlib::passband(_rig, "USB", 2) > 0;
    {
        std::lock_guard ranges(_ranges_mutex);
        _rx_ranges = rig_hamlib::rx_ranges(_rig);
    }
    const auto read = static_cast<std::int64_t>(hz + 0.5);
    _set_frequency_read(read);
    return read;
}

std::optional<std::int64_t> HamlibController::read_frequency() {
    std::lock_guard lock(_lock);
    if (!_rig) return std::nullopt;
    double hz = 0;
    if (_failed(rig_hamlib::get_freq(_rig, hz)) || hz <= 0) return std::nullopt;
    const auto read = static_cast<std::int64_t>(hz + 0.5);
    _set_frequency_read(read);
    return read;
}

bool HamlibController::set_frequency(std::int64_t hz) {
    std::lock_guard lock(_lock);
    _clear_error();
    if (!_rig || !status().connected || cancel.is_set() || hz <= 0) return false;
    if (read_transmitting() == true) return false;
    if (_failed(rig_hamlib::set_freq(_rig, static_cast<double>(hz)))) return false;
    return read_frequency() == hz;
}

std::optional<FilterState> HamlibController::read_filter() {
    std::lock_guard lock(_lock);
    if (!_rig || !status().connected || cancel.is_set() || !rig_hamlib::can_get_mode(_rig))
        return std::nullopt;
    std::string mode;
    long width = 0;
    if (_failed(rig_hamlib::get_mode(_rig, mode, width)) || mode.empty()) return std::nullopt;
    FilterState state;
    state.kind = "HAMLIB";
    state.mode.assign(mode.begin(), mode.end());
    if (width > 0) state.width_hz = static_cast<int>(width);
    std::vector<long> seen;
    for (int which = 1; which <= 3; ++which) {
        const long choice = rig_hamlib::passband(_rig, mode, which);
        // Backends without three distinct passbands for a mode offer the ones they have.
        if (choice <= 0 || std::find(seen.begin(), seen.end(), choice) != seen.end()) continue;
        seen.push_back(choice);
        state.options.push_back({which, std::to_string(choice) + " Hz"});
        if (choice == width) state.value = which;
    }
    // A width set on the radio itself that Hamlib does not name is still what it holds.
    if (!state.value && width > 0) {
        state.options.push_back({0, std::to_string(width) + " Hz"});
        state.value = 0;
    }
    return state;
}

bool HamlibController::set_filter(int value, const std::optional<FilterState>& expected) {
    std::lock_guard lock(_lock);
    _clear_error();
    if (!_rig || value < 0 || value > 3 || !expected) return false;
    // A screen that polled before the operator changed the radio's mode must not act on it.
    const auto current = read_filter();
    if (!current || current->mode != expected->mode) return false;
    // Choice 0 is the width the radio holds already.
    if (value == 0) return current->value == 0;
    if (read_transmitting() == true) return false;
    const std::string mode(current->mode.begin(), current->mode.end());
    const long width = rig_hamlib::passband(_rig, mode, value);
    if (width <= 0 || _failed(rig_hamlib::set_mode(_rig, mode, width))) return false;
    if (_model_id == HAMLIB_NET_RIGCTL) {
        // The daemon answers from its copy of the radio's last answers for half a second
        // (Hamlib's default, not settable from here): until then it reads back the width just
        // asked for, whatever the radio did with it.
        const auto deadline = Clock::now() + HAMLIB_DAEMON_CACHE;
        while (!_stop_waiting(deadline)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (cancel.is_set()) return false;
    }
    const auto after = read_filter();
    return after && after->mode == current->mode && after->value == value;
}

std::optional<bool> HamlibController::read_feature(const std::string& name) {
    std::lock_guard lock(_lock);
    const auto index = feature_index(name);
    if (!_rig || !status().connected || cancel.is_set() || !index || !has_feature(name))
        return std::nullopt;
    bool on = false;
    if (_failed(rig_hamlib::get_feature(_rig, name, on))) return std::nullopt;
    return on;
}

bool HamlibController::set_feature(const std::string& name, bool on) {
    std::lock_guard lock(_lock);
    _clear_error();
    const auto index = feature_index(name);
    if (!_rig || !status().connected || cancel.is_set() || !index || !has_feature(name))
        return false;
    if (read_transmitting() == true) return false;
    return !_failed(rig_hamlib::set_feature(_rig, name, on));
}

std::optional<bool> HamlibController::tunes_to(std::int64_t hz) const {
    std::lock_guard ranges(_ranges_mutex);
    if (_rx_ranges.empty()) return std::nullopt;
    const auto at = static_cast<double>(hz);
    return std::any_of(_rx_ranges.begin(), _rx_ranges.end(),
                       [at](const auto& range) { return at >= range.first && at <= range.second; });
}

bool HamlibController::has_feature(const std::string& name) const {
    const auto index = feature_index(name);
    return index && (_features.load() & (1u << *index)) != 0;
}

std::optional<bool> HamlibController::read_transmitting() {
    std::lock_guard lock(_lock);
    if (!_rig || !status().connected) return std::nullopt;
    bool on = false;
    if (_failed(rig_hamlib::get_ptt(_rig, on))) return std::nullopt;
    return on;
}

bool HamlibController::set_ptt(bool on) {
    return _ptt == "CAT" && _key(on);
}

bool HamlibController::set_rts(bool on) {
    return _ptt == "RTS" && _key(on);
}

bool HamlibController::set_dtr(bool on) {
    return _ptt == "DTR" && _key(on);
}

bool HamlibController::is_open() const {
    std::lock_guard lock(_lock);
    return _rig != nullptr;
}

bool HamlibController::key_off_armed() const {
    std::lock_guard lock(_lock);
    return _maybe_keyed || _key_off.armed();
}

bool HamlibController::_key(bool on) {
    std::lock_guard lock(_lock);
    _clear_error();
    if (!_rig || !status().connected) return false;
    // A cancelled caller treats the result as a failure and will not unkey, so keying on is
    // not even attempted; releasing still is.
    if (on && cancel.is_set()) return false;
    if (on) {
        _maybe_keyed = true;
        // Ready before the key-on leaves: the radio may key as soon as it has it.
        _keep_key_off();
    }
    const bool confirmed = !_failed(rig_hamlib::set_ptt(_rig, on)) && _ptt_reads(on);
    if (on && !confirmed) {
        // The radio may have keyed although its confirmation was lost, and a caller whose
        // key-on failed does not always unkey: release at once, kept ready if unconfirmed.
        if (rig_hamlib::set_ptt(_rig, false) == rig_hamlib::OK && _ptt_reads(false)) _released();
    }
    if (!on && confirmed) _released();
    return confirmed;
}

void HamlibController::_keep_key_off() {
    if (_model_id == HAMLIB_NET_RIGCTL) {
        static constexpr std::uint8_t DAEMON_KEY_OFF[] = {'T', ' ', '0', '\n'};
        (void)_key_off.set_bytes(rig_hamlib::port_fd(_rig), DAEMON_KEY_OFF);
    } else if (_ptt != "CAT") {
        (void)_key_off.set_lines(rig_hamlib::ptt_fd(_rig),
                                 _ptt == "RTS" ? KEY_OFF_RTS : KEY_OFF_DTR);
    } else if (!_native_key_off.empty()) {
        (void)_key_off.set_bytes(rig_hamlib::port_fd(_rig), _native_key_off);
    }
}

bool HamlibController::_ptt_reads(bool on) {
    // Read back where the backend can: a radio that refused quietly is not keyed (or released)
    // however the command went.
    bool state = !on;
    const int code = rig_hamlib::get_ptt(_rig, state);
    if (rig_hamlib::unsupported(code)) return true;
    if (_failed(code)) return false;
    // Taken without a word and not carried out: the operator hears it as a refusal.
    if (state != on) _failed(rig_hamlib::rejected());
    return state == on;
}

void HamlibController::_released() {
    _maybe_keyed = false;
    _key_off.clear_bytes();
    _key_off.clear_lines(KEY_OFF_RTS | KEY_OFF_DTR);
}

}  // namespace rig
