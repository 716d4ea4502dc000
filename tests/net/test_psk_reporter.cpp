// Reception reports as the service's collector reads them: every field of the templates and
// records, and the pacing of a run over simulated hours (the time is handed in, never read).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "net/psk_reporter.h"
#include "tests/support/ipfix_collector.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::sys_seconds;
using testsupport::IpfixCollector;
using testsupport::IpfixField;
using testsupport::IpfixMessage;
using testsupport::number_of;
using testsupport::text_of;

const sys_seconds T0{std::chrono::seconds(1'800'000'000)};
const net::PskrReceiver ME{"JA1ZZZ", "PM95VQ", "MORIVANE 0.15", ""};

constexpr std::uint32_t E = 30351;
constexpr std::uint16_t VAR = 0xFFFF;

TEST(PskReporterMessage, TemplatesAndRecordsReadFieldByField) {
    const std::vector<net::PskrSpot> spots = {
        {"JA2AAA", 7'041'500, -15, "TBSK", T0 - 40s},
        {"JR3BBB/P", 14'081'250, 7, "TBSK", T0 - 10s},
    };
    const std::vector<std::uint8_t> datagram = net::pskr_message(
        {"JA1ZZZ", "PM95VQ", "MORIVANE 0.15", "dipole"}, spots, true, T0, 42, 0xC0FFEE01);
    IpfixCollector collector;
    const IpfixMessage m = collector.read(datagram);
    ASSERT_TRUE(m.faults.empty()) << m.faults.front();
    EXPECT_EQ(m.version, 10);
    EXPECT_EQ(m.length, datagram.size());
    EXPECT_EQ(m.export_time, T0.time_since_epoch().count());
    EXPECT_EQ(m.sequence, 42u);
    EXPECT_EQ(m.domain, 0xC0FFEE01u);
    EXPECT_EQ(m.template_ids, (std::vector<std::uint16_t>{0x9993, 0x9992}));

    const auto& sender = collector.templates().at(0x9993);
    EXPECT_EQ(sender.set_id, 2);
    EXPECT_EQ(sender.fields, (std::vector<IpfixField>{{true, 1, VAR, E},
                                                      {true, 5, 4, E},
                                                      {true, 6, 1, E},
                                                      {true, 10, VAR, E},
                                                      {true, 11, 1, E},
                                                      {false, 150, 4, 0}}));
    const auto& receiver = collector.templates().at(0x9992);
    EXPECT_EQ(receiver.set_id, 3);
    EXPECT_EQ(receiver.scope_count, 1);
    EXPECT_EQ(receiver.fields,
              (std::vector<IpfixField>{
                  {true, 2, VAR, E}, {true, 4, VAR, E}, {true, 8, VAR, E}, {true, 9, VAR, E}}));

    ASSERT_EQ(m.records.at(0x9992).size(), 1u);
    const auto& me = m.records.at(0x9992)[0];
    EXPECT_EQ(text_of(me, 2), "JA1ZZZ");
    EXPECT_EQ(text_of(me, 4), "PM95VQ");
    EXPECT_EQ(text_of(me, 8), "MORIVANE 0.15");
    EXPECT_EQ(text_of(me, 9), "dipole");

    const auto& heard = m.records.at(0x9993);
    ASSERT_EQ(heard.size(), 2u);
    for (std::size_t i = 0; i < spots.size(); ++i) {
        SCOPED_TRACE(spots[i].call);
        EXPECT_EQ(text_of(heard[i], 1), spots[i].call);
        EXPECT_EQ(number_of(heard[i], 5), spots[i].frequency_hz);
        EXPECT_EQ(static_cast<std::int8_t>(*number_of(heard[i], 6)), spots[i].snr_db);
        EXPECT_EQ(text_of(heard[i], 10), "TBSK");
        EXPECT_EQ(number_of(heard[i], 11), 1u);
        EXPECT_EQ(number_of(heard[i], 150),
                  static_cast<std::uint64_t>(spots[i].heard.time_since_epoch().count()));
    }
}

// A message without templates can be read only by a collector that kept them from before.
TEST(PskReporterMessage, DataWithoutTemplatesNeedsTemplatesSeenBefore) {
    const std::vector<net::PskrSpot> spots = {{"JA2AAA", 7'041'500, 3, "TBSK", T0}};
    const auto plain = net::pskr_message(ME, spots, false, T0, 0, 1);
    IpfixCollector fresh;
    EXPECT_FALSE(fresh.read(plain).faults.empty());
    IpfixCollector informed;
    ASSERT_TRUE(informed.read(net::pskr_message(ME, {}, true, T0, 0, 1)).faults.empty());
    const IpfixMessage m = informed.read(plain);
    EXPECT_TRUE(m.faults.empty());
    EXPECT_TRUE(m.template_ids.empty());
    EXPECT_EQ(m.records.at(0x9993).size(), 1u);
}

struct TextCase {
    const char* name;
    std::string antenna;
    std::string expected;
};

TEST(PskReporterMessage, ValuesAreCutToWhatOneLengthByteHolds) {
    const std::string kana = "\xE3\x82\xA2";  // three bytes
    std::string kanas;
    for (int i = 0; i < 100; ++i) kanas += kana;  // 300 bytes
    std::string kanas_cut;
    for (int i = 0; i < 84; ++i) kanas_cut += kana;  // 252: the 85th would pass 254
    const TextCase cases[] = {
        {"empty", "", ""},
        {"254 bytes", std::string(254, 'a'), std::string(254, 'a')},
        {"255 bytes", std::string(255, 'a'), std::string(254, 'a')},
        {"multi-byte text cut between characters", kanas, kanas_cut},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        IpfixCollector collector;
        const IpfixMessage m = collector.read(
            net::pskr_message({"JA1ZZZ", "PM95", "MORIVANE", c.antenna}, {}, true, T0, 0, 1));
        ASSERT_TRUE(m.faults.empty()) << m.faults.front();
        EXPECT_EQ(text_of(m.records.at(0x9992)[0], 9), c.expected);
    }

    struct SnrCase {
        int snr_db;
        std::int8_t sent;
    };
    for (const SnrCase c : {SnrCase{-200, -128}, SnrCase{-1, -1}, SnrCase{300, 127}}) {
        IpfixCollector collector;
        const IpfixMessage m = collector.read(
            net::pskr_message(ME, {{"JA2AAA", 1, c.snr_db, "TBSK", T0}}, true, T0, 0, 1));
        EXPECT_EQ(static_cast<std::int8_t>(*number_of(m.records.at(0x9993)[0], 6)), c.sent)
            << c.snr_db;
    }
}

struct RepeatCase {
    const char* name;
    std::chrono::seconds later;
    const char* call;
    bool taken;
};

TEST(PskReporterPacing, ACallIsTakenAtMostOncePerFiveMinutes) {
    const RepeatCase cases[] = {
        {"same call at once", 0s, "JA2AAA", false},
        {"same call 299 s later", 299s, "JA2AAA", false},
        {"same call 300 s later", 300s, "JA2AAA", true},
        {"another call at once", 0s, "JR3BBB", true},
        {"no call", 0s, "", false},
    };
    for (const RepeatCase& c : cases) {
        SCOPED_TRACE(c.name);
        net::PskReporter reporter(ME, T0, 7);
        ASSERT_TRUE(reporter.add({"JA2AAA", 7'041'500, 0, "TBSK", T0}, T0));
        EXPECT_EQ(reporter.add({c.call, 7'041'500, 0, "TBSK", T0 + c.later}, T0 + c.later),
                  c.taken);
    }
}

// A decode's sender is whatever run of call characters the text held; only what is shaped like
// a call reaches the service, the rest is not queued at all.
TEST(PskReporterPacing, OnlyCallShapedSendersAreReported) {
    struct Case {
        std::string call;
        bool reported;
    };
    const Case cases[] = {
        {"JA2AAA", true},
        {"KH6/JA1ABC", true},
        {"JA1ABC/P", true},
        {"JA1ABC/1", true},
        {"5", false},
        {"Q", false},
        {"0000", false},
        {"////A", false},
        {"DE", false},
        {"NOCALL", false},
        {std::string(401, 'A') + "1", false},  // once cut to 254 bytes and sent as a call
    };
    net::PskReporter reporter(ME, T0, 3);
    std::set<std::string> expected;
    for (const Case& c : cases) {
        EXPECT_EQ(reporter.add({c.call, 7'041'500, 0, "TBSK", T0}, T0), c.reported)
            << c.call.substr(0, 20);
        if (c.reported) expected.insert(c.call);
    }
    EXPECT_EQ(reporter.queued(), expected.size());
    const auto datagram = reporter.poll(reporter.next_send());
    ASSERT_TRUE(datagram);
    IpfixCollector collector;
    const IpfixMessage m = collector.read(*datagram);
    ASSERT_TRUE(m.faults.empty()) << m.faults.front();
    std::set<std::string> sent;
    for (const auto& record : m.records.at(0x9993)) sent.insert(text_of(record, 1));
    EXPECT_EQ(sent, expected);
}

// An operator listens for two hours and five stations call every 20 s in turn; the collector
// receives what the reporter hands out, polled once a second.
TEST(PskReporterPacing, TwoHoursOfListeningArePolite) {
    net::PskReporter reporter(ME, T0, 12345);
    IpfixCollector collector;
    const char* calls[] = {"JA2AAA", "JR3BBB", "JH4CCC", "JE5DDD", "JF6EEE"};
    std::vector<sys_seconds> sends;
    std::vector<IpfixMessage> messages;
    std::map<std::string, std::vector<std::uint64_t>> reported;  // call -> times heard
    int taken = 0;
    for (sys_seconds now = T0; now < T0 + 2h; now += 1s) {
        const auto since = (now - T0).count();
        if (since % 20 == 0) {
            const char* call = calls[(since / 20) % 5];
            taken += reporter.add({call, 7'041'500, -3, "TBSK", now - 2s}, now);
        }
        if (auto datagram = reporter.poll(now)) {
            ASSERT_LE(datagram->size(), net::PSKR_MAX_DATAGRAM);
            messages.push_back(collector.read(*datagram));
            ASSERT_TRUE(messages.back().faults.empty()) << messages.back().faults.front();
            sends.push_back(now);
            for (const auto& record : messages.back().records[0x9993])
                reported[text_of(record, 1)].push_back(*number_of(record, 150));
        }
    }
    ASSERT_GE(sends.size(), 20u);

    // One datagram per five minutes at most, never on the minute grid of the wall clock: the
    // offsets after the interval differ from send to send.
    EXPECT_GE(sends.front() - T0, net::SEND_INTERVAL);
    std::set<std::int64_t> gaps;
    for (std::size_t i = 1; i < sends.size(); ++i) {
        const auto gap = sends[i] - sends[i - 1];
        EXPECT_GE(gap, net::SEND_INTERVAL) << "send " << i;
        EXPECT_LE(gap, net::SEND_INTERVAL + net::SEND_JITTER_MAX) << "send " << i;
        gaps.insert(gap.count());
    }
    EXPECT_GT(gaps.size(), 3u);

    // Templates in the first three datagrams, then again once the hour since the last is up.
    std::optional<sys_seconds> last_templates;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const bool carries = !messages[i].template_ids.empty();
        const bool due = i < 3 || sends[i] - *last_templates >= 1h;
        EXPECT_EQ(carries, due) << "datagram " << i;
        if (carries) last_templates = sends[i];
    }
    EXPECT_GE(
        std::ranges::count_if(messages, [](const auto& m) { return !m.template_ids.empty(); }), 4);

    // Each call at most once per five minutes, every spot taken delivered once, the sequence
    // counting the data records sent before, one observation domain for the run.
    int delivered = 0;
    for (const auto& [call, times] : reported) {
        for (std::size_t i = 1; i < times.size(); ++i)
            EXPECT_GE(times[i] - times[i - 1], 300u) << call;
        delivered += static_cast<int>(times.size());
    }
    EXPECT_EQ(delivered + static_cast<int>(reporter.queued()), taken);
    std::uint32_t records = 0;
    for (const IpfixMessage& m : messages) {
        EXPECT_EQ(m.sequence, records);
        EXPECT_EQ(m.domain, messages.front().domain);
        EXPECT_EQ(m.records.at(0x9992).size(), 1u);
        EXPECT_EQ(text_of(m.records.at(0x9992)[0], 2), "JA1ZZZ");
        for (const auto& [id, list] : m.records) records += static_cast<std::uint32_t>(list.size());
    }
}

// A contest's worth of stations at once: whatever no longer fits in one datagram goes out
// without waiting, each datagram within the size limit, and the rest waits its turn.
TEST(PskReporterPacing, AFullDatagramGoesOutAtOnce) {
    net::PskReporter reporter(ME, T0, 99);
    for (int i = 0; i < 120; ++i)
        ASSERT_TRUE(reporter.add({"JA" + std::to_string(1000 + i), 7'041'500, 0, "TBSK", T0}, T0));
    IpfixCollector collector;
    std::set<std::string> delivered;
    int at_once = 0;
    while (auto datagram = reporter.poll(T0 + 10s)) {
        ++at_once;
        EXPECT_LE(datagram->size(), net::PSKR_MAX_DATAGRAM);
        const IpfixMessage m = collector.read(*datagram);
        ASSERT_TRUE(m.faults.empty()) << m.faults.front();
        for (const auto& record : m.records.at(0x9993)) delivered.insert(text_of(record, 1));
    }
    EXPECT_GE(at_once, 2);
    EXPECT_GT(reporter.queued(), 0u) << "a datagram that is not full has to wait";
    EXPECT_EQ(delivered.size() + reporter.queued(), 120u);
    EXPECT_FALSE(reporter.poll(reporter.next_send() - 1s));
    ASSERT_TRUE(reporter.poll(reporter.next_send()));
    EXPECT_EQ(reporter.queued(), 0u);
}

TEST(PskReporterPacing, NothingHeardSendsNothing) {
    net::PskReporter reporter(ME, T0, 1);
    for (sys_seconds now = T0; now < T0 + 1h; now += 10s) EXPECT_FALSE(reporter.poll(now));
}

}  // namespace
