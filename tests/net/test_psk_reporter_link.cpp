// The link that carries the reception reports to PSK Reporter, on its own: the wait before a
// collector name that did not resolve is looked up again, and the lookup that succeeds later,
// over real UDP to a collector of the test.
#include <fstream>

#include "net/psk_reporter_link.h"
#include "tests/support/event_loop.h"
#include "tests/support/ipfix_collector.h"
#include "tests/support/local_collector.h"
#include "tests/support/own_network.h"
#include "tests/support/qt_app.h"

namespace {

using namespace std::chrono_literals;
using testsupport::IpfixCollector;
using testsupport::IpfixMessage;
using testsupport::LocalCollector;
using testsupport::text_of;
using testsupport::wait_until;

const std::chrono::sys_seconds T0{std::chrono::seconds(1'800'000'000)};

TEST(PskReporterLookup, RetryWaitsDoubleUpToTheCeiling) {
    using std::chrono::milliseconds;
    struct Case {
        int failures;
        milliseconds first, wait;
    };
    const Case cases[] = {
        {1, 1min, 1min},  {2, 1min, 2min},     {3, 1min, 4min},   {6, 1min, 32min},
        {7, 1min, 32min}, {1000, 1min, 32min}, {1, 300ms, 300ms}, {4, 300ms, 2400ms},
        {0, 1min, 1min},  {1, 2h, 2h},  // a first wait above the ceiling stays as given
    };
    for (const Case& c : cases)
        EXPECT_EQ(net::lookup_retry_delay(c.failures, c.first), c.wait)
            << c.failures << " failures after " << c.first.count() << " ms";
}

// The collector's name does not resolve when reporting starts (the network is not up yet) and
// does later: it is looked up again on its own, and the spots kept meanwhile are delivered.
// Names come from a hosts file of the test's own, laid over /etc/hosts in a mount namespace.
TEST(PskReporterLookup, ANameThatDidNotResolveIsLookedUpAgain) {
    namespace fs = std::filesystem;
    const char* given = std::getenv("MORIVANE_TEST_HOSTS");
    const fs::path hosts =
        given ? fs::path(given)
              : fs::temp_directory_path() / ("morivane-hosts-" + std::to_string(getpid()));
    if (!given) {
        std::ofstream(hosts) << "127.0.0.1 localhost\n";
        std::ofstream(hosts.string() + ".nsswitch") << "hosts: files\n";
        setenv("MORIVANE_TEST_HOSTS", hosts.c_str(), 1);
    }
    struct Cleanup {
        bool outside;
        fs::path hosts;
        ~Cleanup() {
            if (!outside) return;
            unsetenv("MORIVANE_TEST_HOSTS");
            fs::remove(hosts);
            fs::remove(hosts.string() + ".nsswitch");
        }
    } cleanup{given == nullptr, hosts};
    MORIVANE_IN_OWN_NAMESPACES("ip link set lo up && mount --bind " + hosts.string() +
                               " /etc/hosts && mount --bind " + hosts.string() +
                               ".nsswitch /etc/nsswitch.conf");

    LocalCollector collector;
    net::PskReporterLink link;
    link.lookup_retry_first = 300ms;
    std::chrono::sys_seconds now = T0;
    link.now = [&] { return now; };
    std::vector<net::TargetProblem> problems;
    QObject::connect(&link, &net::PskReporterLink::problem,
                     [&](const net::TargetProblem& problem) { problems.push_back(problem); });
    const std::string port = std::to_string(collector.socket.localPort());
    link.configure({true, "JA1ZZZ", "PM95", "morivane-collector:" + port, "TBSK", "MORIVANE test"});
    ASSERT_TRUE(wait_until([&] { return !problems.empty(); }, 10'000));
    link.heard("JA2AAA", 7'041'000, 1500, -7.0, T0 - 3s);
    now = T0 + 6min;  // the spot is due
    EXPECT_TRUE(collector.receive(1000).empty());
    std::ofstream(hosts, std::ios::app) << "127.0.0.1 morivane-collector\n";

    ASSERT_TRUE(wait_until([&] { return collector.socket.hasPendingDatagrams(); }, 30'000));
    const QByteArray bytes = collector.socket.receiveDatagram().data();
    IpfixCollector reader;
    const IpfixMessage m = reader.read(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()), bytes.size()));
    ASSERT_TRUE(m.faults.empty()) << m.faults.front();
    EXPECT_EQ(text_of(m.records.at(0x9993).at(0), 1), "JA2AAA");
    EXPECT_EQ(problems.size(), 1u) << "the same failure again is not news";
}

}  // namespace
