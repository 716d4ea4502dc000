// Reception reports for PSK Reporter: the stations heard, packed as IPFIX messages (RFC 7011) and
// paced by the service's etiquette. No sockets and no clock of its own: the caller passes the
// time to every call and sends the datagrams it is handed, always from the same source port.
//
// Etiquette kept here: a call is reported at most once per SPOT_REPEAT; a datagram goes out at
// most once per SEND_INTERVAL plus a random offset (counted from the start and then from the last
// send, never from the wall clock's minutes), earlier only when the spots no longer fit in one;
// the templates ride in the first TEMPLATE_START_COUNT datagrams and then once per TEMPLATE_EVERY.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {

inline constexpr std::uint32_t PSKR_ENTERPRISE = 30351;  // the service's IPFIX enterprise number
inline constexpr std::uint16_t PSKR_RECEIVER_TEMPLATE = 0x9992;
inline constexpr std::uint16_t PSKR_SENDER_TEMPLATE = 0x9993;
// Field ids within the enterprise; flowStartSeconds is IANA's own element.
enum PskrField : std::uint16_t {
    sender_callsign = 1,
    receiver_callsign = 2,
    receiver_locator = 4,
    frequency = 5,
    snr = 6,
    decoder_software = 8,
    antenna_information = 9,
    mode = 10,
    information_source = 11,
};
inline constexpr std::uint16_t IANA_FLOW_START_SECONDS = 150;
inline constexpr std::uint8_t INFORMATION_SOURCE_AUTOMATIC = 1;

inline constexpr std::chrono::seconds SPOT_REPEAT{300};
inline constexpr std::chrono::seconds SEND_INTERVAL{300};
inline constexpr std::chrono::seconds SEND_JITTER_MAX{60};  // random offset added to each interval
inline constexpr std::chrono::seconds TEMPLATE_EVERY{3600};
inline constexpr int TEMPLATE_START_COUNT = 3;
// Kept under a common path MTU, so that a datagram is never fragmented on its way.
inline constexpr std::size_t PSKR_MAX_DATAGRAM = 1400;
inline constexpr std::size_t PSKR_MAX_TEXT = 254;  // a longer string is cut: one length byte

// The receiving station: ours. Every datagram carries it once.
struct PskrReceiver {
    std::string call;      // upper case
    std::string locator;   // Maidenhead, 4 or 6 characters
    std::string software;  // "MORIVANE 0.15"
    std::string antenna;   // free text; may be empty
    bool operator==(const PskrReceiver&) const = default;
};

// One station heard.
struct PskrSpot {
    std::string call;                  // the sender, upper case
    std::uint32_t frequency_hz = 0;    // dial plus audio offset
    int snr_db = 0;                    // clamped to -128..127 when packed
    std::string mode;                  // the mode text, "TBSK"
    std::chrono::sys_seconds heard{};  // when the burst began
    bool operator==(const PskrSpot&) const = default;
};

// The template set and options template set, as one byte string (both sets, padded).
std::vector<std::uint8_t> pskr_template_sets();
// One IPFIX message: header, templates when asked, the receiver record and the spots' records.
// sequence is the number of data records sent before this message; domain the observation
// domain id of the run.
std::vector<std::uint8_t> pskr_message(const PskrReceiver& receiver,
                                       const std::vector<PskrSpot>& spots, bool with_templates,
                                       std::chrono::sys_seconds export_time, std::uint32_t sequence,
                                       std::uint32_t domain);

// The pacing of one reporting run. One owner; not thread-safe.
class PskReporter {
public:
    // A run starting at `start`; seed picks the observation domain and the random offsets.
    PskReporter(PskrReceiver receiver, std::chrono::sys_seconds start, std::uint32_t seed);

    // Takes a station heard at `now`. False when its call was reported (or queued) less than
    // SPOT_REPEAT ago, or it is not shaped like a call (is_station_call): a decode's sender can
    // be any run of call characters, and the service is not to be fed "Q" or "0000". Spots
    // that no longer fit in one datagram are due at once.
    bool add(const PskrSpot& spot, std::chrono::sys_seconds now);
    // The datagram to send now, if one is due: as many queued spots as fit, oldest first; each
    // spot is handed out once.
    std::optional<std::vector<std::uint8_t>> poll(std::chrono::sys_seconds now);
    // The datagram of the queued spots (as many as fit) whether due or not, for a run that
    // ends now; absent when nothing is queued.
    std::optional<std::vector<std::uint8_t>> flush(std::chrono::sys_seconds now);
    // Replaces the receiving station (the operator changed call or locator) for the datagrams
    // to come.
    void set_receiver(PskrReceiver receiver) { _receiver = std::move(receiver); }

    std::size_t queued() const { return _queue.size(); }
    std::chrono::sys_seconds next_send() const { return _next_send; }  // earliest regular send
    std::uint32_t domain() const { return _domain; }

private:
    std::chrono::seconds _jitter();
    std::vector<std::uint8_t> _take(std::chrono::sys_seconds now);  // the first spots that fit
    bool _templates_due(std::chrono::sys_seconds now) const;
    std::size_t _size_of(std::size_t spots, std::chrono::sys_seconds now) const;  // first spots

    PskrReceiver _receiver;
    std::mt19937 _random;
    std::uint32_t _domain = 0;
    std::uint32_t _sequence = 0;
    std::vector<PskrSpot> _queue;
    std::map<std::string, std::chrono::sys_seconds> _last_reported;  // call -> when taken
    std::chrono::sys_seconds _next_send{};
    int _template_sends = 0;  // datagrams sent with templates
    std::optional<std::chrono::sys_seconds> _last_templates;
};

}  // namespace net
