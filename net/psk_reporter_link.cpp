/*
 * Links a PskReporter, which queues spots and decides when a datagram is due, to a Target that
 * resolves and binds the collector. configure() creates or drops the reporter. heard() turns a
 * decoded station into a spot. poll() and flush() hand datagrams to the target only once it is
 * ready. The timer runs exactly while the reporter exists, so the reporter's presence is the
 * link's active state.
 */
#include "net/psk_reporter_link.h"

#include <QTimer>
#include <cmath>
#include <random>

namespace net {

PskReporterLink::PskReporterLink(QObject* parent)
    : QObject(parent),
      now([] {
          // Whole seconds, matching the sys_seconds that spots and the reporter use.
          return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
      }),
      _timer(new QTimer(this)) {
    _timer->setInterval(1000);
    connect(_timer, &QTimer::timeout, this, &PskReporterLink::poll);
    // Target itself limits how often problems are reported, so this only relays them as a signal.
    _target.on_problem = [this](const TargetProblem& problem) { emit this->problem(problem); };
}

PskReporterLink::~PskReporterLink() = default;

void PskReporterLink::configure(const PskReporterSettings& settings) {
    // All three are needed: enabled with an empty call or locator counts as off.
    const bool wanted = settings.enabled && !settings.call.empty() && !settings.locator.empty();
    // Compared before _settings is overwritten, while the old collector is still there.
    const bool collector_changed = settings.collector != _settings.collector;
    _settings = settings;
    if (!wanted) {
        _reporter.reset();
        _timer->stop();
        _target.clear();
        return;
    }
    const PskrReceiver receiver{settings.call, settings.locator, settings.software, ""};
    if (_reporter) {
        _reporter->set_receiver(receiver);
    } else {
        // Keeping an existing reporter across receiver changes keeps its queued spots; a new one
        // starts at the current time.
        _reporter = std::make_unique<PskReporter>(receiver, now(), std::random_device{}());
        _timer->start();
    }
    // Not retried while the setting stays: only the operator can mend it, and its change aims
    // anew.
    if (collector_changed || (!_target.ready() && !_target.looking_up())) _aim();
}

void PskReporterLink::_aim() {
    // Always set here, so a collector name that fails to resolve is always looked up again.
    _target.lookup_retry_first = lookup_retry_first;
    _target.aim(_settings.collector);
}

void PskReporterLink::heard(const std::string& call, std::optional<std::int64_t> dial_hz, int af_hz,
                            double snr_db, std::chrono::sys_seconds burst_start) {
    if (!_reporter || !dial_hz || *dial_hz <= 0) return;
    // Dial 14,074,000 Hz plus 1,500 Hz audio gives 14,075,500 Hz.
    const std::int64_t hz = *dial_hz + af_hz;
    // The spot holds a uint32, so a sum above 4,294,967,295 Hz is dropped rather than wrapped; a
    // negative af_hz can also bring it to zero.
    if (hz <= 0 || hz > 0xFFFFFFFFLL) return;
    PskrSpot spot;
    spot.call = call;
    spot.frequency_hz = static_cast<std::uint32_t>(hz);
    // Rounded half away from zero: -12.5 dB becomes -13.
    spot.snr_db = static_cast<int>(std::lround(snr_db));
    spot.mode = _settings.mode;
    spot.heard = burst_start;
    _reporter->add(spot, now());
}

void PskReporterLink::poll() {
    if (!_reporter || !_target.ready()) return;  // spots wait in the reporter meanwhile
    if (const auto datagram = _reporter->poll(now())) _target.send(*datagram);
}

bool PskReporterLink::flush() {
    if (!_reporter) return true;
    // Waits only for a lookup still running; with the target failed and idle, the queued spots
    // could never go and are dropped below.
    if (_reporter->queued() > 0 && !_target.ready() && _target.looking_up()) return false;
    if (_target.ready())
        if (const auto datagram = _reporter->flush(now())) _target.send(*datagram);
    _reporter.reset();
    _timer->stop();
    return true;
}

}  // namespace net
