// The main window and the loggers and maps on the network: a listener of the test (a QUdpSocket
// reading with QDataStream) hears what the window says and sends it commands, over the real
// loopback. The decode list is fed as the receive flow feeds it.
#include <QColor>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTextBlock>
#include <set>

#include "net/network_feeds.h"
#include "shell/version.h"
#include "tests/support/qt_app.h"
#include "tests/support/udp_listener.h"
#include "tests/support/window_fixture.h"

namespace {

using testsupport::Heard;
using testsupport::listener_command;
using testsupport::pump;
using testsupport::UdpListener;
using testsupport::wait_until;
using Json = shell::ConfigTree;
using namespace std::chrono;

constexpr quint32 HEARTBEAT = 0, STATUS = 1, DECODE = 2, CLEAR = 3, REPLY = 4, HALT = 8,
                  HIGHLIGHT = 13;

qso::DecodeRow row(std::string call, std::string text, int af_hz, double snr_db, int second) {
    qso::DecodeRow r;
    r.when = sys_days{year{2026} / 12 / 17} + hours{1} + minutes{2} + seconds{second} +
             milliseconds{300};
    r.af_hz = af_hz;
    r.snr_db = snr_db;
    r.call = std::move(call);
    r.text = std::move(text);
    return r;
}

// The listener's double-click on a decode it heard.
QByteArray reply_to(const testsupport::DecodeSeen& d, const QByteArray& id = "MORIVANE") {
    return listener_command(
        REPLY,
        [&](QDataStream& out) {
            out << d.time << d.snr << d.dt << d.af_hz << QByteArray::fromStdString(d.mode)
                << QByteArray::fromStdString(d.message) << d.low_confidence << quint8(0);
        },
        id);
}

QByteArray highlight(const QByteArray& call, QColor background, QColor foreground, bool last_only) {
    return listener_command(
        HIGHLIGHT, [&](QDataStream& out) { out << call << background << foreground << last_only; });
}

class NetworkFlow : public testsupport::WindowFixture {
protected:
    Json config(const std::string& address, bool accept = true) {
        return {{"language", "en"},
                {"callsign", "JA1AAA"},
                {"grid", "PM95vq"},
                {"network",
                 {{"udp_enabled", true},
                  {"udp_address", address},
                  {"udp_accept", accept},
                  {"mode_text", "TBSK"}}}};
    }
    void open_with_listener(bool accept = true) {
        ASSERT_TRUE(listener.bound);
        open(config(listener.address(), accept));
        ASSERT_TRUE(wait_until([&] { return !listener.of_type(STATUS).empty(); }, 5000));
    }
    // The decode the listener heard last for a text.
    std::optional<testsupport::DecodeSeen> decode_heard(const std::string& message) {
        std::optional<testsupport::DecodeSeen> found;
        for (const Heard& h : listener.of_type(DECODE))
            if (const auto d = testsupport::read_decode(h); d.message == message) found = d;
        return found;
    }
    // The rows the decode list colours, with their background colour.
    std::vector<std::pair<int, QColor>> coloured_rows() const {
        std::vector<std::pair<int, QColor>> rows;
        for (const auto& s : testsupport::part<ui::DecodeView>(window, "decode")->extraSelections())
            rows.emplace_back(s.cursor.block().userState(), s.format.background().color());
        return rows;
    }
    UdpListener listener;
};

TEST_F(NetworkFlow, ListenerHearsHeartbeatStatusDecodesAndClear) {
    open_with_listener();
    const auto beats = listener.of_type(HEARTBEAT);
    ASSERT_EQ(beats.size(), 1u);
    EXPECT_EQ(beats[0].magic, 0xadbccbdau);
    EXPECT_EQ(beats[0].schema, 3u);
    EXPECT_EQ(beats[0].id, QByteArray("MORIVANE"));
    beats[0].fields([](QDataStream& in) {
        quint32 max_schema = 0;
        in >> max_schema;
        EXPECT_EQ(max_schema, 3u);
        EXPECT_EQ(testsupport::text(in), shell::VERSION);
    });
    const auto first = testsupport::read_status(listener.of_type(STATUS).back());
    EXPECT_EQ(first.mode, "TBSK");
    EXPECT_EQ(first.de_call, "JA1AAA");
    EXPECT_EQ(first.de_grid, "PM95vq");
    EXPECT_EQ(first.dx_call, "");
    EXPECT_FALSE(first.transmitting);

    // Nothing changes: no status goes out again.
    pump(1000);
    EXPECT_EQ(listener.of_type(STATUS).size(), 1u);

    window->add_decode(row("JH2BBB", "CQ CQ DE JH2BBB JH2BBB K", 1480, -7.4, 5));
    ASSERT_TRUE(wait_until([&] { return decode_heard("CQ CQ DE JH2BBB JH2BBB K").has_value(); }));
    const auto d = *decode_heard("CQ CQ DE JH2BBB JH2BBB K");
    EXPECT_TRUE(d.is_new);
    EXPECT_FALSE(d.off_air);
    EXPECT_FALSE(d.low_confidence);
    EXPECT_EQ(d.time, QTime(1, 2, 5, 300));  // when the burst began
    EXPECT_EQ(d.snr, -7);
    EXPECT_EQ(d.af_hz, 1480u);
    EXPECT_EQ(d.mode, "TBSK");

    // The operator picks the station: the status follows.
    window->_select_row(window->_rows.back());
    ASSERT_TRUE(wait_until([&] {
        return testsupport::read_status(listener.of_type(STATUS).back()).dx_call == "JH2BBB";
    }));
    const auto selected = testsupport::read_status(listener.of_type(STATUS).back());
    EXPECT_EQ(selected.rx_af_hz, 1480u);
    EXPECT_EQ(selected.report, "-07");

    testsupport::part<QPushButton>(window, "decode_clear")->click();
    ASSERT_TRUE(wait_until([&] { return !listener.of_type(CLEAR).empty(); }));
    listener.of_type(CLEAR)[0].fields([](QDataStream& in) {
        quint8 which = 9;
        in >> which;
        EXPECT_EQ(which, 0u);  // the band activity
    });
}

TEST_F(NetworkFlow, ReplySelectsTheRowAndNeverTransmits) {
    open_with_listener();
    window->add_decode(row("JH2BBB", "CQ CQ DE JH2BBB JH2BBB K", 1480, -7.0, 5));
    window->add_decode(row("JA3CCC", "CQ CQ DE JA3CCC JA3CCC K", 1620, 3.0, 9));
    ASSERT_TRUE(wait_until([&] { return decode_heard("CQ CQ DE JA3CCC JA3CCC K").has_value(); }));

    listener.answer(reply_to(*decode_heard("CQ CQ DE JA3CCC JA3CCC K")));
    ASSERT_TRUE(wait_until([&] { return window->session.his_call == "JA3CCC"; }));
    EXPECT_EQ(window->session.af_hz, 1620);
    EXPECT_EQ(status(), QStringLiteral("QSO target: JA3CCC"));
    EXPECT_FALSE(window->transmitting());
    EXPECT_FALSE(testsupport::part<QPushButton>(window, "autoCQ")->isChecked());

    // A reply to a row the list no longer holds selects nothing.
    auto gone = *decode_heard("CQ CQ DE JH2BBB JH2BBB K");
    gone.message = "CQ CQ DE JR6ZZZ JR6ZZZ K";
    listener.answer(reply_to(gone));
    listener.answer(highlight("JA9MRK", Qt::red, Qt::white, false));  // processed after it
    ASSERT_TRUE(wait_until([&] { return window->feeds->highlights().contains("JA9MRK"); }));
    EXPECT_EQ(window->session.his_call, "JA3CCC");
}

// A listener's Reply to a station already logged starts a new contact with it, at the report
// step and with none of the old reports, as a double-click would.
TEST_F(NetworkFlow, AReplyAfterTheContactWasLoggedStartsANewOne) {
    open_with_listener();
    window->add_decode(row("JA3CCC", "CQ CQ DE JA3CCC JA3CCC K", 1620, 3.0, 9));
    window->_select_row(window->_rows.back());
    window->session.report_sent = "+40";
    window->session.report_rcvd = "+40";
    window->session.logged = true;
    ASSERT_TRUE(wait_until([&] { return decode_heard("CQ CQ DE JA3CCC JA3CCC K").has_value(); }));
    listener.answer(reply_to(*decode_heard("CQ CQ DE JA3CCC JA3CCC K")));
    ASSERT_TRUE(wait_until([&] { return !window->session.logged; }));
    EXPECT_EQ(window->session.his_call, "JA3CCC");
    EXPECT_EQ(window->session.report_sent, "");
    EXPECT_EQ(window->session.report_rcvd, "");
    EXPECT_EQ(window->_sequence_kind, "report");
}

// The listeners' "TX message" is what Send would put on the air now: no template markers, and
// never a text that would be refused for its length.
TEST_F(NetworkFlow, TheTxMessageIsWhatWouldGoOut) {
    open_with_listener();
    const auto tx_message = [&] {
        return testsupport::read_status(listener.of_type(STATUS).back()).tx_message;
    };
    ASSERT_TRUE(wait_until([&] { return tx_message() == "CQ CQ DE JA1AAA JA1AAA K"; }))
        << tx_message();
    window->add_decode(row("JH2BBB", "CQ CQ DE JH2BBB JH2BBB K", 1480, -7.4, 5));
    window->_select_row(window->_rows.back());
    ASSERT_EQ(window->_sequence_kind, "report");
    // The TX box shows the template with its "[A]"; the listener hears the report as it goes out.
    EXPECT_TRUE(testsupport::part<QPlainTextEdit>(window, "preview")
                    ->toPlainText()
                    .contains(QStringLiteral("[A]")));
    ASSERT_TRUE(wait_until([&] { return tx_message() == window->session.report_text(""); }))
        << tx_message();
    testsupport::part<QLineEdit>(window, "free")->setText(QStringLiteral("tnx"));
    ASSERT_TRUE(wait_until([&] { return tx_message() == "JH2BBB DE JA1AAA tnx"; })) << tx_message();
    testsupport::part<QLineEdit>(window, "free")->setText(QString(600, QLatin1Char('x')));
    ASSERT_TRUE(wait_until([&] { return tx_message().empty(); })) << tx_message();
}

TEST_F(NetworkFlow, HighlightColoursTheRowsOfThatCall) {
    open_with_listener();
    window->add_decode(row("JH2BBB", "CQ CQ DE JH2BBB JH2BBB K", 1480, -7.0, 5));
    window->add_decode(row("JA3CCC", "CQ CQ DE JA3CCC JA3CCC K", 1620, 3.0, 9));
    window->add_decode(row("JH2BBB", "CQ CQ DE JH2BBB JH2BBB K", 1480, -6.0, 40));
    const QColor red(255, 0, 0);
    struct Case {
        const char* name;
        QByteArray command;
        std::vector<std::pair<int, QColor>> rows;
    };
    const Case cases[] = {
        {"every row of the call", highlight("jh2bbb", red, Qt::white, false), {{0, red}, {2, red}}},
        {"its last row only", highlight("JH2BBB", red, Qt::white, true), {{2, red}}},
        {"removed", highlight("JH2BBB", QColor(), QColor(), false), {}},
    };
    for (const Case& c : cases) {
        listener.answer(c.command);
        ASSERT_TRUE(wait_until([&] { return coloured_rows() == c.rows; })) << c.name;
    }
    // A highlight stays with the call as the list grows.
    listener.answer(highlight("JA3CCC", red, Qt::white, false));
    ASSERT_TRUE(wait_until([&] { return coloured_rows().size() == 1; }));
    window->add_decode(row("JA3CCC", "JA1AAA DE JA3CCC", 1620, 3.0, 50));
    EXPECT_EQ(coloured_rows(), (std::vector<std::pair<int, QColor>>{{1, red}, {3, red}}));
    const auto selection =
        testsupport::part<ui::DecodeView>(window, "decode")->extraSelections().back();
    EXPECT_EQ(selection.format.foreground().color(), QColor(Qt::white));
    EXPECT_EQ(selection.cursor.selectedText().toStdString(), ui::decode_line(window->_rows.back()));
}

// A highlight is kept for a call only: anything else in its place could never colour a row and
// would only be stored, up to 64 KiB a datagram, for as long as the program runs.
TEST_F(NetworkFlow, HighlightsAreKeptForCallsOnly) {
    open_with_listener();
    struct Case {
        QByteArray call;
        const char* kept;  // as stored, or nullptr
    };
    const Case cases[] = {
        {" ja1abc ", "JA1ABC"},   {"KH6/JA1ABC/P", "KH6/JA1ABC/P"},
        {"JR3BBB/1", "JR3BBB/1"}, {"5", nullptr},
        {"Q", nullptr},           {"0000", nullptr},
        {"////A", nullptr},       {"DE", nullptr},
        {"JA1ABC DE", nullptr},   {QByteArray(60'000, 'A') + "1", nullptr},
    };
    std::set<std::string> expected = {"JA9MRK"};
    for (const Case& c : cases) {
        listener.answer(highlight(c.call, Qt::red, Qt::white, false));
        if (c.kept) expected.insert(c.kept);
    }
    listener.answer(highlight("JA9MRK", Qt::red, Qt::white, false));  // processed after them
    ASSERT_TRUE(wait_until([&] { return window->feeds->highlights().contains("JA9MRK"); }));
    std::set<std::string> kept;
    for (const auto& [call, colours] : window->feeds->highlights()) kept.insert(call.substr(0, 20));
    EXPECT_EQ(kept, expected);
}

// A listener that marks every new call it hears: the table keeps the calls set most recently,
// and a call marked again counts as new.
TEST_F(NetworkFlow, HighlightsKeepTheMostRecentlySetCalls) {
    open_with_listener();
    constexpr std::size_t cap = ui::MAX_DECODE_ROWS;
    const auto call = [](std::size_t i) {
        return "JA" + std::to_string(i % 10) + std::string(1, static_cast<char>('A' + i / 260)) +
               static_cast<char>('A' + i / 10 % 26);
    };
    const auto mark = [&](std::size_t i) {
        listener.answer(highlight(QByteArray::fromStdString(call(i)), Qt::red, Qt::white, false));
        // Paced, so that the socket's buffer never overflows on a slow machine.
        if (i % 25 == 0) {
            ASSERT_TRUE(wait_until([&] { return window->feeds->highlights().contains(call(i)); }));
        }
    };
    for (std::size_t i = 0; i < cap + 5; ++i) mark(i);
    mark(5);        // the oldest left, marked again
    mark(cap + 5);  // one more new call pushes out the next oldest instead
    ASSERT_TRUE(wait_until([&] { return window->feeds->highlights().contains(call(cap + 5)); }));
    EXPECT_EQ(window->feeds->highlights().size(), cap);
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_FALSE(window->feeds->highlights().contains(call(i))) << i;
    EXPECT_TRUE(window->feeds->highlights().contains(call(5)));
    EXPECT_FALSE(window->feeds->highlights().contains(call(6)));
    for (std::size_t i = 7; i <= cap + 5; ++i)
        EXPECT_TRUE(window->feeds->highlights().contains(call(i))) << call(i);
}

TEST_F(NetworkFlow, ClearFromTheListenerEmptiesTheList) {
    open_with_listener();
    window->add_decode(row("JH2BBB", "CQ CQ DE JH2BBB JH2BBB K", 1480, -7.0, 5));
    // The listener's RX-frequency window has no counterpart here: nothing to clear.
    listener.answer(listener_command(CLEAR, [](QDataStream& out) { out << quint8(1); }));
    listener.answer(highlight("JA9MRK", Qt::red, Qt::white, false));
    ASSERT_TRUE(wait_until([&] { return window->feeds->highlights().contains("JA9MRK"); }));
    EXPECT_EQ(window->_rows.size(), 1u);
    listener.answer(listener_command(CLEAR, [](QDataStream& out) { out << quint8(2); }));
    ASSERT_TRUE(wait_until([&] { return window->_rows.empty(); }));
    EXPECT_TRUE(testsupport::part<ui::DecodeView>(window, "decode")->toPlainText().isEmpty());
}

// Commands count only with accepting on, from the address the datagrams go to, for this
// program's id. Each refused one is followed by a highlight the window does take from the
// listener: once that is shown, the refused one had its turn.
TEST_F(NetworkFlow, CommandsAreTakenOnlyWhenAcceptedAndFromTheListenersAddress) {
    UdpListener elsewhere(QHostAddress(QStringLiteral("127.0.0.2")));
    ASSERT_TRUE(elsewhere.bound);
    struct Case {
        const char* name;
        bool accept;
        bool from_elsewhere;
        QByteArray id;
        bool taken;
    };
    const Case cases[] = {
        {"accepted", true, false, "MORIVANE", true},
        {"accepting off", false, false, "MORIVANE", false},
        {"another host", true, true, "MORIVANE", false},
        {"another program's id", true, false, "WSJT-X", false},
    };
    for (const Case& c : cases) {
        open_with_listener(c.accept);
        window->add_decode(row("JH2BBB", "CQ CQ DE JH2BBB JH2BBB K", 1480, -7.0, 5));
        ASSERT_TRUE(
            wait_until([&] { return decode_heard("CQ CQ DE JH2BBB JH2BBB K").has_value(); }));
        const QByteArray reply = reply_to(*decode_heard("CQ CQ DE JH2BBB JH2BBB K"), c.id);
        const QByteArray clear = listener_command(
            CLEAR, [](QDataStream& o) { o << quint8(2); }, c.id);
        if (c.from_elsewhere) {
            const Heard& last = listener.heard().back();
            elsewhere.socket.writeDatagram(reply, last.from, last.from_port);
            elsewhere.socket.writeDatagram(clear, last.from, last.from_port);
        } else {
            listener.answer(reply);
            listener.answer(clear);
        }
        if (c.accept) {
            listener.answer(highlight("JA9MRK", Qt::red, Qt::white, false));
            ASSERT_TRUE(wait_until([&] { return window->feeds->highlights().contains("JA9MRK"); }))
                << c.name;
        } else {
            pump(500);
        }
        EXPECT_EQ(window->session.his_call == "JH2BBB", c.taken) << c.name;
        EXPECT_EQ(window->_rows.empty(), c.taken) << c.name;
        window.reset();
    }
}

// An address nobody can be sent to costs one line in the status bar, however much is sent, and
// the decode list goes on as before.
TEST_F(NetworkFlow, AnAddressThatCannotBeReachedIsReportedOnce) {
    struct Case {
        const char* name;
        std::string address;
        int least, most;  // status lines about it
    };
    const Case cases[] = {
        {"a name that does not resolve", "no-such-host.invalid:2237", 1, 1},
        {"nobody listening", "127.0.0.1:9", 0, 1},
    };
    for (const Case& c : cases) {
        open(config(c.address));
        const QString prefix = QStringLiteral("UDP messages: ");
        int lines = status().startsWith(prefix) ? 1 : 0;  // shown while the window was built
        QObject::connect(window->statusBar(), &QStatusBar::messageChanged, window.get(),
                         [&](const QString& text) {
                             if (text.startsWith(prefix)) ++lines;
                         });
        for (int i = 0; i < 20; ++i)
            window->add_decode(row("JH2BBB", "CQ DE JH2BBB " + std::to_string(i), 1480, -7.0, i));
        window->feeds->send_heartbeat();
        if (c.least > 0) wait_until([&] { return lines > 0; }, 10000);
        window->add_decode(row("JA3CCC", "CQ DE JA3CCC", 1480, -7.0, 30));
        window->feeds->send_heartbeat();
        pump(300);
        EXPECT_GE(lines, c.least) << c.name;
        EXPECT_LE(lines, c.most) << c.name;
        EXPECT_EQ(window->_rows.size(), 21u) << c.name;
        window.reset();
    }
}

TEST_F(NetworkFlow, OffByDefaultAndSilentWhenOff) {
    ASSERT_TRUE(listener.bound);
    open({{"language", "en"}, {"callsign", "JA1AAA"}});
    EXPECT_FALSE(window->feeds->loggers_active());
    const net::UdpSettings defaults = ui::udp_settings(window->config);
    EXPECT_EQ(defaults.address, "127.0.0.1:2237");
    EXPECT_FALSE(defaults.accept);
    EXPECT_FALSE(defaults.multicast);

    // Turned on in the settings: heard at once; turned off: heard no more.
    window->config["network"] = {{"udp_enabled", true}, {"udp_address", listener.address()}};
    window->apply_settings();
    ASSERT_TRUE(wait_until([&] { return listener.of_type(HEARTBEAT).size() == 1; }));
    window->config["network"]["udp_enabled"] = false;
    window->apply_settings();
    const std::size_t heard = listener.heard().size();
    window->add_decode(row("JH2BBB", "CQ CQ DE JH2BBB JH2BBB K", 1480, -7.0, 5));
    window->feeds->send_heartbeat();
    pump(500);
    EXPECT_EQ(listener.heard().size(), heard);
}

}  // namespace
