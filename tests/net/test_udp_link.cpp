// The link to the loggers and maps under a flood of datagrams, over real sockets: the event loop
// keeps its turns (a timer set during the flood fires while the flood goes on), a command sent
// after it is still handled, and the computer's own addresses are not asked for per datagram.
// The floods that need an address other than the loopback run in a network of their own.
#include <QAbstractEventDispatcher>
#include <QHostAddress>
#include <QTimer>
#include <QUdpSocket>
#include <algorithm>

#include "net/udp_link.h"
#include "tests/support/event_loop.h"
#include "tests/support/own_network.h"
#include "tests/support/qt_app.h"
#include "tests/support/udp_listener.h"

namespace {

using testsupport::Flood;
using testsupport::ipv4;
using testsupport::listener_command;
using testsupport::OtherHost;
using testsupport::pump;
using testsupport::wait_until;

constexpr quint32 CLEAR = 3, HALT = 8;
const net::UdpSettings MULTICAST{true, "239.255.0.1:2237", true, true};

QByteArray clear_command() {
    return listener_command(CLEAR, [](QDataStream& out) { out << quint8(2); });
}

QByteArray halt_command() {
    return listener_command(HALT, [](QDataStream& out) { out << false; });
}

// A link and what it handed on: the commands, and the most it handled in one turn of the
// event loop (the dispatcher wakes for each).
struct Observed {
    explicit Observed(const net::UdpSettings& settings) {
        link.on_command = [this](const net::Incoming& incoming) {
            ++handled;
            ++this_turn;
            most_in_a_turn = std::max(most_in_a_turn, this_turn);
            halted = halted || std::holds_alternative<net::HaltTx>(incoming.command);
        };
        configured = link.configure(settings);
        QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake,
                         &link, [this] { this_turn = 0; });
    }
    net::UdpLink link{"MORIVANE"};
    bool configured = false;
    std::size_t handled = 0, this_turn = 0, most_in_a_turn = 0;
    bool halted = false;
};

// Whether a timer started now fires while the flood still goes on.
bool timer_fires_during(const Flood& flood) {
    bool fired = false, during = false;
    QObject scope;  // a timer that has not fired by the end is dropped with it
    QTimer::singleShot(10, &scope, [&] {
        fired = true;
        during = flood.running();
    });
    wait_until([&] { return fired; }, 60'000);
    return during;
}

// Whether a Halt Tx from `listener` is handled. Sent again until it is: the flood may have left
// the socket's buffer full, and a datagram that finds it full is lost on the way, as UDP does.
bool halt_heard(QUdpSocket& listener, const QHostAddress& to, Observed& o) {
    return wait_until(
        [&] {
            listener.writeDatagram(halt_command(), to, o.link.local_port());
            pump(50);
            return o.halted;
        },
        10'000);
}

// Commands that came in faster than they were read wait in the socket; they are all handled,
// a bounded number per turn of the event loop.
TEST(UdpLinkReading, WaitingCommandsAreReadInTurnsAndAllHandled) {
    QUdpSocket listener;
    ASSERT_TRUE(listener.bind(QHostAddress::LocalHost, 0));
    Observed o({true, "127.0.0.1:" + std::to_string(listener.localPort()), false, true});
    ASSERT_TRUE(o.configured);
    constexpr std::size_t waiting = 200;
    for (std::size_t i = 0; i < waiting; ++i)
        listener.writeDatagram(clear_command(), QHostAddress::LocalHost, o.link.local_port());
    ASSERT_TRUE(wait_until([&] { return o.handled == waiting; }, 10'000)) << o.handled;
    EXPECT_LE(o.most_in_a_turn, net::MAX_READS_PER_TURN);
    EXPECT_EQ(o.link.own_address_queries(), 0u) << "a single listener's address is known";
}

// Another host blasts commands at a multicast link: none is taken, the window's timers keep
// firing, the own addresses are asked for at most once per refresh interval, and a listener on
// this computer is heard once the flood ends.
TEST(UdpLinkFlood, AnotherHostsFloodLeavesTheEventLoopItsTurns) {
    MORIVANE_IN_OWN_NAMESPACES("ip link set lo up");
    OtherHost other;
    ASSERT_TRUE(other.ready);
    Observed o(MULTICAST);
    ASSERT_TRUE(o.configured);
    ASSERT_EQ(o.link.own_address_queries(), 1u);  // learnt as the link opened
    const auto started = std::chrono::steady_clock::now();
    {
        Flood flood(clear_command(), ipv4(OtherHost::THERE, 0),
                    ipv4(OtherHost::HERE, o.link.local_port()), other.namespace_fd());
        ASSERT_TRUE(wait_until([&] { return flood.sent() > 20'000 || !flood.running(); }, 20'000));
        ASSERT_TRUE(flood.running())
            << (flood.error().empty() ? "the event loop had no turn while the flood lasted"
                                      : flood.error());
        EXPECT_TRUE(timer_fires_during(flood));
    }
    const auto lasted = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(o.handled, 0u) << "a command from another host was taken";
    EXPECT_LE(o.link.own_address_queries(),
              2u + static_cast<std::size_t>(lasted / o.link.own_address_refresh));

    QUdpSocket listener;
    ASSERT_TRUE(listener.bind(QHostAddress::LocalHost, 0));
    EXPECT_TRUE(halt_heard(listener, QHostAddress(QHostAddress::LocalHost), o));
}

// A listener on this computer that answers from an address other than the loopback, very
// fast: every command is taken without asking for the own addresses again, and the event loop
// still gets its turns.
TEST(UdpLinkFlood, AFloodFromAnOwnAddressIsTakenWithoutAskingForTheAddresses) {
    MORIVANE_IN_OWN_NAMESPACES("ip link set lo up");
    OtherHost other;  // gives this computer its address on the cable
    ASSERT_TRUE(other.ready);
    Observed o(MULTICAST);
    ASSERT_TRUE(o.configured);
    {
        Flood flood(clear_command(), ipv4(OtherHost::HERE, 0),
                    ipv4(OtherHost::HERE, o.link.local_port()));
        ASSERT_TRUE(wait_until([&] { return flood.sent() > 20'000 || !flood.running(); }, 20'000));
        ASSERT_TRUE(flood.running())
            << (flood.error().empty() ? "the event loop had no turn while the flood lasted"
                                      : flood.error());
        EXPECT_TRUE(timer_fires_during(flood));
    }
    EXPECT_GT(o.handled, 0u);
    EXPECT_EQ(o.link.own_address_queries(), 1u);
    EXPECT_LE(o.most_in_a_turn, net::MAX_READS_PER_TURN);
    QUdpSocket listener;
    const QHostAddress here(QString::fromLatin1(OtherHost::HERE));
    ASSERT_TRUE(listener.bind(here, 0));
    EXPECT_TRUE(halt_heard(listener, here, o));
}

// The computer is given an address after the link opened (a new lease, a cable plugged in): a
// listener answering from it is heard once the addresses are asked for again, and another host
// still is not.
TEST(UdpLinkFlood, AnAddressGivenLaterIsLearnt) {
    MORIVANE_IN_OWN_NAMESPACES("ip link set lo up");
    OtherHost other;
    ASSERT_TRUE(other.ready);
    Observed o(MULTICAST);
    o.link.own_address_refresh = std::chrono::milliseconds(200);
    ASSERT_TRUE(o.configured);
    ASSERT_TRUE(testsupport::run("ip addr add 198.51.100.9/24 dev v0"));
    QUdpSocket listener;
    ASSERT_TRUE(listener.bind(QHostAddress(QStringLiteral("198.51.100.9")), 0));
    {
        // From the other host first: refused, and it may use up the interval's one question.
        Flood flood(halt_command(), ipv4(OtherHost::THERE, 0),
                    ipv4(OtherHost::HERE, o.link.local_port()), other.namespace_fd());
        wait_until([&] { return flood.sent() > 100 || !flood.running(); });
        ASSERT_TRUE(flood.bound()) << flood.error();
    }
    pump(100);
    EXPECT_FALSE(o.halted);
    // A datagram that comes within the interval is refused: sent until heard.
    EXPECT_TRUE(halt_heard(listener, QHostAddress(QString::fromLatin1(OtherHost::HERE)), o));
    EXPECT_GE(o.link.own_address_queries(), 2u);
}

}  // namespace
