// The feeds on their own, without a window: a listener of the test (a QUdpSocket reading with
// QDataStream) hears the status follow the station's snapshot, and its commands come out as
// the feeds' signals, over the real loopback.
#include <QColor>
#include <QDataStream>
#include <set>
#include <string>
#include <vector>

#include "net/network_feeds.h"
#include "tests/support/event_loop.h"
#include "tests/support/qt_app.h"
#include "tests/support/udp_listener.h"

namespace {

using testsupport::listener_command;
using testsupport::pump;
using testsupport::UdpListener;
using testsupport::wait_until;

constexpr quint32 HEARTBEAT = 0, STATUS = 1, CLEAR = 3, CLOSE = 6, HALT = 8, HIGHLIGHT = 13;

struct Fixture {
    Fixture() {
        feeds.station = [this] { return station; };
        station.dial_hz = 7'041'000;
        station.de_call = "JA1AAA";
        station.de_grid = "PM95vq";
        QObject::connect(&feeds, &net::NetworkFeeds::halt_requested,
                         [this](bool auto_only) { halts.push_back(auto_only); });
        QObject::connect(&feeds, &net::NetworkFeeds::clear_requested, [this] { ++clears; });
        net::FeedsSettings settings;
        settings.udp = {true, listener.address(), false, true};
        settings.mode = "DATA";
        feeds.configure(settings);
    }
    UdpListener listener;
    net::NetworkFeeds feeds{"MORIVANE", "9.9", /*max_highlights=*/3};
    net::Station station;
    std::vector<bool> halts;
    int clears = 0;
};

QByteArray highlight(const std::string& call) {
    return listener_command(HIGHLIGHT, [&](QDataStream& out) {
        out << QByteArray::fromStdString(call) << QColor(Qt::red) << QColor(Qt::white) << false;
    });
}

TEST(NetworkFeeds, TheStatusFollowsTheStationsSnapshot) {
    Fixture f;
    ASSERT_TRUE(wait_until([&] { return !f.listener.of_type(STATUS).empty(); }));
    EXPECT_EQ(f.listener.of_type(HEARTBEAT).size(), 1u);
    const auto first = testsupport::read_status(f.listener.of_type(STATUS).back());
    EXPECT_EQ(first.dial_hz, 7'041'000u);
    EXPECT_EQ(first.mode, "DATA");
    EXPECT_EQ(first.de_call, "JA1AAA");
    EXPECT_EQ(first.de_grid, "PM95vq");

    pump(4 * net::STATUS_CHECK_MS);  // the same snapshot is no news
    EXPECT_EQ(f.listener.of_type(STATUS).size(), 1u);

    f.station.dx_call = "JH2BBB";
    f.station.report = "-07";
    ASSERT_TRUE(wait_until([&] { return f.listener.of_type(STATUS).size() == 2; }));
    const auto selected = testsupport::read_status(f.listener.of_type(STATUS).back());
    EXPECT_EQ(selected.dx_call, "JH2BBB");
    EXPECT_EQ(selected.report, "-07");

    f.feeds.close();
    f.feeds.close();
    pump(200);
    EXPECT_EQ(f.listener.of_type(CLOSE).size(), 1u) << "the last word is said once";
}

TEST(NetworkFeeds, TheCommandsTakenComeOutAsSignals) {
    Fixture f;
    ASSERT_TRUE(wait_until([&] { return !f.listener.of_type(STATUS).empty(); }));
    f.listener.answer(listener_command(HALT, [](QDataStream& out) { out << true; }));
    f.listener.answer(listener_command(HALT, [](QDataStream& out) { out << false; }));
    // The listener's RX-frequency window has no counterpart: only the band activity is cleared.
    f.listener.answer(listener_command(CLEAR, [](QDataStream& out) { out << quint8(1); }));
    f.listener.answer(listener_command(CLEAR, [](QDataStream& out) { out << quint8(2); }));
    ASSERT_TRUE(wait_until([&] { return f.clears > 0; }));
    EXPECT_EQ(f.halts, (std::vector<bool>{true, false}));
    EXPECT_EQ(f.clears, 1);

    // Four calls marked with room for three: the one marked longest ago goes.
    for (const char* call : {"JA2AAA", "JA3BBB", "not a call", "JA4CCC", "JA5DDD"})
        f.listener.answer(highlight(call));
    ASSERT_TRUE(wait_until([&] { return f.feeds.highlights().contains("JA5DDD"); }));
    std::set<std::string> kept;
    for (const auto& [call, colours] : f.feeds.highlights()) kept.insert(call);
    EXPECT_EQ(kept, (std::set<std::string>{"JA3BBB", "JA4CCC", "JA5DDD"}));
    const net::Highlight& h = f.feeds.highlights().at("JA5DDD");
    ASSERT_TRUE(h.background.has_value());
    EXPECT_EQ(h.background->c1, 0xffff);  // red, as the listener gave it
    EXPECT_EQ(h.background->c2, 0);
}

}  // namespace
