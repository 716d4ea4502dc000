// Sends the reception reports of net::PskReporter over UDP from the GUI thread without ever
// waiting: its Target looks the collector's name up in the background and binds one socket for
// it (so one source port for as long as the collector stays), and a timer asks the reporter
// once a second whether a datagram is due. The time comes from `now`, which tests replace.
//
// A name that does not resolve is looked up again after lookup_retry_delay(): the computer may
// have started before its network. Spots wait in the reporter meanwhile.
#pragma once

#include <QObject>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "net/psk_reporter.h"
#include "net/target.h"

class QTimer;

namespace net {

struct PskReporterSettings {
    bool enabled = false;
    std::string call;       // own call, upper case
    std::string locator;    // own grid locator
    std::string collector;  // "host:port"
    std::string mode = "TBSK";
    std::string software;  // the program and its version, "MORIVANE 0.15"
    bool operator==(const PskReporterSettings&) const = default;
};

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
    std::uint16_t local_port() const { return _target.local_port(); }  // 0 until bound
    // The wait before the first new lookup of a name that did not resolve; tests shorten it.
    std::chrono::milliseconds lookup_retry_first = PSKR_LOOKUP_RETRY_FIRST;

signals:
    // Why reports cannot be delivered (no host:port, lookup failed, send refused); once per
    // collector setting.
    void problem(const net::TargetProblem& problem);

private:
    void _aim();

    PskReporterSettings _settings;
    std::unique_ptr<PskReporter> _reporter;
    Target _target;
    QTimer* _timer = nullptr;
};

}  // namespace net
