#include "net/udp_link.h"

#include <QNetworkInterface>
#include <QTimer>
#include <QUdpSocket>
#include <QVariant>
#include <algorithm>

namespace net {
namespace {

// Datagrams kept while a host name is looked up: enough for a start-up's heartbeat and status.
constexpr std::size_t MAX_WAITING = 16;
// A datagram bigger than this is nobody's command; read and dropped.
constexpr qint64 MAX_COMMAND_BYTES = 64 * 1024;

bool same_host(const QHostAddress& a, const QHostAddress& b) {
    return a.isEqual(b, QHostAddress::TolerantConversion);
}

}  // namespace

UdpLink::UdpLink(std::string id, QObject* parent) : QObject(parent), _id(std::move(id)) {
    _target.on_ready = [this] { _opened(); };
    _target.on_problem = [this](const TargetProblem& problem) {
        if (problem.kind == TargetProblem::lookup_failed) _waiting.clear();
        if (on_problem) on_problem(problem);
    };
}

UdpLink::~UdpLink() = default;

bool UdpLink::configure(const UdpSettings& settings) {
    if (settings == _settings && (_target.ready() || !settings.enabled || _target.looking_up()))
        return true;
    _settings = settings;
    _waiting.clear();
    _own.clear();
    if (!settings.enabled) {
        _target.clear();
        return true;
    }
    if (_target.aim(settings.address)) return true;
    _settings.enabled = false;
    return false;
}

void UdpLink::_opened() {
    QUdpSocket* const socket = _target.socket();
    if (_settings.multicast) {
        // One hop: the group is meant for the listeners of this network, never beyond.
        socket->setSocketOption(QAbstractSocket::MulticastTtlOption, QVariant(1));
        socket->setSocketOption(QAbstractSocket::MulticastLoopbackOption, QVariant(1));
        _learn_own_addresses();
    }
    connect(socket, &QUdpSocket::readyRead, this, &UdpLink::_read_soon);
    for (const net::Bytes& datagram : std::exchange(_waiting, {})) send(datagram);
}

void UdpLink::send(const net::Bytes& datagram) {
    if (!_settings.enabled) return;
    if (!_target.ready()) {
        if (_target.looking_up() && _waiting.size() < MAX_WAITING) _waiting.push_back(datagram);
        return;
    }
    _target.send(datagram);
}

bool UdpLink::_from_listener(const QHostAddress& sender) {
    if (!_settings.multicast) return same_host(sender, _target.address());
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
    QUdpSocket* const socket = _target.socket();
    // Read without asking first whether anything waits: a socket tells of new datagrams again
    // only after a read, and a notice with nothing to read (which happens) must not silence it.
    _buffer.resize(MAX_COMMAND_BYTES + 1);
    for (std::size_t read = 0; read < MAX_READS_PER_TURN; ++read) {
        if (!socket || socket != _target.socket()) return;
        QHostAddress sender;
        const qint64 size = socket->readDatagram(reinterpret_cast<char*>(_buffer.data()),
                                                 static_cast<qint64>(_buffer.size()), &sender);
        if (size < 0) return;  // nothing more for now
        // A bigger one is nobody's command; reading it dropped it.
        if (size > MAX_COMMAND_BYTES || !_settings.accept || !_from_listener(sender)) continue;
        const auto incoming =
            net::parse_command(std::span(_buffer).first(static_cast<std::size_t>(size)));
        if (!incoming || incoming->id != _id) continue;
        if (on_command) on_command(*incoming);
    }
    // More may wait, and the socket does not promise another notice for datagrams that were
    // already there.
    if (socket == _target.socket()) _read_soon();
}

}  // namespace net
