// The station's feeds to the network: what the loggers and maps are told (heartbeat, status,
// decodes, logged contacts, clear, close), the reception reports to PSK Reporter, and what the
// listeners may ask for (select a row, stop, colour the rows of a call, clear the list).
//
// The window hands over what it shows through `station`, a snapshot taken whenever the feeds
// need one (every STATUS_CHECK_MS while the loggers' link is on, and for each station heard);
// a status goes out only when it differs from the one last sent. What a listener asks for and
// the feeds accept comes out as a signal; the window carries it out. The colours listeners gave
// to calls are kept here.
//
// Lifecycle: constructed -> configure() (and again after each change of the settings) -> the
// window's events (decoded, heard, logged, cleared) -> at the program's end flush_reports()
// until it is true, then close(). GUI thread only; every call only queues datagrams.
#pragma once

#include <QObject>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "net/message.h"
#include "net/psk_reporter_link.h"
#include "net/target.h"
#include "net/udp_link.h"
#include "qso/adif.h"
#include "qso/qso.h"

class QTimer;

namespace net {

inline constexpr int HEARTBEAT_MS = 15'000;
// How often the status is compared with the one last sent; a change goes out within this.
inline constexpr int STATUS_CHECK_MS = 250;

// What the station shows now, as far as the feeds tell it.
struct Station {
    std::optional<std::int64_t> dial_hz;  // the radio's dial frequency, when known
    std::string dx_call;                  // the selected station; empty: none
    std::string report;                   // the report for it ("-07"); empty: none
    std::uint32_t rx_af_hz = 0;           // its audio frequency; 0 without a station
    std::uint32_t tx_af_hz = 0;           // where the program transmits
    bool tx_enabled = false;              // transmitting, or AutoCQ armed
    bool transmitting = false;
    bool decoding = false;     // reception runs
    bool tx_watchdog = false;  // the watchdog cut the running or last transmission
    std::string de_call;       // the own call
    std::string de_grid;       // the own locator, or empty
    std::string tx_message;    // the text that will go out
    bool operator==(const Station&) const = default;
};

struct FeedsSettings {
    UdpSettings udp;
    PskReporterSettings psk_reporter;  // its mode is taken from `mode`
    std::string mode = "TBSK";         // the mode text listeners and the collector are given
    bool operator==(const FeedsSettings&) const = default;
};

// The colours a listener gave to the rows of one call; an absent colour leaves that part as it
// is. Only RGB colours are kept.
struct Highlight {
    std::optional<StreamColor> background;
    std::optional<StreamColor> foreground;
    bool last_only = false;  // only the call's latest row
    bool operator==(const Highlight&) const = default;
};

enum class Feed { loggers, psk_reporter };

// Whether a listener's reply names this row: its text, audio frequency and second of the day.
bool replies_to(const Reply& reply, const qso::DecodeRow& row);

class NetworkFeeds : public QObject {
    Q_OBJECT
public:
    // id: the program's name in every datagram to the loggers; version: its version there.
    // max_highlights: the most calls kept coloured (no more rows than that are ever listed).
    NetworkFeeds(std::string id, std::string version, std::size_t max_highlights,
                 QObject* parent = nullptr);
    ~NetworkFeeds() override;

    // Opens, reopens or closes each link for the settings; the status goes out again.
    void configure(const FeedsSettings& settings);

    // --- what the station tells ---
    void decoded(const qso::DecodeRow& row);  // a row the list gained
    // A listed frame: reported to PSK Reporter when its sender was identified.
    void heard(const qso::DecodeRow& row);
    // After a record is written: QSO Logged, then Logged ADIF with the record as written.
    void logged(const qso::QsoRecord& record, const std::string& adif_record);
    void cleared();  // the list was emptied
    void send_heartbeat();
    void send_status();  // the status, when it differs from the one last sent

    // --- the program's end ---
    // Sends the reports still waiting; false while the collector's name is still being looked
    // up (the caller may let events run and call again).
    bool flush_reports();
    void close();  // the loggers' last datagram; once

    // --- queries ---
    Status status() const;  // as it would be sent now
    bool loggers_active() const { return _udp.active(); }
    const std::map<std::string, Highlight>& highlights() const { return _highlights; }
    PskReporterLink& psk_reporter() { return _pskr; }

    std::function<Station()> station;  // what the station shows now

signals:
    void reply_requested(const net::Reply& reply);  // select the row it names (never transmit)
    void halt_requested(bool auto_only);            // stop transmitting (only AutoCQ)
    void highlights_changed();
    void clear_requested();  // empty the decode list
    void problem(net::Feed feed, const net::TargetProblem& problem);

private:
    void _command(const Incoming& incoming);
    void _highlight(const HighlightCallsign& mark);

    std::string _version;
    std::string _mode = "TBSK";
    std::size_t _max_highlights;
    UdpLink _udp;
    PskReporterLink _pskr;
    QTimer* _heartbeat = nullptr;
    QTimer* _status_timer = nullptr;
    std::optional<Status> _status_sent;
    bool _closed = false;
    std::map<std::string, Highlight> _highlights;  // call (upper case) -> colours
    std::deque<std::string> _highlight_order;      // the same calls, least recently set first
};

}  // namespace net
