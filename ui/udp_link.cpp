#include "ui/udp_link.h"

#include <QHostInfo>
#include <QNetworkInterface>
#include <QTimer>
#include <QUdpSocket>
#include <QVariant>
#include <algorithm>

#include "udp/endpoint.h"

namespace ui {
namespace {

// Datagrams kept while a host name is looked up: enough for a start-up's heartbeat and status.
constexpr std::size_t MAX_WAITING = 16;
// A datagram bigger than this is nobody's command; read and dropped.
constexpr qint64 MAX_COMMAND_BYTES = 64 * 1024;

bool same_host(const QHostAddress& a, const QHostAddress& b) {
    return a.isEqual(b, QHostAddress::TolerantConversion);
}

}  // namespace

UdpLink::UdpLink(std::string id, QObject* parent) : QObject(parent), _id(std::move(id)) {}

UdpLink::~UdpLink() {
    if (_lookup >= 0) QHostInfo::abortHostLookup(_lookup);
}

quint16 UdpLink::local_port() const {
    return _socket ? _socket->localPort() : 0;
}

bool UdpLink::configure(const UdpSettings& settings) {
    if (settings == _settings && (_socket || !settings.enabled || _lookup >= 0)) return true;
    _settings = settings;
    if (_lookup >= 0) QHostInfo::abortHostLookup(_lookup);
    _lookup = -1;
    // Not deleted here: this may run from a command that the socket's own signal delivered.
    if (_socket) {
        _socket->disconnect(this);
        _socket->close();
        _socket->deleteLater();
    }
    _socket = nullptr;
    _target.clear();
    _waiting.clear();
    _own.clear();
    _problem_shown = false;
    if (!settings.enabled) return true;

    const auto endpoint = udp::parse_endpoint(settings.address);
    if (!endpoint) {
        _settings.enabled = false;
        _problem(QStringLiteral("%1: host:port?").arg(QString::fromStdString(settings.address)));
        return false;
    }
    _port = endpoint->port;
    const QString host = QString::fromStdString(endpoint->host);
    if (QHostAddress address; address.setAddress(host)) {
        _open(address);
        return true;
    }
    _lookup = QHostInfo::lookupHost(host, this, [this, host](const QHostInfo& info) {
        _lookup = -1;
        for (const QHostAddress& address : info.addresses())
            if (address.protocol() == QAbstractSocket::IPv4Protocol ||
                address.protocol() == QAbstractSocket::IPv6Protocol) {
                _open(address);
                return;
            }
        _waiting.clear();
        _problem(host + QStringLiteral(": ") + info.errorString());
    });
    return true;
}

void UdpLink::_open(const QHostAddress& target) {
    _target = target;
    _socket = new QUdpSocket(this);
    const bool v6 = target.protocol() == QAbstractSocket::IPv6Protocol;
    // The socket listens where the datagrams go: a listener on this computer answers on the
    // loopback, and nothing on the network reaches a socket bound there.
    QHostAddress local = v6 ? QHostAddress::AnyIPv6 : QHostAddress::AnyIPv4;
    if (target.isLoopback()) local = v6 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost;
    if (!_socket->bind(local, 0)) _problem(_socket->errorString());
    if (_settings.multicast) {
        // One hop: the group is meant for the listeners of this network, never beyond.
        _socket->setSocketOption(QAbstractSocket::MulticastTtlOption, QVariant(1));
        _socket->setSocketOption(QAbstractSocket::MulticastLoopbackOption, QVariant(1));
        _learn_own_addresses();
    }
    connect(_socket, &QUdpSocket::readyRead, this, &UdpLink::_read_soon);
    for (const udp::Bytes& datagram : std::exchange(_waiting, {})) send(datagram);
}

void UdpLink::send(const udp::Bytes& datagram) {
    if (!_settings.enabled) return;
    if (!_socket) {
        if (_lookup >= 0 && _waiting.size() < MAX_WAITING) _waiting.push_back(datagram);
        return;
    }
    const qint64 sent =
        _socket->writeDatagram(reinterpret_cast<const char*>(datagram.data()),
                               static_cast<qint64>(datagram.size()), _target, _port);
    if (sent < 0) _problem(_socket->errorString());
}

bool UdpLink::_from_listener(const QHostAddress& sender) {
    if (!_settings.multicast) return same_host(sender, _target);
    if (sender.isLoopback() || _is_own(sender)) return true;
    // An address not seen before may be one this computer was given since (a new lease, a
    // cable plugged in); asking the system costs far more than reading a datagram, so another
    // host's flood is answered from what was learnt until the interval is up.
    if (std::chrono::steady_clock::now() - _own_asked < own_address_refresh) return false;
    _learn_own_addresses();
    return _is_own(sender);
}

bool UdpLink::_is_own(const QHostAddress& sender) const {
    return std::any_of(_own.begin(), _own.end(),
                       [&](const QHostAddress& own) { return same_host(sender, own); });
}

void UdpLink::_learn_own_addresses() {
    _own = QNetworkInterface::allAddresses();
    _own_asked = std::chrono::steady_clock::now();
    ++_own_queries;
}

void UdpLink::_read_soon() {
    // Read in the next turn of the event loop rather than now: one batch per turn, however
    // the socket's notices and the batches' own follow-ups fall.
    if (_read_queued) return;
    _read_queued = true;
    QTimer::singleShot(0, this, [this] {
        _read_queued = false;
        _read();
    });
}

void UdpLink::_read() {
    QUdpSocket* const socket = _socket;
    // Read without asking first whether anything waits: a socket tells of new datagrams again
    // only after a read, and a notice with nothing to read (which happens) must not silence it.
    _buffer.resize(MAX_COMMAND_BYTES + 1);
    for (std::size_t read = 0; read < MAX_READS_PER_TURN; ++read) {
        if (!socket || socket != _socket) return;
        QHostAddress sender;
        const qint64 size = socket->readDatagram(reinterpret_cast<char*>(_buffer.data()),
                                                 static_cast<qint64>(_buffer.size()), &sender);
        if (size < 0) return;  // nothing more for now
        // A bigger one is nobody's command; reading it dropped it.
        if (size > MAX_COMMAND_BYTES || !_settings.accept || !_from_listener(sender)) continue;
        const auto incoming =
            udp::parse_command(std::span(_buffer).first(static_cast<std::size_t>(size)));
        if (!incoming || incoming->id != _id) continue;
        if (on_command) on_command(*incoming);
    }
    // More may wait, and the socket does not promise another notice for datagrams that were
    // already there.
    if (socket == _socket) _read_soon();
}

void UdpLink::_problem(const QString& text) {
    // Once per configuration: a listener that is not running must not fill the status bar.
    if (_problem_shown) return;
    _problem_shown = true;
    if (on_problem) on_problem(text);
}

}  // namespace ui
