// The target both feeds send through, over real loopback sockets: a setting that is no
// "host:port", a name that does not resolve and a datagram the system refuses each cost one
// problem per aim however often datagrams are sent, and a good aim delivers from one source port.
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <cstdint>
#include <vector>

#include "net/target.h"
#include "tests/support/event_loop.h"
#include "tests/support/qt_app.h"

namespace {

using testsupport::pump;
using testsupport::wait_until;

const std::vector<std::uint8_t> DATAGRAM = {1, 2, 3};

struct Aimed {
    explicit Aimed(const std::string& setting) {
        target.on_problem = [this](const net::TargetProblem& p) { problems.push_back(p); };
        target.on_ready = [this] { ++readies; };
        aimed = target.aim(setting);
    }
    net::Target target;
    std::vector<net::TargetProblem> problems;
    int readies = 0;
    bool aimed = false;
};

TEST(Target, ALiteralAddressIsReadyAtOnceAndSendsFromOnePort) {
    QUdpSocket listener;
    ASSERT_TRUE(listener.bind(QHostAddress::LocalHost, 0));
    Aimed a(" 127.0.0.1:" + std::to_string(listener.localPort()) + " ");
    ASSERT_TRUE(a.aimed);
    EXPECT_TRUE(a.target.ready());
    EXPECT_EQ(a.readies, 1);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(a.target.send(DATAGRAM));
    std::vector<QNetworkDatagram> got;
    ASSERT_TRUE(wait_until([&] {
        while (listener.hasPendingDatagrams()) got.push_back(listener.receiveDatagram());
        return got.size() == 3;
    }));
    for (const QNetworkDatagram& d : got) {
        EXPECT_EQ(d.data(), QByteArray("\x01\x02\x03"));
        EXPECT_EQ(d.senderPort(), a.target.local_port());
        EXPECT_TRUE(d.senderAddress().isLoopback()) << "bound where the datagrams go";
    }
    EXPECT_TRUE(a.problems.empty());
}

// Each way to fail is said once per aim, with what the window needs to word it.
TEST(Target, AProblemIsReportedOncePerAim) {
    struct Case {
        const char* name;
        std::string setting;
        net::TargetProblem::Kind kind;
        QString subject;
    };
    const Case cases[] = {
        {"no port", "report.pskreporter.info", net::TargetProblem::not_host_port,
         "report.pskreporter.info"},
        {"a name that does not resolve", "no-such-host.invalid:2237",
         net::TargetProblem::lookup_failed, "no-such-host.invalid"},
    };
    for (const Case& c : cases) {
        Aimed a(c.setting);
        wait_until([&] { return !a.problems.empty(); }, 10'000);
        for (int i = 0; i < 5; ++i) EXPECT_FALSE(a.target.send(DATAGRAM)) << c.name;
        pump(100);
        ASSERT_EQ(a.problems.size(), 1u) << c.name;
        EXPECT_EQ(a.problems[0].kind, c.kind) << c.name;
        EXPECT_EQ(a.problems[0].subject, c.subject) << c.name;
        EXPECT_FALSE(a.target.ready()) << c.name;
        // Aimed again (the operator saved the setting again): news again.
        a.target.aim(c.setting);
        wait_until([&] { return a.problems.size() == 2; }, 10'000);
        EXPECT_EQ(a.problems.size(), 2u) << c.name;
    }
}

// The system refuses every send (a datagram larger than UDP carries): the status bar hears of it
// once, and a datagram it takes still goes.
TEST(Target, RefusedSendsAreReportedOnce) {
    QUdpSocket listener;
    ASSERT_TRUE(listener.bind(QHostAddress::LocalHost, 0));
    Aimed a("127.0.0.1:" + std::to_string(listener.localPort()));
    ASSERT_TRUE(a.target.ready());
    const std::vector<std::uint8_t> too_large(70'000, 0x55);
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(a.target.send(too_large));
    ASSERT_EQ(a.problems.size(), 1u);
    EXPECT_EQ(a.problems[0].kind, net::TargetProblem::send_failed);
    EXPECT_FALSE(a.problems[0].reason.isEmpty());
    EXPECT_TRUE(a.target.send(DATAGRAM));
    EXPECT_TRUE(wait_until([&] { return listener.hasPendingDatagrams(); }));
}

}  // namespace
