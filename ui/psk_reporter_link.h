// Sends the reception reports of qso::PskReporter over UDP from the GUI thread without ever
// waiting: the collector's name is looked up in the background, datagrams leave from one socket
// bound once (so one source port for the run), and a timer asks the reporter once a second
// whether a datagram is due. The time comes from `now`, which tests replace.
//
// A name that does not resolve is looked up again after lookup_retry_delay(): the computer may
// have started before its network. Spots wait in the reporter meanwhile.
#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "qso/psk_reporter.h"

class QTimer;
class QUdpSocket;

namespace ui {

struct PskReporterSettings {
    bool enabled = false;
    std::string call;       // own call, upper case
    std::string locator;    // own grid locator
    std::string collector;  // "host:port"
    std::string mode = "TBSK";
    bool operator==(const PskReporterSettings&) const = default;
};

// A collector name that did not resolve is looked up again after a minute, then after twice the
// wait each time: a network that comes up later is found soon, a name that stays wrong costs a
// lookup every half hour or so.
inline constexpr std::chrono::milliseconds PSKR_LOOKUP_RETRY_FIRST = std::chrono::minutes(1);
inline constexpr std::chrono::milliseconds PSKR_LOOKUP_RETRY_MAX = std::chrono::minutes(32);
// The wait before looking up again after `failures` (1, 2, ...) lookups in a row failed: `first`,
// then doubled each time, never above PSKR_LOOKUP_RETRY_MAX (nor below `first`).
std::chrono::milliseconds lookup_retry_delay(int failures, std::chrono::milliseconds first);

class PskReporterLink : public QObject {
    Q_OBJECT
public:
    explicit PskReporterLink(QObject* parent = nullptr);
    ~PskReporterLink() override;

    // Applies the settings: reporting runs only when enabled with a call and a locator; a
    // change of the collector looks it up again; switching off drops what was not sent.
    void configure(const PskReporterSettings& settings);
    bool active() const { return _reporter != nullptr; }

    // A station the decoder identified: reported with dial + audio offset as its frequency.
    // Ignored while inactive, without a known dial frequency, or for a call heard recently.
    void heard(const std::string& call, std::optional<std::int64_t> dial_hz, int af_hz,
               double snr_db, std::chrono::sys_seconds burst_start);
    // Sends a datagram if one is due now; the timer calls it every second.
    void poll();
    // For the program's end: sends what is queued at once, at most one datagram, and ends the
    // run (what did not fit is dropped; configure() starts a new one). False only while spots
    // wait for the collector's name that is still being looked up: the caller may let events
    // run and call again.
    bool flush();

    std::function<std::chrono::sys_seconds()> now;  // the wall clock unless replaced
    std::string lang = "ja";                        // of the texts in problem()
    std::uint16_t local_port() const;               // 0 until the first datagram
    // The wait before the first new lookup of a name that did not resolve; tests shorten it.
    std::chrono::milliseconds lookup_retry_first = PSKR_LOOKUP_RETRY_FIRST;

signals:
    // A reason reports cannot be delivered (lookup failed, send refused); once per cause.
    void problem(const QString& reason);

private:
    void _lookup();
    void _send(const std::vector<std::uint8_t>& datagram);
    void _problem(const QString& reason);  // once per cause

    PskReporterSettings _settings;
    std::unique_ptr<qso::PskReporter> _reporter;
    QUdpSocket* _socket = nullptr;
    QTimer* _timer = nullptr;
    QTimer* _retry = nullptr;  // the next lookup of a name that did not resolve
    std::optional<QHostAddress> _address;
    quint16 _port = 0;
    int _lookup_id = -1;
    int _failed_lookups = 0;  // in a row, for the current collector
    QString _last_problem;
};

// Splits "host:port" (a bracketed IPv6 "[::1]:4739" too); absent when no port 1..65535 follows.
std::optional<std::pair<QString, quint16>> split_host_port(const std::string& text);

}  // namespace ui
