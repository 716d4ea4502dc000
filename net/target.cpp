/*
 * Turns a "host:port" setting into one bound UDP socket without blocking the GUI thread. aim()
 * first clears everything, then parses the setting. A literal address is opened at once; a name
 * starts a background lookup. When the lookup ends, it either opens the socket or reports the
 * failure and schedules a retry. Every problem passes through _problem, which lets only the first
 * through until clear() or a successful lookup after failures.
 */
#include "net/target.h"

#include <QHostInfo>
#include <QTimer>
#include <QUdpSocket>
#include <algorithm>

#include "net/endpoint.h"

namespace net {

std::chrono::milliseconds lookup_retry_delay(int failures, std::chrono::milliseconds first) {
    std::chrono::milliseconds delay = first;
    // With first one minute, failures 1, 2, 3 give 1, 2, 4 minutes, and 6 gives 32; after that it
    // stays at 32. The loop stops at the cap, so doubling cannot overflow.
    for (int i = 1; i < failures && delay < PSKR_LOOKUP_RETRY_MAX; ++i) delay *= 2;
    // A first above the cap wins: first 40 minutes gives 40.
    return std::max(first, std::min(delay, PSKR_LOOKUP_RETRY_MAX));
}

Target::Target(QObject* parent) : QObject(parent), _retry(new QTimer(this)) {
    _retry->setSingleShot(true);
    connect(_retry, &QTimer::timeout, this, [this] {
        // Only while still aimed at a name, unbound and not already looking up.
        if (!_host.isEmpty() && !_socket && _lookup_id < 0) _lookup();
    });
}

Target::~Target() {
    if (_lookup_id >= 0) QHostInfo::abortHostLookup(_lookup_id);
}

std::uint16_t Target::local_port() const {
    return _socket ? _socket->localPort() : 0;
}

void Target::clear() {
    if (_lookup_id >= 0) QHostInfo::abortHostLookup(_lookup_id);
    _lookup_id = -1;
    _retry->stop();
    // Not deleted here: this may run from a datagram that the socket's own signal delivered.
    if (_socket) {
        // All its signals are cut first, so nothing it emits before deletion reaches this object.
        _socket->disconnect();
        _socket->close();
        _socket->deleteLater();
    }
    _socket = nullptr;
    _address.clear();
    _host.clear();
    _port = 0;
    _failed_lookups = 0;
    _problem_shown = false;
}

bool Target::aim(const std::string& setting) {
    // Re-aiming at the same setting still makes a new socket, hence a new source port.
    clear();
    const auto endpoint = parse_endpoint(setting);
    if (!endpoint) {
        _problem({TargetProblem::not_host_port, QString::fromStdString(setting), {}});
        return false;
    }
    _host = QString::fromStdString(endpoint->host);
    _port = endpoint->port;
    // A literal address needs no lookup, so ready() holds before aim returns.
    if (QHostAddress literal; literal.setAddress(_host))
        _open(literal);
    else
        _lookup();
    return true;
}

void Target::_lookup() {
    _lookup_id = QHostInfo::lookupHost(_host, this, [this](const QHostInfo& info) {
        // Marked finished first, so looking_up() is false inside _open and on_ready.
        _lookup_id = -1;
        // IPv4 first: the listeners and the collector are reached that way everywhere.
        std::optional<QHostAddress> found;
        for (const QHostAddress& address : info.addresses()) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol) {
                found = address;
                break;
            }
            // An IPv6 address is only a fallback; a later IPv4 address still replaces it.
            if (!found && address.protocol() == QAbstractSocket::IPv6Protocol) found = address;
        }
        if (found) {
            // Lets a bind or send problem show after a lookup failure was already shown.
            if (_failed_lookups > 0) _problem_shown = false;  // news again, should it fail now
            _failed_lookups = 0;
            _open(*found);
            return;
        }
        // Without lookup_retry_first, the name stays unresolved until the next aim.
        _problem({TargetProblem::lookup_failed, _host, info.errorString()});
        if (lookup_retry_first)
            _retry->start(lookup_retry_delay(++_failed_lookups, *lookup_retry_first));
    });
}

void Target::_open(const QHostAddress& address) {
    _address = address;
    _socket = new QUdpSocket(this);
    const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    // Bound where the datagrams go: a listener on this computer answers on the loopback, and
    // nothing on the network reaches a socket bound there.
    QHostAddress local = v6 ? QHostAddress::AnyIPv6 : QHostAddress::AnyIPv4;
    // A loopback target gets a loopback-bound socket, which can still receive replies from a local
    // listener.
    if (address.isLoopback()) local = v6 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost;
    if (!_socket->bind(local, 0))
        _problem({TargetProblem::bind_failed, {}, _socket->errorString()});
    if (on_ready) on_ready();
}

bool Target::send(std::span<const std::uint8_t> datagram) {
    if (!_socket) return false;
    const qint64 sent =
        _socket->writeDatagram(reinterpret_cast<const char*>(datagram.data()),
                               static_cast<qint64>(datagram.size()), _address, _port);
    // writeDatagram gives the byte count or -1; any non-negative count is success.
    if (sent >= 0) return true;
    _problem({TargetProblem::send_failed, {}, _socket->errorString()});
    return false;
}

void Target::_problem(TargetProblem problem) {
    // Later problems of any kind are dropped until clear() or a lookup that succeeds after
    // failing.
    if (_problem_shown) return;
    _problem_shown = true;
    if (on_problem) on_problem(problem);
}

}  // namespace net
