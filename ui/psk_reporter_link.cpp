/*
 * Connects qso::PskReporter to the network. configure() creates or drops the reporter and starts
 * resolving the collector, heard() turns a decode into a spot, and a one-second timer drives
 * poll(), which sends any due datagram through _send() once an address is known. _lookup() takes a
 * literal address at once, or starts an asynchronous QHostInfo lookup whose callback either stores
 * an address or schedules another try on the single-shot _retry timer. _problem() emits each
 * distinct failure text once; a successful lookup or send clears that memory, so a cause that
 * comes back is reported again. flush() is for the end of the program and ends the run.
 */
#include "ui/psk_reporter_link.h"

#include <QHostInfo>
#include <QTimer>
#include <QUdpSocket>
#include <algorithm>
#include <random>

#include "shell/translations.h"
#include "shell/version.h"

namespace ui {

// The split is at the last colon, so a bracketed IPv6 host keeps its inner colons: "[::1]:4739"
// splits at index 5, which gives host "[::1]" (stripped to "::1") and port 4739.
std::optional<std::pair<QString, quint16>> split_host_port(const std::string& text) {
    const QString value = QString::fromStdString(text).trimmed();
    const qsizetype colon = value.lastIndexOf(QLatin1Char(':'));
    // -1 means there is no colon at all, and 0 means the host before it is empty, as in ":4739".
    if (colon <= 0) return std::nullopt;
    QString host = value.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    else if (host.contains(QLatin1Char(':')))
        return std::nullopt;  // an IPv6 address needs its brackets before a port
    bool ok = false;
    const uint port = value.mid(colon + 1).toUInt(&ok);
    // toUInt fails on empty or non-digit text, so "host:" is refused. host.isEmpty() catches
    // "[]:4739", whose brackets strip to nothing.
    if (!ok || port == 0 || port > 65535 || host.isEmpty()) return std::nullopt;
    return std::pair{host, static_cast<quint16>(port)};
}

// Worked example with first = 1 min: failures 1 gives 1 min, 3 gives 4 min, and 6 or more gives 32
// min. The loop stops once the cap is reached, so a long failure streak cannot overflow. Failures
// of 0 or less return first unchanged.
std::chrono::milliseconds lookup_retry_delay(int failures, std::chrono::milliseconds first) {
    std::chrono::milliseconds delay = first;
    for (int i = 1; i < failures && delay < PSKR_LOOKUP_RETRY_MAX; ++i) delay *= 2;
    return std::max(first, std::min(delay, PSKR_LOOKUP_RETRY_MAX));
}

PskReporterLink::PskReporterLink(QObject* parent)
    : QObject(parent),
      now([] {
          return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
      }),
      _socket(new QUdpSocket(this)),
      _timer(new QTimer(this)),
      _retry(new QTimer(this)) {
    _timer->setInterval(1000);
    connect(_timer, &QTimer::timeout, this, &PskReporterLink::poll);
    _retry->setSingleShot(true);
    // A late timeout does nothing if reporting was switched off, an address arrived meanwhile, or
    // a lookup is already running, so two lookups never overlap.
    connect(_retry, &QTimer::timeout, this, [this] {
        if (_reporter && !_address && _lookup_id < 0) _lookup();
    });
}

PskReporterLink::~PskReporterLink() {
    if (_lookup_id >= 0) QHostInfo::abortHostLookup(_lookup_id);
}

void PskReporterLink::configure(const PskReporterSettings& settings) {
    // Reporting needs both a call and a locator; with either one empty, the settings count as off
    // even when enabled.
    const bool wanted = settings.enabled && !settings.call.empty() && !settings.locator.empty();
    // This comparison must run before _settings is overwritten on the next line.
    const bool collector_changed = settings.collector != _settings.collector;
    _settings = settings;
    // A new collector restarts the backoff from the first wait instead of inheriting the old
    // name's failures.
    if (collector_changed) _failed_lookups = 0;
    if (!wanted) {
        // Dropping the reporter discards any spots it still queues.
        _reporter.reset();
        _timer->stop();
        _retry->stop();
        return;
    }
    const qso::PskrReceiver receiver{settings.call, settings.locator,
                                     std::string(shell::APP_NAME) + " " + shell::VERSION, ""};
    // An existing reporter is updated in place rather than recreated, so the timer keeps running.
    if (_reporter) {
        _reporter->set_receiver(receiver);
    } else {
        _reporter = std::make_unique<qso::PskReporter>(receiver, now(), std::random_device{}());
        _timer->start();
    }
    // A lookup is needed when the collector changed or no address is known. _lookup() aborts any
    // lookup still pending before it starts again.
    if (collector_changed || !_address) _lookup();
}

void PskReporterLink::_lookup() {
    // Clearing the address first makes poll() hold spots until the new target is known. Aborting
    // the old lookup keeps its callback from overwriting the new result.
    _address.reset();
    _retry->stop();
    if (_lookup_id >= 0) QHostInfo::abortHostLookup(_lookup_id);
    _lookup_id = -1;
    const auto target = split_host_port(_settings.collector);
    if (!target) {
        // Not retried: only the operator can mend the setting, and its change looks up anew.
        emit problem(QStringLiteral("PSK Reporter: ") + shell::tr(lang, "pskr_collector_invalid") +
                     QStringLiteral(": ") + QString::fromStdString(_settings.collector));
        return;
    }
    // The port is stored now; _send() pairs it with whatever address resolves later.
    _port = target->second;
    // A numeric IPv4 or IPv6 address needs no lookup and needs no retry.
    if (QHostAddress literal; literal.setAddress(target->first)) {
        _address = literal;
        return;
    }
    _lookup_id = QHostInfo::lookupHost(target->first, this, [this](const QHostInfo& info) {
        _lookup_id = -1;
        // The first address is kept and any later IPv4 address replaces it, so with several IPv4
        // addresses the last one wins.
        for (const QHostAddress& address : info.addresses())
            if (address.protocol() == QAbstractSocket::IPv4Protocol || !_address)
                _address = address;  // IPv4 first: the service is reached that way everywhere
        if (_address) {
            _failed_lookups = 0;
            _last_problem.clear();
            return;
        }
        _problem(QStringLiteral("PSK Reporter: ") + info.errorString());
        // The counter is incremented before the call, so the first failure waits
        // lookup_retry_first.
        _retry->start(lookup_retry_delay(++_failed_lookups, lookup_retry_first));
    });
}

void PskReporterLink::_problem(const QString& reason) {
    // A cause that repeats, such as the same send error every second, is emitted only once.
    if (reason != _last_problem) emit problem(reason);
    _last_problem = reason;
}

void PskReporterLink::heard(const std::string& call, std::optional<std::int64_t> dial_hz, int af_hz,
                            double snr_db, std::chrono::sys_seconds burst_start) {
    if (!_reporter || !dial_hz || *dial_hz <= 0) return;
    // Worked example: dial 14 080 000 Hz plus audio offset 1 500 Hz gives 14 081 500 Hz. Any sum
    // outside 1..4 294 967 295 is dropped, because the spot stores the frequency as uint32.
    const std::int64_t hz = *dial_hz + af_hz;
    if (hz <= 0 || hz > 0xFFFFFFFFLL) return;
    qso::PskrSpot spot;
    spot.call = call;
    spot.frequency_hz = static_cast<std::uint32_t>(hz);
    // lround rounds halves away from zero, so -12.5 dB becomes -13.
    spot.snr_db = static_cast<int>(std::lround(snr_db));
    spot.mode = _settings.mode;
    spot.heard = burst_start;
    _reporter->add(spot, now());
}

void PskReporterLink::poll() {
    if (!_reporter || !_address) return;  // spots wait in the reporter until the name is known
    if (const auto datagram = _reporter->poll(now())) _send(*datagram);
}

bool PskReporterLink::flush() {
    if (!_reporter) return true;
    // The caller is told to wait only while a lookup is still pending. After a failed lookup, no
    // lookup is pending, so queued spots are dropped here.
    if (_reporter->queued() > 0 && !_address && _lookup_id >= 0) return false;
    if (_address)
        if (const auto datagram = _reporter->flush(now())) _send(*datagram);
    _reporter.reset();
    _timer->stop();
    _retry->stop();
    return true;
}

void PskReporterLink::_send(const std::vector<std::uint8_t>& datagram) {
    // The socket is bound once, on the first send, using the address family of the collector.
    // Later sends reuse it, which keeps one source port for the whole run.
    if (_socket->state() != QAbstractSocket::BoundState) {
        const bool v6 = _address->protocol() == QAbstractSocket::IPv6Protocol;
        _socket->bind(
            v6 ? QHostAddress(QHostAddress::AnyIPv6) : QHostAddress(QHostAddress::AnyIPv4), 0);
    }
    const qint64 written =
        _socket->writeDatagram(reinterpret_cast<const char*>(datagram.data()),
                               static_cast<qint64>(datagram.size()), *_address, _port);
    if (written < 0)
        _problem(QStringLiteral("PSK Reporter: ") + _socket->errorString());
    else
        _last_problem.clear();
}

std::uint16_t PskReporterLink::local_port() const {
    return _socket->localPort();
}

}  // namespace ui
