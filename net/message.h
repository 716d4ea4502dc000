// The datagrams that loggers and maps exchange with digital-mode programs: a header (magic,
// schema, type, the sender's id) and typed fields in Qt's QDataStream form (big-endian, stream
// version 5.4). This program writes what it reports (heartbeat, status, decodes, logged
// contacts, clear, close) and reads the few commands a listener may send back.
//
// Reading is defensive: every length is checked against the datagram, nothing is allocated
// beyond it, and a datagram that is short, of another protocol or of a type not listed here
// gives no command. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/clock.h"

namespace net {

inline constexpr std::uint32_t MAGIC = 0xadbccbda;
inline constexpr std::uint32_t SCHEMA = 3;  // the encoding written, and the highest read
inline constexpr std::uint32_t NOT_APPLICABLE = 0xffffffff;  // a quint32 field with no value

enum class Type : std::uint32_t {
    heartbeat = 0,
    status = 1,
    decode = 2,
    clear = 3,
    reply = 4,
    qso_logged = 5,
    close = 6,
    halt_tx = 8,
    highlight_callsign = 13,
    logged_adif = 12,
};

using Bytes = std::vector<std::uint8_t>;

// --- what this program sends ---

struct Heartbeat {
    std::string version;   // "0.15"
    std::string revision;  // may be empty
};

struct Status {
    std::uint64_t dial_hz = 0;  // 0: no radio frequency known
    std::string mode;           // the mode text of the settings
    std::string dx_call;        // the selected station; empty: none
    std::string report;         // the report that would be sent to it, "-08"
    std::string tx_mode;
    bool tx_enabled = false;  // a transmission or AutoCQ is under way
    bool transmitting = false;
    bool decoding = false;       // the receiver listens
    std::uint32_t rx_af_hz = 0;  // audio offset of the selected station
    std::uint32_t tx_af_hz = 0;
    std::string de_call;
    std::string de_grid;
    std::string dx_grid;
    bool tx_watchdog = false;  // the watchdog cut the last transmission
    std::string sub_mode;
    bool fast_mode = false;
    std::uint8_t special_operation = 0;
    std::uint32_t frequency_tolerance_hz = NOT_APPLICABLE;
    std::uint32_t tr_period_s = NOT_APPLICABLE;
    std::string configuration_name;
    std::string tx_message;
    bool operator==(const Status&) const = default;
};

struct Decode {
    bool is_new = true;
    shell::UtcTime time{};  // when the burst began; sent as milliseconds of its UTC day
    std::int32_t snr_db = 0;
    double dt_s = 0.0;
    std::uint32_t af_hz = 0;
    std::string mode;
    std::string message;
    bool low_confidence = false;
    bool off_air = false;
};

struct QsoLogged {
    shell::UtcTime time_off{};
    std::string dx_call;
    std::string dx_grid;
    std::uint64_t tx_frequency_hz = 0;
    std::string mode;
    std::string report_sent;
    std::string report_received;
    std::string tx_power;
    std::string comments;
    std::string name;
    shell::UtcTime time_on{};
    std::string operator_call;
    std::string my_call;
    std::string my_grid;
    std::string exchange_sent;
    std::string exchange_received;
    std::string propagation_mode;
};

Bytes encode_heartbeat(std::string_view id, const Heartbeat& beat);
Bytes encode_status(std::string_view id, const Status& status);
Bytes encode_decode(std::string_view id, const Decode& decode);
// window: 0 the band activity (this program's decode list), 1 the RX frequency, 2 both.
Bytes encode_clear(std::string_view id, std::uint8_t window);
Bytes encode_qso_logged(std::string_view id, const QsoLogged& logged);
Bytes encode_close(std::string_view id);
Bytes encode_logged_adif(std::string_view id, std::string_view adif);  // header and one record

// --- what a listener may send ---

// A QColor as it travels: its spec (0 invalid, 1 RGB, ...), then five 16-bit values.
struct StreamColor {
    std::int8_t spec = 0;
    std::uint16_t alpha = 0;
    std::uint16_t c1 = 0;  // RGB: red 0..65535
    std::uint16_t c2 = 0;  // RGB: green
    std::uint16_t c3 = 0;  // RGB: blue
    std::uint16_t pad = 0;
    bool operator==(const StreamColor&) const = default;
};

// The listener's double-click on a decode it was sent: the row to select.
struct Reply {
    std::uint32_t time_ms = 0;  // of the UTC day
    std::int32_t snr_db = 0;
    double dt_s = 0.0;
    std::uint32_t af_hz = 0;
    std::string mode;
    std::string message;
    bool low_confidence = false;
    std::uint8_t modifiers = 0;  // keyboard modifiers held; ignored here
    bool operator==(const Reply&) const = default;
};

struct HaltTx {
    bool auto_only = false;  // stop only automatic calling
    bool operator==(const HaltTx&) const = default;
};

struct HighlightCallsign {
    std::string call;
    StreamColor background;
    StreamColor foreground;       // both invalid: the call's highlight is removed
    bool highlight_last = false;  // only the call's last row
    bool operator==(const HighlightCallsign&) const = default;
};

struct ClearRequest {
    std::optional<std::uint8_t> window;  // absent in older listeners' datagrams
    bool operator==(const ClearRequest&) const = default;
};

using Command = std::variant<Reply, HaltTx, HighlightCallsign, ClearRequest>;

struct Incoming {
    std::string id;  // whom the listener addresses
    Command command;
    bool operator==(const Incoming&) const = default;
};

// A command from a listener; absent for anything else (another protocol, a newer schema, a
// message type this program does not take, or a datagram shorter than its fields). Bytes past
// the last known field are allowed: newer schemas append fields.
std::optional<Incoming> parse_command(std::span<const std::uint8_t> datagram);

// The UTC day's milliseconds of a time (QTime's form).
std::uint32_t ms_of_day(shell::UtcTime time);

}  // namespace net
