// Where one feed's datagrams go: a "host:port" setting parsed, a host name looked up in the
// background, a UDP socket bound for the address found, and the first problem on the way
// reported. Both feeds (the loggers' link and the PSK Reporter link) send through one each.
// Lives on the GUI thread and never waits.
//
// Lifecycle: aim(setting) -> a literal address is ready at once, a name once it resolved
// (`ready` is emitted) -> send() as often as wanted -> aim() again or clear(). Each aim starts
// afresh: a new socket, so a new source port; the same port for as long as the aim lasts.
//
// A name that does not resolve is looked up again after lookup_retry_delay() when
// `lookup_retry_first` is set: the computer may have started before its network.
//
// Problems are reported through `on_problem` at most once per aim, however often they recur (a
// listener that is not running must not fill the status bar); a name that resolves after it
// had failed may report again.
#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

class QTimer;
class QUdpSocket;

namespace net {

// A collector name that did not resolve is looked up again after a minute, then after twice the
// wait each time: a network that comes up later is found soon, a name that stays wrong costs a
// lookup every half hour or so.
inline constexpr std::chrono::milliseconds PSKR_LOOKUP_RETRY_FIRST = std::chrono::minutes(1);
inline constexpr std::chrono::milliseconds PSKR_LOOKUP_RETRY_MAX = std::chrono::minutes(32);
// The wait before looking up again after `failures` (1, 2, ...) lookups in a row failed: `first`,
// then doubled each time, never above PSKR_LOOKUP_RETRY_MAX (nor below `first`).
std::chrono::milliseconds lookup_retry_delay(int failures, std::chrono::milliseconds first);

// Why datagrams cannot reach their target. The feeds hand it on; the window words it.
struct TargetProblem {
    enum Kind { not_host_port, lookup_failed, bind_failed, send_failed };
    Kind kind = not_host_port;
    QString subject;  // the setting (not_host_port) or the host name (lookup_failed); else empty
    QString reason;   // the system's words; empty for not_host_port
    bool operator==(const TargetProblem&) const = default;
};

class Target : public QObject {
    Q_OBJECT
public:
    explicit Target(QObject* parent = nullptr);
    ~Target() override;

    // Aims at a "host:port" setting (parse_endpoint; white space around it ignored). False, with
    // the problem reported, when it is none: nothing is sent until the next aim.
    bool aim(const std::string& setting);
    // Aims nowhere: the socket closed, a lookup or its retry dropped.
    void clear();
    // Sends one datagram; false when not ready or the system refused it (reported).
    bool send(std::span<const std::uint8_t> datagram);

    bool ready() const { return _socket != nullptr; }  // resolved and bound
    bool looking_up() const { return _lookup_id >= 0; }
    QHostAddress address() const { return _address; }  // null until resolved
    std::uint16_t port() const { return _port; }
    // The bound socket (null until ready), for a feed that also reads what comes back.
    QUdpSocket* socket() const { return _socket; }
    std::uint16_t local_port() const;  // 0 until ready

    // Called once the socket is bound to send to address().
    std::function<void()> on_ready;
    std::function<void(const TargetProblem&)> on_problem;
    // The wait before the first new lookup of a name that did not resolve; unset: none.
    std::optional<std::chrono::milliseconds> lookup_retry_first;

private:
    void _lookup();
    void _open(const QHostAddress& address);
    void _problem(TargetProblem problem);

    QString _host;
    QHostAddress _address;
    std::uint16_t _port = 0;
    QUdpSocket* _socket = nullptr;
    QTimer* _retry = nullptr;
    int _lookup_id = -1;      // the running host lookup's id
    int _failed_lookups = 0;  // in a row, for the current aim
    bool _problem_shown = false;
};

}  // namespace net
