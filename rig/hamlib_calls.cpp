/*
 * Wraps Hamlib's C API for the controller. Backends load once, the model list and each model's
 * caps are read, and a radio is configured and opened, after which reads and writes on the current
 * VFO come back as plain C++ values. The opaque Rig handle is Hamlib's RIG pointer cast over, and
 * rig_of turns it back in every call. Functions that need backends before any radio exists call
 * load() first. Calls taking a Rig need one that open returned and close has not yet freed, and
 * they pass Hamlib's negative result codes through unchanged.
 */
#include "rig/hamlib_calls.h"

#include <hamlib/rig.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#endif

#include <cctype>
#include <cstdlib>
#include <mutex>

namespace rig_hamlib {
namespace {

// std::call_once makes any concurrent first callers wait until the backends are loaded, so none of
// them sees a partly filled model list. Tracing is silenced before loading, so loading itself
// prints nothing.
void load() {
    static std::once_flag loaded;
    std::call_once(loaded, [] {
        // Hamlib's tracing goes to standard error by default, a line per byte exchanged.
        rig_set_debug(RIG_DEBUG_NONE);
        rig_load_all_backends();
    });
}

// Callback for rig_list_foreach: `data` is the vector that list_models passes in. The baud limits
// stay 0 for a model that is not serial, as ModelInfo's defaults set them.
int add_model(const rig_caps* caps, rig_ptr_t data) {
    auto& models = *static_cast<std::vector<ModelInfo>*>(data);
    ModelInfo model;
    model.id = static_cast<int>(caps->rig_model);
    model.maker = caps->mfg_name ? caps->mfg_name : "";
    model.name = caps->model_name ? caps->model_name : "";
    model.serial = caps->port_type == RIG_PORT_SERIAL;
    if (model.serial) {
        model.min_baud = caps->serial_rate_min;
        model.max_baud = caps->serial_rate_max;
    }
    models.push_back(std::move(model));
    return 1;  // go on
}

// Unknown names give nullopt. get_feature and set_feature turn that into -RIG_EINVAL, and
// offers_feature into false.
std::optional<setting_t> func_of(const std::string& name) {
    if (name == "NB") return RIG_FUNC_NB;
    if (name == "NR") return RIG_FUNC_NR;
    if (name == "AN") return RIG_FUNC_ANF;
    if (name == "MN") return RIG_FUNC_MN;
    return std::nullopt;
}

// Inverse of the cast at the end of open().
RIG* rig_of(Rig* rig) {
    return reinterpret_cast<RIG*>(rig);
}

}  // namespace

int not_available() {
    return -RIG_ENAVAIL;
}
// Both "not available" and "not implemented" count as unsupported, so callers need not tell the
// two apart.
bool unsupported(int code) {
    return code == -RIG_ENAVAIL || code == -RIG_ENIMPL;
}
int timed_out() {
    return -RIG_ETIMEOUT;
}
int protocol_error() {
    return -RIG_EPROTO;
}
int rejected() {
    return -RIG_ERJCTED;
}
int not_implemented() {
    return -RIG_ENIMPL;
}

std::vector<ModelInfo> list_models() {
    load();
    std::vector<ModelInfo> models;
    rig_list_foreach(add_model, &models);
    return models;
}

// Trailing whitespace such as a final newline is stripped to keep the text on one line. Null or
// empty text falls back to the code, e.g. -5 gives "Hamlib error -5".
std::string error_text(int code) {
    const char* text = rigerror2(code);
    std::string line = text ? text : "";
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    if (line.empty()) line = "Hamlib error " + std::to_string(code);
    return line;
}

bool serial_model(int model) {
    load();
    const rig_caps* caps = rig_get_caps(static_cast<rig_model_t>(model));
    return caps && caps->port_type == RIG_PORT_SERIAL;
}

// Settings go in before rig_open, since opening uses them. A null rig_init means Hamlib has no
// such model and is reported as -RIG_ENIMPL. A failed open frees the RIG here, so the caller owns
// nothing on nullptr.
Rig* open(int model, const std::vector<std::pair<std::string, std::string>>& conf, int& code) {
    load();
    RIG* rig = rig_init(static_cast<rig_model_t>(model));
    if (!rig) {
        code = -RIG_ENIMPL;
        return nullptr;
    }
    for (const auto& [name, value] : conf) {
        // A setting the backend does not have is skipped, as rigctl skips it.
        const token_t token = rig_token_lookup(rig, name.c_str());
        // The result of rig_set_conf is ignored, so a value the backend refuses does not stop the
        // open.
        if (token != RIG_CONF_END) (void)rig_set_conf(rig, token, value.c_str());
    }
    code = rig_open(rig);
    if (code != RIG_OK) {
        rig_cleanup(rig);
        return nullptr;
    }
    // A poll must see the radio as it is now, and find out at once when it has gone quiet.
    (void)rig_set_cache_timeout_ms(rig, HAMLIB_CACHE_ALL, 0);
    return reinterpret_cast<Rig*>(rig);
}

// Unlike open(), a name the backend lacks is an error (-RIG_EINVAL) here, not skipped.
int set_conf(Rig* rig, const std::string& name, const std::string& value) {
    const token_t token = rig_token_lookup(rig_of(rig), name.c_str());
    if (token == RIG_CONF_END) return -RIG_EINVAL;
    return rig_set_conf(rig_of(rig), token, value.c_str());
}

// rig_close releases the port before rig_cleanup frees the structure, so the order matters.
void close(Rig* rig) {
    if (!rig) return;
    rig_close(rig_of(rig));
    rig_cleanup(rig_of(rig));
}

// `hz` is written even when the call fails; callers must check the code before using it.
int get_freq(Rig* rig, double& hz) {
    freq_t value = 0;
    const int code = rig_get_freq(rig_of(rig), RIG_VFO_CURR, &value);
    hz = value;
    return code;
}

int set_freq(Rig* rig, double hz) {
    return rig_set_freq(rig_of(rig), RIG_VFO_CURR, hz);
}

// Any PTT state other than RIG_PTT_OFF counts as keyed.
int get_ptt(Rig* rig, bool& on) {
    ptt_t value = RIG_PTT_OFF;
    const int code = rig_get_ptt(rig_of(rig), RIG_VFO_CURR, &value);
    on = value != RIG_PTT_OFF;
    return code;
}

void read_uncached(Rig* rig) {
    (void)rig_set_cache_timeout_ms(rig_of(rig), HAMLIB_CACHE_ALL, 0);
}

int set_ptt(Rig* rig, bool on) {
    return rig_set_ptt(rig_of(rig), RIG_VFO_CURR, on ? RIG_PTT_ON : RIG_PTT_OFF);
}

bool can_get_mode(Rig* rig) {
    return rig_of(rig)->caps->get_mode != nullptr;
}

// RIG_MODE_NONE is reported as an empty mode name.
int get_mode(Rig* rig, std::string& mode, long& width_hz) {
    rmode_t value = RIG_MODE_NONE;
    pbwidth_t width = 0;
    const int code = rig_get_mode(rig_of(rig), RIG_VFO_CURR, &value, &width);
    mode = value == RIG_MODE_NONE ? std::string() : std::string(rig_strrmode(value));
    width_hz = width;
    return code;
}

int set_mode(Rig* rig, const std::string& mode, long width_hz) {
    return rig_set_mode(rig_of(rig), RIG_VFO_CURR, rig_parse_mode(mode.c_str()), width_hz);
}

// Any `which` other than 1 or 2 selects wide. An unknown mode or a non-positive width gives 0.
long passband(Rig* rig, const std::string& mode, int which) {
    const rmode_t value = rig_parse_mode(mode.c_str());
    if (value == RIG_MODE_NONE) return 0;
    const pbwidth_t width = which == 1   ? rig_passband_narrow(rig_of(rig), value)
                            : which == 2 ? rig_passband_normal(rig_of(rig), value)
                                         : rig_passband_wide(rig_of(rig), value);
    return width > 0 ? width : 0;
}

std::vector<std::pair<double, double>> rx_ranges(Rig* rig) {
    std::vector<std::pair<double, double>> ranges;
    // The list has a fixed size, so the end marker is what ends the real entries.
    for (const freq_range_t& range : rig_of(rig)->state.rx_range_list) {
        if (RIG_IS_FRNG_END(range)) break;
        ranges.emplace_back(range.startf, range.endf);
    }
    return ranges;
}

bool offers_feature(Rig* rig, const std::string& name) {
    const auto func = func_of(name);
    // A feature is offered only when the backend can both read and set it.
    return func && rig_has_get_func(rig_of(rig), *func) && rig_has_set_func(rig_of(rig), *func);
}

int get_feature(Rig* rig, const std::string& name, bool& on) {
    const auto func = func_of(name);
    if (!func) return -RIG_EINVAL;
    int value = 0;
    const int code = rig_get_func(rig_of(rig), RIG_VFO_CURR, *func, &value);
    on = value != 0;
    return code;
}

int set_feature(Rig* rig, const std::string& name, bool on) {
    const auto func = func_of(name);
    if (!func) return -RIG_EINVAL;
    return rig_set_func(rig_of(rig), RIG_VFO_CURR, *func, on ? 1 : 0);
}

int port_fd(Rig* rig) {
    return rig_of(rig)->state.rigport.fd;
}

void drop_lines(Rig* rig, bool keep_rts, bool keep_dtr) {
    // Only serial ports have modem lines; network and other ports are left alone.
    if (rig_of(rig)->caps->port_type != RIG_PORT_SERIAL) return;
#ifdef _WIN32
    // Hamlib keeps the port as a C runtime descriptor over the comm handle.
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(port_fd(rig)));
    if (handle == INVALID_HANDLE_VALUE) return;
    if (!keep_rts) (void)::EscapeCommFunction(handle, CLRRTS);
    if (!keep_dtr) (void)::EscapeCommFunction(handle, CLRDTR);
#else
    // Example: keep_rts true and keep_dtr false gives TIOCM_DTR only, so DTR alone drops. With
    // both kept, bits is 0 and no ioctl is made.
    int bits = (keep_rts ? 0 : TIOCM_RTS) | (keep_dtr ? 0 : TIOCM_DTR);
    if (bits) (void)::ioctl(port_fd(rig), TIOCMBIC, &bits);
#endif
}

std::optional<int> civ_address(Rig* rig) {
    const token_t token = rig_token_lookup(rig_of(rig), "civaddr");
    if (token == RIG_CONF_END) return std::nullopt;
    char value[32] = {};
    if (rig_get_conf2(rig_of(rig), token, value, static_cast<int>(sizeof value)) != RIG_OK)
        return std::nullopt;
    // Hamlib writes it in decimal; a configured one may have been given in hex ("0x94").
    char* end = nullptr;
    // Base 0 accepts both decimal "148" and hex "0x94". Nothing parsed, or a value outside 1..255,
    // gives nullopt.
    const long address = std::strtol(value, &end, 0);
    if (end == value || address <= 0 || address > 0xFF) return std::nullopt;
    return static_cast<int>(address);
}

bool speaks_yaesu_cat(int model) {
    // Yaesu's radios of the last two decades share one text command set; the older ones
    // (FT-817, FT-857, FT-1000 and the like) take five-byte binary commands instead.
    static constexpr rig_model_t CURRENT_CAT[] = {
        RIG_MODEL_FT450,     RIG_MODEL_FT450D,   RIG_MODEL_FT950,    RIG_MODEL_FT2000,
        RIG_MODEL_FT9000,    RIG_MODEL_FTDX5000, RIG_MODEL_FTDX1200, RIG_MODEL_FT991,
        RIG_MODEL_FT891,     RIG_MODEL_FTDX3000, RIG_MODEL_FTDX101D, RIG_MODEL_FTDX10,
        RIG_MODEL_FTDX101MP, RIG_MODEL_FT710,
    };
    for (const rig_model_t known : CURRENT_CAT)
        if (static_cast<int>(known) == model) return true;
    return false;
}

// Hamlib's separate PTT port when it opened one (fd >= 0), else the radio's own port.
int ptt_fd(Rig* rig) {
    const int fd = rig_of(rig)->state.pttport.fd;
    return fd >= 0 ? fd : port_fd(rig);
}

}  // namespace rig_hamlib
