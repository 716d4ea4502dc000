// The socket to the loggers and maps: sends the datagrams it is given to the configured address
// and hands the listeners' commands to `on_command`. Lives on the GUI thread and never waits:
// sends are non-blocking, and its Target looks a host name up in the background, binds and
// reports the first problem of a configuration through `on_problem`.
//
// Commands are taken only while accepting is on, only when they address this program's id, and
// only from the address the datagrams go to; with a multicast group, where the listeners answer
// from their own addresses, only from this computer's own addresses. Everything else is dropped
// unread.
//
// However fast datagrams arrive, the event loop keeps its turns: at most MAX_READS_PER_TURN are
// read at a time, and the rest on the next turn. The computer's own addresses are learnt when a
// multicast link opens and learnt again only when a command comes from an address not among
// them, at most once per `own_address_refresh`.
#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "net/message.h"
#include "net/target.h"

namespace net {

// Datagrams read in one turn of the event loop.
inline constexpr std::size_t MAX_READS_PER_TURN = 64;

struct UdpSettings {
    bool enabled = false;
    std::string address = "127.0.0.1:2237";  // "host:port"
    bool multicast = false;
    bool accept = false;
    bool operator==(const UdpSettings&) const = default;
};

class UdpLink : public QObject {
    Q_OBJECT
public:
    explicit UdpLink(std::string id, QObject* parent = nullptr);
    ~UdpLink() override;

    // Opens, reopens or closes the socket for new settings; the same settings change nothing.
    // False (with the problem in `on_problem`) when the address is not "host:port".
    bool configure(const UdpSettings& settings);
    // Sends one datagram; before a host name is resolved the last few wait for it.
    void send(const net::Bytes& datagram);
    bool active() const { return _settings.enabled; }
    const std::string& id() const { return _id; }
    // The address datagrams go to (null while a name is being looked up).
    QHostAddress target() const { return _target.address(); }
    quint16 local_port() const { return _target.local_port(); }

    // How often this computer's addresses were asked for (once per multicast configuration, and
    // again for commands from addresses not among them).
    std::size_t own_address_queries() const { return _own_queries; }

    std::function<void(const net::Incoming&)> on_command;
    std::function<void(const TargetProblem&)> on_problem;
    // The least time between two questions for the own addresses; the tests shorten it.
    std::chrono::milliseconds own_address_refresh{std::chrono::seconds(5)};

private:
    void _opened();     // the target is bound: reading starts, waiting datagrams go
    void _read_soon();  // posts a _read for the next turn, once
    void _read();       // up to MAX_READS_PER_TURN datagrams
    bool _from_listener(const QHostAddress& sender);
    bool _is_own(const QHostAddress& sender) const;
    void _learn_own_addresses();

    std::string _id;
    UdpSettings _settings;
    Target _target;
    std::vector<net::Bytes> _waiting;
    bool _read_queued = false;  // a read is posted for the next turn
    net::Bytes _buffer;         // one datagram as read, kept for the next
    QList<QHostAddress> _own;   // this computer's addresses, as last asked
    std::chrono::steady_clock::time_point _own_asked{};
    std::size_t _own_queries = 0;
};

}  // namespace net
