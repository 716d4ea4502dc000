// The datagrams are read back with Qt's QDataStream at stream version 5.4, as the listeners read
// them, and the commands are made with it as the listeners make them.
#include "net/endpoint.h"
#include "net/message.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QColor>
#include <QDataStream>
#include <QDateTime>
#include <QIODevice>
#include <QTime>
#include <QTimeZone>
#include <chrono>
#include <functional>

namespace {

using namespace std::chrono;

// Builds a UtcTime from calendar fields through sys_days plus durations, so utc(2026, 12, 17, 23,
// 59, 58, 250) is 23:59:58.250 on 17 December 2026 in UTC, with no time zone involved.
shell::UtcTime utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms = 0) {
    return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} +
           milliseconds{ms};
}

// Copies the encoder's bytes into a QByteArray so that QDataStream can read them; the cast only
// reinterprets the element type, and the size must fit qsizetype.
QByteArray bytes_of(const net::Bytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}

// Turns a datagram built with QDataStream back into the byte vector that parse_command takes.
net::Bytes datagram_of(const QByteArray& bytes) {
    return net::Bytes(bytes.begin(), bytes.end());
}

// Reads the header and hands the stream on; the id must be ours.
struct Read {
    // data is declared before in, so it is filled before the stream binds to it. The version is
    // set before the first read because the encodings of QTime, QDateTime and QColor depend on it.
    // The header is three quint32 values and a length-prefixed id.
    explicit Read(const net::Bytes& bytes) : data(bytes_of(bytes)), in(data) {
        in.setVersion(QDataStream::Qt_5_4);
        in >> magic >> schema >> type >> id;
    }
    // Reads one length-prefixed QByteArray field; an empty or null array both come back as "".
    std::string text() {
        QByteArray b;
        in >> b;
        return b.toStdString();
    }
    // A failed read leaves b false and marks the stream's status, which expect_consumed then
    // reports.
    bool flag() {
        bool b = false;
        in >> b;
        return b;
    }
    QByteArray data;
    QDataStream in;
    // These start at zero, so a datagram too short for the header fails expect_header instead of
    // passing on leftover values.
    quint32 magic = 0, schema = 0, type = 0;
    QByteArray id;
};

// Every encoded datagram starts with this same header; schema 3 is also the value that the
// heartbeat reports as its highest.
void expect_header(Read& read, net::Type type) {
    EXPECT_EQ(read.magic, 0xadbccbdau);
    EXPECT_EQ(read.schema, 3u);
    EXPECT_EQ(read.type, static_cast<quint32>(type));
    EXPECT_EQ(read.id, QByteArray("MORIVANE"));
}

// Both checks together pin the exact field list: status Ok means no read ran past the end, and
// atEnd means the encoder wrote nothing after the last field the test read.
void expect_consumed(Read& read) {
    EXPECT_EQ(read.in.status(), QDataStream::Ok);
    EXPECT_TRUE(read.in.atEnd()) << "bytes left after the last field";
}

TEST(UdpMessages, HeartbeatAndCloseAndClearReadBack) {
    {
        // A heartbeat carries the highest schema, then the two texts in the order they were given.
        Read r(net::encode_heartbeat("MORIVANE", {"0.15", "abc123"}));
        expect_header(r, net::Type::heartbeat);
        quint32 max_schema = 0;
        r.in >> max_schema;
        EXPECT_EQ(max_schema, 3u);
        EXPECT_EQ(r.text(), "0.15");
        EXPECT_EQ(r.text(), "abc123");
        expect_consumed(r);
    }
    {
        Read r(net::encode_close("MORIVANE"));
        expect_header(r, net::Type::close);
        expect_consumed(r);
    }
    {
        // window starts at 9, so reading 0 proves that the encoder wrote the value it was given.
        Read r(net::encode_clear("MORIVANE", 0));
        expect_header(r, net::Type::clear);
        quint8 window = 9;
        r.in >> window;
        EXPECT_EQ(window, 0u);
        expect_consumed(r);
    }
}

TEST(UdpMessages, StatusReadsBackFieldByField) {
    net::Status s;
    s.dial_hz = 7'041'000;
    s.mode = "TBSK";
    s.dx_call = "JH2BBB";
    s.report = "-08";
    s.tx_mode = "TBSK";
    s.tx_enabled = true;
    s.transmitting = false;
    s.decoding = true;
    s.rx_af_hz = 1520;
    s.tx_af_hz = 1500;
    s.de_call = "JA1AAA";
    s.de_grid = "PM95vq";
    s.tx_watchdog = true;
    s.tx_message = "R JH2BBB DE JA1AAA UR -08 BK";
    // The fields must be read in exactly the order the encoder writes them; each read advances the
    // stream, so one field out of order shifts every field after it.
    Read r(net::encode_status("MORIVANE", s));
    expect_header(r, net::Type::status);
    quint64 dial = 0;
    r.in >> dial;
    EXPECT_EQ(dial, 7'041'000u);
    EXPECT_EQ(r.text(), "TBSK");
    EXPECT_EQ(r.text(), "JH2BBB");
    EXPECT_EQ(r.text(), "-08");
    EXPECT_EQ(r.text(), "TBSK");
    EXPECT_TRUE(r.flag());
    EXPECT_FALSE(r.flag());
    EXPECT_TRUE(r.flag());
    quint32 rx_af = 0, tx_af = 0;
    r.in >> rx_af >> tx_af;
    EXPECT_EQ(rx_af, 1520u);
    EXPECT_EQ(tx_af, 1500u);
    EXPECT_EQ(r.text(), "JA1AAA");
    EXPECT_EQ(r.text(), "PM95vq");
    // Nothing in s fills this position, so it is written and read back empty.
    EXPECT_EQ(r.text(), "");
    EXPECT_TRUE(r.flag());    // watchdog
    EXPECT_EQ(r.text(), "");  // sub-mode
    EXPECT_FALSE(r.flag());   // fast mode
    quint8 special = 9;
    quint32 tolerance = 0, period = 0;
    r.in >> special >> tolerance >> period;
    EXPECT_EQ(special, 0u);
    // Tolerance and period, which s does not set, come out as all ones.
    EXPECT_EQ(tolerance, 0xffffffffu);
    EXPECT_EQ(period, 0xffffffffu);
    EXPECT_EQ(r.text(), "");
    EXPECT_EQ(r.text(), "R JH2BBB DE JA1AAA UR -08 BK");
    expect_consumed(r);
}

// Only the time of day travels: the date of 2026-12-17 is dropped, and 23:59:58.250 arrives as
// QTime(23, 59, 58, 250).
TEST(UdpMessages, DecodeCarriesTheBurstTimeAsQTime) {
    net::Decode d;
    d.time = utc(2026, 12, 17, 23, 59, 58, 250);
    d.snr_db = -12;
    d.af_hz = 1480;
    d.mode = "TBSK";
    d.message = "CQ CQ DE JA1AAA JA1AAA K";
    Read r(net::encode_decode("MORIVANE", d));
    expect_header(r, net::Type::decode);
    QTime time;
    qint32 snr = 0;
    // dt starts at 1.0, so reading 0.0 shows that a zero is written in its place.
    double dt = 1.0;
    quint32 af = 0;
    EXPECT_TRUE(r.flag());  // new
    r.in >> time >> snr >> dt >> af;
    EXPECT_EQ(time, QTime(23, 59, 58, 250));
    EXPECT_EQ(snr, -12);
    EXPECT_EQ(dt, 0.0);
    EXPECT_EQ(af, 1480u);
    EXPECT_EQ(r.text(), "TBSK");
    EXPECT_EQ(r.text(), "CQ CQ DE JA1AAA JA1AAA K");
    EXPECT_FALSE(r.flag());  // low confidence
    EXPECT_FALSE(r.flag());  // off air
    expect_consumed(r);
}

TEST(UdpMessages, QsoLoggedTimesReadBackAsUtcDateTimes) {
    net::QsoLogged q;
    q.time_on = utc(2026, 12, 16, 23, 58, 1);
    q.time_off = utc(2026, 12, 17, 0, 3, 9, 500);  // across midnight: the Julian day moves on
    q.dx_call = "JH2BBB";
    q.tx_frequency_hz = 7'041'000;
    q.mode = "TBSK";
    q.report_sent = "-08";
    q.report_received = "+03";
    q.my_call = "JA1AAA";
    q.my_grid = "PM95";
    Read r(net::encode_qso_logged("MORIVANE", q));
    expect_header(r, net::Type::qso_logged);
    QDateTime off, on;
    quint64 freq = 0;
    // The off time comes before the call, while the on time only follows the power, comments and
    // name fields, so the two times are read at different points.
    r.in >> off;
    EXPECT_EQ(r.text(), "JH2BBB");
    EXPECT_EQ(r.text(), "");
    r.in >> freq;
    EXPECT_EQ(r.text(), "TBSK");
    EXPECT_EQ(r.text(), "-08");
    EXPECT_EQ(r.text(), "+03");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r.text(), "");  // power, comments, name
    r.in >> on;
    EXPECT_EQ(r.text(), "");  // operator
    EXPECT_EQ(r.text(), "JA1AAA");
    EXPECT_EQ(r.text(), "PM95");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r.text(), "");  // exchanges, propagation
    expect_consumed(r);
    EXPECT_EQ(freq, 7'041'000u);
    // The time spec is checked on its own because QDateTime equality compares instants; UTC must
    // be carried in the stream, not only the instant.
    EXPECT_EQ(off.timeSpec(), Qt::UTC);
    EXPECT_EQ(off, QDateTime(QDate(2026, 12, 17), QTime(0, 3, 9, 500), Qt::UTC));
    EXPECT_EQ(on, QDateTime(QDate(2026, 12, 16), QTime(23, 58, 1), Qt::UTC));
}

TEST(UdpMessages, LoggedAdifCarriesTheTextAsItStands) {
    // The carriage returns, line feeds and angle brackets pass through as one length-prefixed
    // array, with no escaping.
    const std::string adif = "MORIVANE ADIF\r\n<EOH>\r\n<CALL:6>JH2BBB<MODE:4>TBSK<EOR>\r\n";
    Read r(net::encode_logged_adif("MORIVANE", adif));
    expect_header(r, net::Type::logged_adif);
    EXPECT_EQ(r.text(), adif);
    expect_consumed(r);
}

// --- commands, written as a listener writes them ---

QByteArray command(quint32 type, const std::function<void(QDataStream&)>& fields,
                   quint32 schema = 3, quint32 magic = 0xadbccbda) {
    // Writes the same header layout that Read expects. magic and schema have defaults so that the
    // rejection cases can vary just one of them.
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_4);
    out << magic << schema << type << QByteArray("MORIVANE");
    fields(out);
    return bytes;
}

// QTime(12, 34, 56, 789) is 12×3 600 000 + 34×60 000 + 56 000 + 789 = 45 296 789 ms since
// midnight, which is the first value that net::Reply expects.
void reply_fields(QDataStream& out) {
    out << QTime(12, 34, 56, 789) << qint32(-7) << 0.25 << quint32(1480) << QByteArray("TBSK")
        << QByteArray("CQ CQ DE JH2BBB JH2BBB K") << false << quint8(0x02);
}

TEST(UdpCommands, ListenersCommandsAreRead) {
    // The six values mirror a streamed QColor: spec, alpha and four 16-bit words. Red is spec 1
    // with alpha and the first component at 0xffff, and an invalid QColor() streams spec 0 with
    // alpha 0xffff.
    const net::StreamColor red{1, 0xffff, 0xffff, 0, 0, 0};
    const net::StreamColor white{1, 0xffff, 0xffff, 0xffff, 0xffff, 0};
    struct Case {
        const char* name;
        QByteArray datagram;
        net::Command expected;
    };
    // The cases show that a clear without its window byte gives nullopt, that schema 2 is still
    // read, and that trailing fields after a complete command are ignored.
    const Case cases[] = {
        {"reply", command(4, reply_fields),
         net::Reply{45'296'789, -7, 0.25, 1480, "TBSK", "CQ CQ DE JH2BBB JH2BBB K", false, 2}},
        {"halt, auto only", command(8, [](QDataStream& o) { o << true; }), net::HaltTx{true}},
        {"halt", command(8, [](QDataStream& o) { o << false; }), net::HaltTx{false}},
        {"highlight",
         command(13,
                 [](QDataStream& o) {
                     o << QByteArray("JH2BBB") << QColor(255, 0, 0) << QColor(255, 255, 255)
                       << true;
                 }),
         net::HighlightCallsign{"JH2BBB", red, white, true}},
        {"highlight removed",
         command(
             13,
             [](QDataStream& o) { o << QByteArray("JH2BBB") << QColor() << QColor() << false; }),
         net::HighlightCallsign{"JH2BBB", {0, 0xffff, 0, 0, 0, 0}, {0, 0xffff, 0, 0, 0, 0}, false}},
        {"clear, both windows", command(3, [](QDataStream& o) { o << quint8(2); }),
         net::ClearRequest{2}},
        {"clear of an older listener", command(3, [](QDataStream&) {}),
         net::ClearRequest{std::nullopt}},
        {"schema 2",
         command(
             8, [](QDataStream& o) { o << true; }, 2),
         net::HaltTx{true}},
        {"fields a newer listener appends",
         command(8, [](QDataStream& o) { o << false << quint32(77) << QByteArray("more"); }),
         net::HaltTx{false}},
    };
    // ASSERT stops the test at the first case that fails to parse, so that parsed is never
    // dereferenced while empty.
    for (const Case& c : cases) {
        const auto parsed = net::parse_command(datagram_of(c.datagram));
        ASSERT_TRUE(parsed.has_value()) << c.name;
        EXPECT_EQ(parsed->id, "MORIVANE") << c.name;
        EXPECT_EQ(parsed->command, c.expected) << c.name;
    }
}

TEST(UdpCommands, AnythingElseGivesNoCommand) {
    const QByteArray reply = command(4, reply_fields);
    QByteArray long_text = command(8, [](QDataStream&) {});
    // 12 bytes are the magic, schema and type, each four bytes; the id's length prefix then claims
    // 0x7fffffff bytes.
    long_text.truncate(12);  // the header up to the id: a length far past the datagram
    long_text.append(QByteArray::fromHex("7fffffff"));
    QByteArray message_too_long = reply;
    // The message's length field (after the mode) says one byte more than is there.
    const qsizetype message_length_at = reply.indexOf("CQ CQ") - 4;
    message_too_long[message_length_at + 3] =
        static_cast<char>(message_too_long[message_length_at + 3] + 60);
    struct Case {
        const char* name;
        QByteArray datagram;
    };
    // Each case must give no command, whether it fails on the header, on the type or on a field
    // that runs short.
    const Case cases[] = {
        {"empty", {}},
        {"another protocol's magic", command(4, reply_fields, 3, 0x12345678)},
        {"schema 1", command(4, reply_fields, 1)},
        {"a schema above ours", command(4, reply_fields, 4)},
        {"a heartbeat from a listener", command(0, [](QDataStream& o) { o << quint32(3); })},
        // Listeners number their messages as the protocol does: 11 is a location, which
        // this program has no use for, and never a highlight.
        {"location", command(11, [](QDataStream& o) { o << QByteArray("PM95"); })},
        {"a location that reads as a highlight would", command(11,
                                                               [](QDataStream& o) {
                                                                   o << QByteArray("JH2BBB")
                                                                     << QColor(255, 0, 0)
                                                                     << QColor(255, 255, 255)
                                                                     << true;
                                                               })},
        {"an unknown type", command(99, [](QDataStream& o) { o << true; })},
        {"an id longer than the datagram", long_text},
        {"a message longer than the datagram", message_too_long},
        {"halt without its flag", command(8, [](QDataStream&) {})},
        {"highlight cut in a colour",
         command(13, [](QDataStream& o) { o << QByteArray("JH2BBB") << QColor(1, 2, 3); })},
    };
    // Also cut the full reply at every length from 0 to one byte short; no prefix may parse, even
    // one that ends exactly on a field boundary.
    for (const Case& c : cases)
        EXPECT_FALSE(net::parse_command(datagram_of(c.datagram)).has_value()) << c.name;
    // Cut anywhere, a whole reply is never taken for one.
    for (qsizetype length = 0; length < reply.size(); ++length)
        EXPECT_FALSE(net::parse_command(datagram_of(reply.first(length))).has_value()) << length;
}

// A port must be 1 to 65535 and written in digits only. An IPv6 host needs brackets, which are
// removed from the host. White space is trimmed only at the ends, so a space inside the value
// still rejects it.
TEST(UdpEndpoint, HostAndPortOrNothing) {
    struct Case {
        const char* text;
        std::optional<net::Endpoint> expected;
    };
    const Case cases[] = {
        {"127.0.0.1:2237", net::Endpoint{"127.0.0.1", 2237}},
        {"239.255.0.1:2237", net::Endpoint{"239.255.0.1", 2237}},
        {"report.pskreporter.info:4739", net::Endpoint{"report.pskreporter.info", 4739}},
        {"[::1]:2237", net::Endpoint{"::1", 2237}},
        {"localhost:65535", net::Endpoint{"localhost", 65535}},
        {"127.0.0.1", std::nullopt},
        {"127.0.0.1:", std::nullopt},
        {":2237", std::nullopt},
        {"127.0.0.1:0", std::nullopt},
        {"127.0.0.1:65536", std::nullopt},
        {"127.0.0.1:22x7", std::nullopt},
        {"127.0.0.1:-1", std::nullopt},
        {"::1:2237", std::nullopt},
        {"[]:2237", std::nullopt},
        {"local host:2237", std::nullopt},
        {"", std::nullopt},
        // White space around the value is no part of it, wherever the value came from.
        {" 127.0.0.1:2237\t", net::Endpoint{"127.0.0.1", 2237}},
        {"\n[::1]:4739 ", net::Endpoint{"::1", 4739}},
        {"127.0.0.1 :2237", std::nullopt},
        {" \t ", std::nullopt},
    };
    // std::optional equality also covers the nullopt cases, where both sides must be empty.
    for (const Case& c : cases) EXPECT_EQ(net::parse_endpoint(c.text), c.expected) << c.text;
}

}  // namespace
