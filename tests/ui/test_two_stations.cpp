// Two stations work each other end to end: two main windows, each in its own installation folder
// with its own call sign, its own simulated radio on a pseudo-terminal (an IC-7300 and an FT-991,
// both on 7.041 MHz) and its own Audio IN and Audio OUT on the real-time audio cable, A's output
// reaching B's input and B's output A's. They are driven as operators would: AutoCQ, a
// double-click on the decode row, the step buttons and Send, the offered log window and the File
// menu. Both logs are then read back with the independent ADIF reader.
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <mutex>

#include "tests/support/adif_reader.h"
#include "tests/support/comma_locale.h"
#include "tests/support/qt_app.h"
#include "tests/support/udp_listener.h"
#include "tests/support/window_fixture.h"
#include "tools/rigsim/icom_sim.h"
#include "tools/rigsim/pty_simulator.h"
#include "tools/rigsim/yaesu_sim.h"
#include "ui/qso_log_window.h"

namespace {

namespace fs = std::filesystem;
using Json = shell::ConfigTree;
using testsupport::AudioCable;
using testsupport::read_file;
using testsupport::wait_until;
constexpr std::int64_t DIAL_HZ = 7'041'000;

// One station: folder, radio, window. Every change of the radio's transmit state is counted.
struct Station {
    Station(std::string call_sign, std::unique_ptr<rigsim::SimRadio> rig, Json rig_settings,
            const fs::path& base, const Json& more = Json::object())
        : call(std::move(call_sign)), folder(base / call), sim(std::move(rig)) {
        sim.set_on_command([this](const rigsim::Received&, const rigsim::SimRadio& radio) {
            std::lock_guard lock(mutex);
            if (radio.transmitting() != keyed) {
                keyed = radio.transmitting();
                (keyed ? key_ons : key_offs) += 1;
            }
        });
        rig_settings["com_port"] = sim.path();
        rig_settings["audio_in"] = "ALSA|cable_in_" + call + "|1";
        rig_settings["audio_out"] = "ALSA|cable_out_" + call + "|1";
        fs::create_directories(folder / "config");
        Json config = {{"language", "en"},
                       {"callsign", call},
                       {"warning_ack", true},
                       {"rig", rig_settings},
                       {"autocq", {{"interval_sec", 30}, {"repeat_count", 10}}},
                       {"backup", {{"on_exit", false}}}};
        config.update(more);
        std::ofstream(folder / "config" / "config.json") << config.dump(2);
    }
    void open() {
        window = std::make_unique<ui::MainWindow>(folder);
        window->show();
    }
    std::pair<int, int> keyings() {
        std::lock_guard lock(mutex);
        return {key_ons, key_offs};
    }
    bool listed(const std::string& text) const {
        return std::ranges::any_of(window->_rows,
                                   [&](const auto& row) { return row.text == text; });
    }
    const qso::DecodeRow& row_of(const std::string& text) const {
        return *std::ranges::find_if(window->_rows,
                                     [&](const auto& row) { return row.text == text; });
    }
    // Double-clicks the decode list's line of the row holding text.
    void double_click(const std::string& text) {
        const auto at =
            std::ranges::find_if(window->_rows, [&](const auto& r) { return r.text == text; });
        const int line = static_cast<int>(at - window->_rows.begin());
        QTextCursor cursor(testsupport::part<ui::DecodeView>(window, "decode")
                               ->document()
                               ->findBlockByNumber(line));
        const QPoint point =
            testsupport::part<ui::DecodeView>(window, "decode")->cursorRect(cursor).center() +
            QPoint(30, 0);
        QTest::mouseDClick(testsupport::part<ui::DecodeView>(window, "decode")->viewport(),
                           Qt::LeftButton, {}, point);
    }
    void send_step(QPushButton* step) {
        step->click();
        testsupport::part<QPushButton>(window, "sequence_send")->click();
        ASSERT_TRUE(window->transmitting()) << window->statusBar()->currentMessage().toStdString();
    }
    // Presses Send alone, checking first that the contact has moved on to `step` by itself.
    void send_selected(const std::string& step) {
        ASSERT_EQ(window->_sequence_kind, step) << call;
        QRadioButton* radios[] = {testsupport::part<QRadioButton>(window, "cq_radio"),
                                  testsupport::part<QRadioButton>(window, "report_radio"),
                                  testsupport::part<QRadioButton>(window, "qsl_radio"),
                                  testsupport::part<QRadioButton>(window, "final_radio")};
        const char* steps[] = {"cq", "report", "qsl", "final"};
        for (int i = 0; i < 4; ++i) EXPECT_EQ(radios[i]->isChecked(), step == steps[i]) << call;
        testsupport::part<QPushButton>(window, "sequence_send")->click();
        ASSERT_TRUE(window->transmitting()) << window->statusBar()->currentMessage().toStdString();
    }
    bool idle() const { return !window->transmitting(); }

    std::string call;
    fs::path folder;
    rigsim::PtySimulator sim;
    std::unique_ptr<ui::MainWindow> window;
    std::mutex mutex;
    bool keyed = false;
    int key_ons = 0;
    int key_offs = 0;
};

std::unique_ptr<rigsim::SimRadio> icom_7300() {
    auto radio = std::make_unique<rigsim::IcomRadio>();
    radio->state.frequency_hz = DIAL_HZ;
    return radio;
}

std::unique_ptr<rigsim::SimRadio> ft_991() {
    auto radio = std::make_unique<rigsim::YaesuRadio>();
    radio->state.frequency_hz = DIAL_HZ;
    return radio;
}

const Json ICOM_SETTINGS = {
    {"model", "IC-7300"}, {"civ_address", "94"}, {"civ_baud", "19200"}, {"ptt", "CI-V"}};
const Json YAESU_SETTINGS = {{"model", "FT-991 / FT-991A"}, {"cat_baud", "38400"}, {"ptt", "CAT"}};

class TwoStations : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(AudioCable::instance().running()) << "the audio cable did not start";
        base = fs::temp_directory_path() / ("morivane-e2e-" + std::to_string(getpid()));
        fs::remove_all(base);
        fs::create_directories(base);
        // One process holds both stations, so one ALSA file names both ends of the cable.
        const std::string server = "unix:" + (AudioCable::instance().dir() / "native").string();
        std::ofstream alsa(base / "asound.conf");
        const auto device = [&](const char* name, const char* kind, const char* sink) {
            alsa << "pcm." << name << " { type asym " << kind << ".pcm { type pulse server \""
                 << server << "\" device \"" << sink << "\" } }\n";
        };
        device("cable_out_JA1AAA", "playback", "cable_a");
        device("cable_in_JA1AAA", "capture", "cable_b.monitor");
        device("cable_out_JH2BBB", "playback", "cable_b");
        device("cable_in_JH2BBB", "capture", "cable_a.monitor");
        alsa << "pcm.!default { type asym playback.pcm \"cable_out_JA1AAA\" capture.pcm "
                "\"cable_in_JA1AAA\" }\n";
        alsa.close();
        setenv("ALSA_CONFIG_PATH", (base / "asound.conf").c_str(), 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
        setenv("MORIVANE_TEST_NO_DIALOGS", "1", 1);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }

public:
    static void connect_radio(Station& station) {
        testsupport::part<QPushButton>(station.window, "connect_btn")->click();
        ASSERT_TRUE(wait_until([&] { return !station.window->radio_session->busy(); }, 15000));
        ASSERT_TRUE(station.window->radio_session->radio())
            << station.window->statusBar()->currentMessage().toStdString();
    }
    fs::path base;
};

// What a logger listening to A hears of the contact: A's activity, B's messages as A decoded
// them, the contact as A logged it, and A's close.
void expect_listener_heard_the_contact(testsupport::UdpListener& listener, Station& a) {
    using testsupport::Heard;
    std::map<quint32, int> count;
    for (const Heard& h : listener.heard()) {
        EXPECT_EQ(h.magic, 0xadbccbdau);
        EXPECT_EQ(h.schema, 3u);
        EXPECT_EQ(h.id, QByteArray("MORIVANE"));
        ++count[h.type];
    }
    EXPECT_GE(count[0], 1) << "heartbeat";
    EXPECT_EQ(count[5], 1) << "QSO Logged";
    EXPECT_EQ(count[12], 1) << "Logged ADIF";
    EXPECT_EQ(count[6], 1) << "Close";
    // The order loggers rely on: the contact, then its ADIF, then the close, last of all.
    const auto& heard = listener.heard();
    const auto at = [&](quint32 type) {
        return std::ranges::find_if(heard, [&](const Heard& h) { return h.type == type; }) -
               heard.begin();
    };
    EXPECT_LT(at(5), at(12));
    EXPECT_EQ(heard.back().type, 6u);

    // Statuses: on the air with the CQ, then working B.
    std::vector<testsupport::StatusSeen> statuses;
    for (const Heard& h : listener.of_type(1)) statuses.push_back(testsupport::read_status(h));
    ASSERT_FALSE(statuses.empty());
    EXPECT_TRUE(std::ranges::any_of(statuses, [](const auto& s) {
        return s.transmitting && s.tx_message == "CQ CQ DE JA1AAA JA1AAA K";
    }));
    EXPECT_TRUE(std::ranges::any_of(statuses, [](const auto& s) {
        return s.dx_call == "JH2BBB" && s.dial_hz == DIAL_HZ && s.decoding && s.mode == "TBSK";
    }));
    EXPECT_TRUE(std::ranges::all_of(statuses, [](const auto& s) { return s.de_call == "JA1AAA"; }));

    // Every row A heard went out as a decode, with its time, offset and S/N; A's own
    // transmissions, listed among them, did not.
    std::vector<testsupport::DecodeSeen> decodes;
    for (const Heard& h : listener.of_type(2)) decodes.push_back(testsupport::read_decode(h));
    std::vector<qso::DecodeRow> heard_rows;
    std::ranges::copy_if(a.window->_rows, std::back_inserter(heard_rows),
                         [](const qso::DecodeRow& row) { return !row.own; });
    EXPECT_EQ(a.window->_rows.size() - heard_rows.size(), 3u);  // CQ, report, final
    ASSERT_EQ(decodes.size(), heard_rows.size());
    for (std::size_t i = 0; i < decodes.size(); ++i) {
        const qso::DecodeRow& row = heard_rows[i];
        EXPECT_EQ(decodes[i].message, row.text);
        EXPECT_EQ(decodes[i].af_hz, static_cast<quint32>(row.af_hz));
        EXPECT_EQ(decodes[i].snr, std::lround(row.snr_db));
        EXPECT_EQ(decodes[i].time.msecsSinceStartOfDay(),
                  static_cast<int>(net::ms_of_day(row.when)));
        EXPECT_TRUE(decodes[i].is_new);
        EXPECT_FALSE(decodes[i].off_air);
    }

    const auto logged = listener.of_type(5)[0];
    logged.fields([&](QDataStream& in) {
        QDateTime off, on;
        quint64 freq = 0;
        in >> off;
        EXPECT_EQ(testsupport::text(in), "JH2BBB");
        (void)testsupport::text(in);  // DX grid
        in >> freq;
        EXPECT_EQ(freq, static_cast<quint64>(DIAL_HZ));
        EXPECT_EQ(testsupport::text(in), "TBSK");
        EXPECT_EQ(testsupport::text(in), a.window->session.report_sent);
        EXPECT_EQ(testsupport::text(in), a.window->session.report_rcvd);
        for (int i = 0; i < 3; ++i) (void)testsupport::text(in);
        in >> on;
        (void)testsupport::text(in);  // operator
        EXPECT_EQ(testsupport::text(in), "JA1AAA");
        EXPECT_EQ(testsupport::text(in), "PM95vq");
        EXPECT_EQ(in.status(), QDataStream::Ok);
        EXPECT_EQ(off.timeSpec(), Qt::UTC);
        EXPECT_EQ(on.toMSecsSinceEpoch() / 1000,
                  std::chrono::floor<std::chrono::seconds>(a.window->session.started_utc)
                      .time_since_epoch()
                      .count());
        EXPECT_GE(off, on);
    });
    // The ADIF is the record as it went into A's log, after a header.
    std::string adif;
    listener.of_type(12)[0].fields([&](QDataStream& in) { adif = testsupport::text(in); });
    const std::string log = read_file(a.folder / "log" / "morivane.adi");
    const std::string record = log.substr(log.find("<QSO_DATE:"));
    EXPECT_TRUE(adif.ends_with(record)) << adif << "\n" << log;
    EXPECT_NE(adif.find("<EOH>"), std::string::npos);
    EXPECT_NE(record.find("<STATION_CALLSIGN:6>JA1AAA<MY_GRIDSQUARE:6>PM95vq<QSO_DATE_OFF:8>"),
              std::string::npos)
        << record;
}

// The whole contact, A calling with AutoCQ and B answering, each logging it; checked up to the
// logs read back by the independent reader. With a listener, A sends it what a logger hears.
void complete_a_contact_and_log_it(const fs::path& base,
                                   testsupport::UdpListener* listener = nullptr) {
    Json network = Json::object();
    if (listener)
        network = {{"grid", "PM95vq"},
                   {"network", {{"udp_enabled", true}, {"udp_address", listener->address()}}}};
    Station a("JA1AAA", icom_7300(), ICOM_SETTINGS, base, network);
    Station b("JH2BBB", ft_991(), YAESU_SETTINGS, base);
    a.open();
    b.open();
    TwoStations::connect_radio(a);
    TwoStations::connect_radio(b);
    const auto started = std::chrono::steady_clock::now();

    // A calls CQ with AutoCQ.
    testsupport::part<QPushButton>(a.window, "autoCQ")->click();
    ASSERT_TRUE(testsupport::part<QPushButton>(a.window, "autoCQ")->isChecked());
    const std::string cq = "CQ CQ DE JA1AAA JA1AAA K";
    ASSERT_TRUE(wait_until([&] { return b.listed(cq); }, 30000))
        << "B never heard A's CQ; B's receiver: "
        << testsupport::part<QLabel>(b.window, "rx_diag_label")->text().toStdString() << ", "
        << b.window->statusBar()->currentMessage().toStdString()
        << "; A: " << a.window->statusBar()->currentMessage().toStdString();

    // B answers from the decode list with the report step.
    b.double_click(cq);
    ASSERT_EQ(b.window->session.his_call, "JA1AAA");
    const std::string b_report = b.window->session.report_text(
        testsupport::part<QLineEdit>(b.window, "free_a")->text().toStdString());
    const double b_measured = *b.window->session.current_rx_snr;
    b.send_step(testsupport::part<ui::QsoTextButton>(b.window, "report_btn"));

    // A's AutoCQ stops on the reply, and B becomes A's target.
    ASSERT_TRUE(wait_until([&] { return a.window->session.his_call == "JH2BBB"; }, 40000))
        << "A never took B's reply";
    EXPECT_FALSE(testsupport::part<QPushButton>(a.window, "autoCQ")->isChecked());
    EXPECT_FALSE(testsupport::part<QTimer>(a.window, "autocq_timer")->isActive());
    EXPECT_TRUE(a.listed(b_report));
    EXPECT_EQ(a.window->session.report_rcvd, qso::QsoSession::_snr_text(b_measured));

    // B's report went out as it was shown, with no "[A]" left in the TX box; B waits on the
    // report step for A's.
    EXPECT_EQ(testsupport::part<QPlainTextEdit>(b.window, "preview")->toPlainText().toStdString(),
              b_report);
    EXPECT_EQ(b.window->_sequence_kind, "report");

    // From here each side only presses Send: the reply selected A's report step, A's report
    // selects B's QSL step, B's QSL selects A's final step.
    ASSERT_TRUE(wait_until([&] { return a.idle() && b.idle(); }, 30000));
    const double a_measured = *a.window->session.current_rx_snr;
    a.send_selected("report");
    ASSERT_TRUE(
        wait_until([&] { return !b.window->session.report_rcvd.empty() && a.idle(); }, 40000))
        << "B never heard A's report";
    EXPECT_EQ(a.window->session.report_sent, qso::QsoSession::_snr_text(a_measured));
    EXPECT_EQ(b.window->session.report_rcvd, a.window->session.report_sent);
    b.send_selected("qsl");
    const std::string qsl =
        testsupport::part<QPlainTextEdit>(b.window, "preview")->toPlainText().toStdString();
    ASSERT_TRUE(wait_until([&] { return a.listed(qsl) && b.idle(); }, 40000))
        << "A never heard the QSL";
    a.send_selected("final");

    // B, receiving the final, is offered the log and records it.
    ASSERT_TRUE(wait_until(
        [&] { return b.window->qso_log_window && b.window->qso_log_window->isVisible(); }, 40000))
        << "B was never offered the log";
    ASSERT_TRUE(wait_until([&] { return a.idle(); }, 20000));
    b.window->qso_log_window->record_btn->click();
    EXPECT_TRUE(b.window->session.logged);
    EXPECT_FALSE(b.window->qso_log_window->isVisible());

    // A, having sent the final, is offered the log as well.
    ASSERT_TRUE(a.window->qso_log_window && a.window->qso_log_window->isVisible())
        << "A was not offered the log after its final";
    a.window->qso_log_window->record_btn->click();
    EXPECT_TRUE(a.window->session.logged);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("the contact took %.1f s from the first CQ to both records\n", took);

    // Each log holds exactly one record of the other station.
    const auto expect_log = [](Station& station, const std::string& other, const std::string& sent,
                               const std::string& rcvd) {
        const auto read =
            testsupport::read_with_adif_parser(station.folder / "log" / "morivane.adi");
        if (!read.skip_reason.empty()) GTEST_SKIP() << read.skip_reason;
        ASSERT_EQ(read.parsed["records"].size(), 1u) << station.call;
        const auto& record = read.parsed["records"][0];
        EXPECT_EQ(record["call"], other);
        EXPECT_EQ(record["rst_sent"], sent) << station.call;
        EXPECT_EQ(record["rst_rcvd"], rcvd) << station.call;
        EXPECT_EQ(record["band"], "40m");
        EXPECT_EQ(record["freq"], "7.041");
        EXPECT_EQ(record["mode"], "TBSK");
        const auto start =
            std::chrono::floor<std::chrono::seconds>(station.window->session.started_utc);
        const auto day = std::chrono::floor<std::chrono::days>(start);
        const std::chrono::year_month_day ymd(day);
        const std::chrono::hh_mm_ss hms(start - day);
        char date[16], time[16];
        std::snprintf(date, sizeof date, "%04d%02u%02u", static_cast<int>(ymd.year()),
                      static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
        std::snprintf(time, sizeof time, "%02d%02d%02d", static_cast<int>(hms.hours().count()),
                      static_cast<int>(hms.minutes().count()),
                      static_cast<int>(hms.seconds().count()));
        EXPECT_EQ(record["qso_date"], date);
        EXPECT_EQ(record["time_on"], time);
    };
    expect_log(a, "JH2BBB", a.window->session.report_sent, a.window->session.report_rcvd);
    expect_log(b, "JA1AAA", b.window->session.report_sent, b.window->session.report_rcvd);
    EXPECT_EQ(b.window->session.report_sent, qso::QsoSession::_snr_text(b_measured));
    EXPECT_EQ(a.window->session.report_sent, b.window->session.report_rcvd);
    EXPECT_EQ(b.window->session.report_sent, a.window->session.report_rcvd);

    // Keyed exactly once per transmission (A: CQ, report, final; B: report, QSL), unkeyed now.
    EXPECT_EQ(a.keyings(), std::make_pair(3, 3));
    EXPECT_EQ(b.keyings(), std::make_pair(2, 2));
    EXPECT_FALSE(a.sim.transmitting());
    EXPECT_FALSE(b.sim.transmitting());

    // Every number on the air, in the lists, journals and logs is written with a point.
    for (Station* station : {&a, &b}) {
        const std::string log = read_file(station->folder / "log" / "morivane.adi");
        EXPECT_NE(log.find("<FREQ:5>7.041<BAND:3>40m"), std::string::npos) << log;
        const std::string journal = read_file(station->folder / "log" / "morivane-rx.txt");
        EXPECT_EQ(journal.find(','), std::string::npos) << journal;
        const QString list =
            testsupport::part<ui::DecodeView>(station->window, "decode")->toPlainText();
        EXPECT_TRUE(list.contains(QRegularExpression(QStringLiteral("S/N [+-]\\d\\d\\.\\d dB"))))
            << list.toStdString();
        EXPECT_FALSE(list.contains(QRegularExpression(QStringLiteral("S/N [+-]\\d\\d,\\d dB"))));
        EXPECT_FALSE(
            testsupport::part<QLabel>(station->window, "snr")->text().contains(QLatin1Char(',')));
    }

    if (listener) {
        a.window->close();
        ASSERT_TRUE(wait_until([&] { return !listener->of_type(6).empty(); }, 5000));
        expect_listener_heard_the_contact(*listener, a);
    }
}

TEST_F(TwoStations, CompleteAContactAndLogIt) {
    testsupport::UdpListener listener;
    ASSERT_TRUE(listener.bound);
    complete_a_contact_and_log_it(base, &listener);
}

// The same under a comma-decimal locale, where printf writes "7,041".
TEST_F(TwoStations, CompleteAContactAndLogItUnderACommaDecimalLocale) {
    const testsupport::CommaDecimalLocale locale;
    if (!locale.skip_reason.empty()) GTEST_SKIP() << locale.skip_reason;
    complete_a_contact_and_log_it(base);
}

// B's reply goes on the air just before A's next call is due: A listens it out instead of calling
// over it (a reply is only decoded while A listens), and its AutoCQ stops on it.
TEST_F(TwoStations, AutoCqWaitsOutAReplyThatBeganJustBeforeItsCall) {
    Station a("JA1AAA", icom_7300(), ICOM_SETTINGS, base);
    Station b("JH2BBB", ft_991(), YAESU_SETTINGS, base);
    a.open();
    b.open();
    connect_radio(a);
    connect_radio(b);
    QStringList a_status;
    QObject::connect(a.window->statusBar(), &QStatusBar::messageChanged, a.window.get(),
                     [&](const QString& text) { a_status << text; });
    testsupport::part<QSpinBox>(a.window, "autocq_interval")->setValue(5);
    testsupport::part<QPushButton>(a.window, "autoCQ")->click();
    const std::string cq = "CQ CQ DE JA1AAA JA1AAA K";
    ASSERT_TRUE(wait_until([&] { return b.listed(cq); }, 30000)) << "B never heard A's CQ";
    b.double_click(cq);
    // B's operator presses Send when A's next call is a moment away: far enough ahead that B's
    // burst (after its PTT command, pre-roll, the cable and A's capture) is on the air at A when
    // the call falls due, even on a loaded machine, and well inside the burst's 7 s.
    ASSERT_TRUE(wait_until(
        [&] {
            return testsupport::part<QTimer>(a.window, "autocq_timer")->isActive() &&
                   testsupport::part<QTimer>(a.window, "autocq_timer")->remainingTime() <= 2500;
        },
        10000));
    b.send_step(testsupport::part<ui::QsoTextButton>(b.window, "report_btn"));
    ASSERT_TRUE(wait_until([&] { return a.window->session.his_call == "JH2BBB"; }, 40000))
        << "A never took B's reply; A keyed " << a.keyings().first
        << " times; A's status: " << a_status.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(a.keyings(), std::make_pair(1, 1)) << "A called over B's reply";
    EXPECT_FALSE(testsupport::part<QPushButton>(a.window, "autoCQ")->isChecked());
    EXPECT_TRUE(a_status.contains(
        QStringLiteral("AutoCQ: a station is transmitting. The next CQ waits until it ends.")))
        << a_status.join(QStringLiteral(" | ")).toStdString();
    ASSERT_TRUE(wait_until([&] { return b.idle(); }, 20000));
    EXPECT_EQ(b.keyings(), std::make_pair(1, 1));
}

TEST_F(TwoStations, AutoCqWithNobodyAnsweringSendsItsCountAndStops) {
    Station a("JA1AAA", icom_7300(), ICOM_SETTINGS, base);
    a.open();
    connect_radio(a);
    testsupport::part<QSpinBox>(a.window, "autocq_interval")->setValue(5);
    testsupport::part<QSpinBox>(a.window, "autocq_count")->setValue(2);
    testsupport::part<QPushButton>(a.window, "autoCQ")->click();
    ASSERT_TRUE(testsupport::part<QPushButton>(a.window, "autoCQ")->isChecked());
    EXPECT_TRUE(wait_until(
        [&] { return !testsupport::part<QPushButton>(a.window, "autoCQ")->isChecked(); }, 60000));
    EXPECT_TRUE(a.idle());
    EXPECT_FALSE(testsupport::part<QTimer>(a.window, "autocq_timer")->isActive());
    EXPECT_EQ(a.keyings(), std::make_pair(2, 2));
    EXPECT_EQ(a.window->_autocq_sent, 2);
    testsupport::pump(6000);  // no third call after the interval
    EXPECT_EQ(a.keyings(), std::make_pair(2, 2));
}

TEST_F(TwoStations, ARadioSwitchedOffKeepsItsLastFrequencyForTheLog) {
    Station a("JA1AAA", icom_7300(), ICOM_SETTINGS, base);
    a.open();
    connect_radio(a);
    EXPECT_EQ(testsupport::part<QLabel>(a.window, "frequency_label")->text(),
              QStringLiteral("7.041000 MHz"));
    a.sim.with_radio(
        [](rigsim::SimRadio& r) { static_cast<rigsim::IcomRadio&>(r).options.silent = true; });
    for (int poll = 0; poll < 3; ++poll) {
        a.window->radio_session->_poll_radio();
        ASSERT_TRUE(wait_until([&] { return !a.window->radio_session->busy(); }, 10000));
    }
    EXPECT_TRUE(a.window->radio_session->radio());  // still connected, shown as not answering
    EXPECT_EQ(testsupport::part<QLabel>(a.window, "connection_label")->text(),
              QStringLiteral("Not answering"));
    EXPECT_EQ(testsupport::part<QLabel>(a.window, "frequency_label")->text(),
              QStringLiteral("7.041000 MHz"));

    qso::DecodeRow row;
    row.when = shell::ensure_utc();
    row.af_hz = 1500;
    row.snr_db = -4.0;
    row.call = "JH2BBB";
    row.text = "R JA1AAA DE JH2BBB UR -04 BK";
    a.window->session.select_decode(row);
    testsupport::part<QAction>(a.window, "a_qso_log")->trigger();
    ASSERT_TRUE(a.window->qso_log_window && a.window->qso_log_window->isVisible());
    EXPECT_TRUE(a.window->qso_log_window->details->toPlainText().contains(
        QStringLiteral("FREQ      7.041000 MHz")));
    a.window->qso_log_window->record_btn->click();
    const std::string log = testsupport::read_file(a.folder / "log" / "morivane.adi");
    EXPECT_NE(log.find("<FREQ:5>7.041<"), std::string::npos) << log;
    EXPECT_NE(log.find("<BAND:3>40m"), std::string::npos) << log;
}

// Auto-sequence on both sides: A is left alone once AutoCQ is started; B answers A's CQ by hand
// (a double-click and Send on the report) and lets the program do the rest. Each side sends its
// next step itself, and both are offered the contact for the log.
TEST_F(TwoStations, AutoSequenceWorksTheContactAfterBsOneClick) {
    const Json automatic = {
        {"autocq", {{"interval_sec", 20}, {"repeat_count", 10}, {"auto_sequence", true}}}};
    Station a("JA1AAA", icom_7300(), ICOM_SETTINGS, base, automatic);
    Station b("JH2BBB", ft_991(), YAESU_SETTINGS, base, automatic);
    a.open();
    b.open();
    connect_radio(a);
    connect_radio(b);
    EXPECT_TRUE(testsupport::part<QCheckBox>(a.window, "auto_sequence")->isChecked());
    const auto started = std::chrono::steady_clock::now();
    testsupport::part<QPushButton>(a.window, "autoCQ")->click();
    const std::string cq = "CQ CQ DE JA1AAA JA1AAA K";
    ASSERT_TRUE(wait_until([&] { return b.listed(cq); }, 30000)) << "B never heard A's CQ";
    b.double_click(cq);
    b.send_step(testsupport::part<ui::QsoTextButton>(b.window, "report_btn"));

    // Nobody touches anything now: A's report, B's QSL and A's final go out by themselves.
    const auto offered = [](Station& station) {
        return station.window->qso_log_window && station.window->qso_log_window->isVisible();
    };
    ASSERT_TRUE(
        wait_until([&] { return offered(a) && offered(b) && a.idle() && b.idle(); }, 150000))
        << "A: " << a.window->statusBar()->currentMessage().toStdString()
        << "; B: " << b.window->statusBar()->currentMessage().toStdString();
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("with auto-sequence the contact took %.1f s from the first CQ to both offers\n",
                took);
    EXPECT_EQ(a.keyings(), std::make_pair(3, 3));  // CQ, report, final
    EXPECT_EQ(b.keyings(), std::make_pair(2, 2));  // report, QSL
    EXPECT_TRUE(a.listed("RRR JH2BBB DE JA1AAA TU QSO 73"));
    EXPECT_TRUE(b.listed("RRR JH2BBB DE JA1AAA TU QSO 73"));
    EXPECT_FALSE(a.window->sequencing());
    EXPECT_FALSE(b.window->sequencing());
    testsupport::pump(3000);  // and nothing more goes out
    EXPECT_EQ(a.keyings(), std::make_pair(3, 3));
    EXPECT_EQ(b.keyings(), std::make_pair(2, 2));

    for (Station* station : {&a, &b}) {
        station->window->qso_log_window->record_btn->click();
        EXPECT_TRUE(station->window->session.logged) << station->call;
        const auto read =
            testsupport::read_with_adif_parser(station->folder / "log" / "morivane.adi");
        if (!read.skip_reason.empty()) GTEST_SKIP() << read.skip_reason;
        ASSERT_EQ(read.parsed["records"].size(), 1u) << station->call;
        EXPECT_EQ(read.parsed["records"][0]["call"], station == &a ? "JH2BBB" : "JA1AAA");
        EXPECT_EQ(read.parsed["records"][0]["rst_sent"], station->window->session.report_sent);
        EXPECT_EQ(read.parsed["records"][0]["rst_rcvd"], station->window->session.report_rcvd);
    }
}

// A's answer goes unanswered (B's operator has walked away, and B's auto-sequence is off): A sends
// its report again three times, then gives the contact up, says so, and calls CQ again. Stop during
// one of those reports ends it all at once.
TEST_F(TwoStations, AnUnansweredStepIsRepeatedThenGivenUpAndStopEndsTheSequence) {
    const Json a_settings = {
        {"autocq", {{"interval_sec", 5}, {"repeat_count", 10}, {"auto_sequence", true}}}};
    for (const bool stop_in_between : {false, true}) {
        SCOPED_TRACE(stop_in_between ? "Stop during the second report" : "left alone");
        const fs::path place = base / (stop_in_between ? "stop" : "alone");
        Station a("JA1AAA", icom_7300(), ICOM_SETTINGS, place, a_settings);
        Station b("JH2BBB", ft_991(), YAESU_SETTINGS, place);
        a.open();
        b.open();
        connect_radio(a);
        connect_radio(b);
        QStringList a_status;
        QObject::connect(a.window->statusBar(), &QStatusBar::messageChanged, a.window.get(),
                         [&](const QString& text) { a_status << text; });
        testsupport::part<QPushButton>(a.window, "autoCQ")->click();
        const std::string cq = "CQ CQ DE JA1AAA JA1AAA K";
        ASSERT_TRUE(wait_until([&] { return b.listed(cq); }, 30000)) << "B never heard A's CQ";
        b.double_click(cq);
        b.send_step(testsupport::part<ui::QsoTextButton>(b.window, "report_btn"));
        ASSERT_TRUE(wait_until([&] { return a.window->session.his_call == "JH2BBB"; }, 40000));
        ASSERT_TRUE(wait_until([&] { return b.idle(); }, 20000));

        if (stop_in_between) {
            // The second report (the first repeat) is on the air: Stop.
            ASSERT_TRUE(wait_until([&] { return a.keyings().first == 3 && !a.idle(); }, 60000));
            testsupport::part<QPushButton>(a.window, "sequence_stop")->click();
            ASSERT_TRUE(wait_until([&] { return a.idle(); }, 20000));
            EXPECT_FALSE(a.window->sequencing());
            EXPECT_FALSE(testsupport::part<QPushButton>(a.window, "autoCQ")->isChecked());
            testsupport::pump(15000);  // longer than the wait for an answer
            EXPECT_EQ(a.keyings(), std::make_pair(3, 3));
            continue;
        }
        // CQ, then the report and its three repeats, then the CQ of the resumed AutoCQ.
        ASSERT_TRUE(wait_until([&] { return a.keyings().first == 6; }, 150000))
            << "A keyed " << a.keyings().first << " times; "
            << a_status.join(QStringLiteral(" | ")).toStdString();
        EXPECT_TRUE(a_status.contains(QStringLiteral(
            "No answer from JH2BBB: the contact was given up, and AutoCQ calls again.")))
            << a_status.join(QStringLiteral(" | ")).toStdString();
        EXPECT_TRUE(testsupport::part<QPushButton>(a.window, "autoCQ")->isChecked());
        EXPECT_TRUE(a.window->session.his_call.empty());
        const auto reports = std::ranges::count_if(a.window->_rows, [](const auto& row) {
            return row.own && row.text.starts_with("R JH2BBB DE JA1AAA UR");
        });
        EXPECT_EQ(reports, 4);
        testsupport::part<QPushButton>(a.window, "sequence_stop")->click();
        ASSERT_TRUE(wait_until([&] { return a.idle(); }, 20000));
    }
}

}  // namespace
