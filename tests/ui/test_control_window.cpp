// The control window: the frequency entry's exact decimal reading, the band buttons each model
// may use, the jog dial's drag and wheel arithmetic, and the window against the real main window
// with a simulated IC-7300 (or IC-905) on a pseudo-terminal, driven through its buttons.
#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>
#include <QtMath>
#include <cmath>
#include <mutex>
#include <set>

#include "rig/yaesu.h"
#include "tests/rig/sim_support.h"
#include "tests/support/qt_app.h"
#include "tests/support/window_fixture.h"
#include "ui/control_window.h"
#include "ui/translations.h"

namespace {

using testsupport::pump;
using testsupport::wait_until;
using Json = shell::ConfigTree;

// ---------------------------------------------------------------------------------------------
// Frequency entry

TEST(MhzEntry, ReadsExactDecimalsAndRefusesTheRest) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> hz;
    };
    const Case cases[] = {
        {"14.08", 14'080'000},
        {"7.04", 7'040'000},
        {"  7.041  ", 7'041'000},
        {"+14.074", 14'074'000},
        {"14.", 14'000'000},
        {".5", 500'000},
        {"1.4074e1", 14'074'000},
        {"14074E-3", 14'074'000},
        {"0.01435e3", 14'350'000},
        {"0014.0800000000000000000000", 14'080'000},  // trailing zeros are no fraction of a Hz
        {"0.1", 100'000},                             // lowest accepted
        {"15000", 15'000'000'000},                    // highest accepted
        {"1.5e4", 15'000'000'000},
        {"15000.000001", std::nullopt},  // 1 Hz above the top
        {"0.099999", std::nullopt},      // 1 Hz below the bottom
        {"0.05", std::nullopt},
        {"14.0800001", std::nullopt},  // a tenth of a hertz
        {"7.0400005", std::nullopt},   // half a hertz: never rounded into range
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {".", std::nullopt},
        {"-14.08", std::nullopt},
        {"0", std::nullopt},
        {"-0", std::nullopt},
        {"1e400", std::nullopt},
        {"1e-400", std::nullopt},
        {"0e999999999999999999999999", std::nullopt},
        {"1e99999999999999999999999999", std::nullopt},
        {"14e-99999999999999999999999999", std::nullopt},
        {"99999999999999999999999999", std::nullopt},  // would overflow 64 bits
        // An exponent whose digits would wrap a 64-bit count round to exactly 0.
        {"7.041e92233720368547758080", std::nullopt},
        {"14.074e+92233720368547758081", std::nullopt},
        {"0.000000000000000000000000014e24", std::nullopt},
        {"14,08", std::nullopt},
        {"14.08.1", std::nullopt},
        {"14.08MHz", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {"e5", std::nullopt},
        {"++14", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"0x10", std::nullopt},
        {"1 4", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ui::parse_mhz_entry(c.text), c.hz) << '"' << c.text << '"';
}

TEST(MhzEntry, FormatsHertzAsMegahertzExactly) {
    EXPECT_EQ(ui::format_mhz(14'074'000), QStringLiteral("14.074000 MHz"));
    EXPECT_EQ(ui::format_mhz(1'296'100'001), QStringLiteral("1296.100001 MHz"));
    EXPECT_EQ(ui::format_mhz(15'000'000'000), QStringLiteral("15000.000000 MHz"));
    EXPECT_EQ(ui::format_mhz(100'000), QStringLiteral("0.100000 MHz"));
}

// ---------------------------------------------------------------------------------------------
// Band buttons per model

std::set<std::size_t> allowed_positions(std::string_view model) {
    std::set<std::size_t> allowed;
    for (std::size_t position = 0; position < ui::BANDS.size() + 2; ++position)
        if (ui::band_allowed(model, position)) allowed.insert(position);
    return allowed;
}

TEST(BandButtons, EachModelRecallsOnlyItsBands) {
    const std::set<std::size_t> vhf = {10, 11, 12};
    const std::set<std::size_t> to_430 = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    const std::set<std::size_t> hf = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const std::pair<const char*, std::set<std::size_t>> cases[] = {
        {"IC-9700", vhf},
        {"IC-905", vhf},
        {"IC-705", to_430},
        {"IC-7100", to_430},
        {"FT-991 / FT-991A", to_430},
        {"FTX-1", to_430},
        {"IC-7300", hf},
        {"IC-7300MK2", hf},
        {"IC-7610", hf},
        {"", hf},
        {"ic-905", hf},
        {"FT-991", hf},
    };
    for (const auto& [model, expected] : cases)
        EXPECT_EQ(allowed_positions(model), expected) << model;
    EXPECT_EQ(ui::BANDS[10].hz, 144'100'000);
    EXPECT_STREQ(ui::BANDS[12].label, "1.2G");
}

TEST(BandButtons, EveryBandRecallsAFrequencyInsideTheBandNotAnEdge) {
    // The amateur allocations the buttons stand for (Hz). A recall at an edge, as 21 MHz once
    // had, puts half the passband outside the band; a whole SSB passband (3 kHz) must fit.
    struct Allocation {
        const char* label;
        std::int64_t low_hz;
        std::int64_t high_hz;
    };
    const Allocation bands[] = {
        {"1.8", 1'800'000, 2'000'000},
        {"3.5", 3'500'000, 3'800'000},
        {"7", 7'000'000, 7'200'000},
        {"10", 10'100'000, 10'150'000},
        {"14", 14'000'000, 14'350'000},
        {"18", 18'068'000, 18'168'000},
        {"21", 21'000'000, 21'450'000},
        {"24", 24'890'000, 24'990'000},
        {"28", 28'000'000, 29'700'000},
        {"50", 50'000'000, 54'000'000},
        {"144", 144'000'000, 148'000'000},
        {"430", 430'000'000, 440'000'000},
        {"1.2G", 1'240'000'000, 1'300'000'000},
    };
    ASSERT_EQ(std::size(bands), ui::BANDS.size());
    constexpr std::int64_t passband_hz = 3'000;
    for (std::size_t i = 0; i < ui::BANDS.size(); ++i) {
        const auto& band = bands[i];
        EXPECT_STREQ(ui::BANDS[i].label, band.label);
        EXPECT_GE(ui::BANDS[i].hz, band.low_hz + passband_hz) << band.label;
        EXPECT_LE(ui::BANDS[i].hz + passband_hz, band.high_hz) << band.label;
    }
}

// ---------------------------------------------------------------------------------------------
// Jog dial

// The point at `degrees` around the dial's centre (0 up, clockwise), 40 px out.
QPointF at_angle(const ui::JogDial& dial, double degrees) {
    const double radians = qDegreesToRadians(degrees);
    return {dial.width() / 2.0 + 40.0 * std::sin(radians),
            dial.height() / 2.0 - 40.0 * std::cos(radians)};
}

void mouse(ui::JogDial& dial, QEvent::Type type, QPointF point,
           Qt::MouseButton button = Qt::LeftButton) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : button;
    QMouseEvent event(type, point, dial.mapToGlobal(point), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(&dial, &event);
}

// What a drag delivers: one press, then moves through the angles.
struct Drag {
    const char* name;
    double press;
    std::vector<double> moves;
    std::vector<int> delivered;  // the steps signals, in order
    double remainder;
    int rotation;
};

TEST(JogDial, DragCountsEveryFifteenDegrees) {
    const Drag drags[] = {
        {"quarter turn clockwise", 0, {90}, {6}, 0, 90},
        {"a quarter turn and more in two moves", 0, {50, 95}, {3, 3}, 5, 90},
        {"quarter turn anticlockwise", 0, {-90}, {-6}, 0, 270},
        {"20 degrees keeps 5", 0, {20}, {1}, 5, 15},
        {"then back 10 gives nothing", 0, {20, 10}, {1}, -5, 15},
        {"back 25 after 20 gives one down", 0, {20, -5}, {1, -1}, -5, 0},
        {"14 degrees is no step yet", 30, {44}, {}, 14, 0},
        {"across the bottom clockwise", 170, {-170}, {1}, 5, 15},
        {"across the bottom anticlockwise", -170, {170}, {-1}, -5, 345},
        {"a full turn in small moves", 0, {50, 100, 170, -110, -50, 5}, {3, 3, 5, 5, 4, 4}, 5, 0},
    };
    for (const Drag& d : drags) {
        ui::JogDial dial;
        std::vector<int> delivered;
        QObject::connect(&dial, &ui::JogDial::steps, [&](int n) { delivered.push_back(n); });
        mouse(dial, QEvent::MouseButtonPress, at_angle(dial, d.press));
        for (const double angle : d.moves) mouse(dial, QEvent::MouseMove, at_angle(dial, angle));
        EXPECT_EQ(delivered, d.delivered) << d.name;
        EXPECT_NEAR(dial.remainder, d.remainder, 1e-6) << d.name;
        EXPECT_EQ(dial.rotation, d.rotation) << d.name;
    }
}

TEST(JogDial, OnlyALeftButtonDragCounts) {
    ui::JogDial dial;
    std::vector<int> delivered;
    QObject::connect(&dial, &ui::JogDial::steps, [&](int n) { delivered.push_back(n); });
    // A move with no drag under way, then one after the release.
    mouse(dial, QEvent::MouseMove, at_angle(dial, 90));
    mouse(dial, QEvent::MouseButtonPress, at_angle(dial, 0));
    mouse(dial, QEvent::MouseButtonRelease, at_angle(dial, 0));
    mouse(dial, QEvent::MouseMove, at_angle(dial, 90));
    EXPECT_FALSE(dial.last.has_value());
    // The right button starts no drag.
    mouse(dial, QEvent::MouseButtonPress, at_angle(dial, 0), Qt::RightButton);
    mouse(dial, QEvent::MouseMove, at_angle(dial, 90), Qt::RightButton);
    EXPECT_TRUE(delivered.empty());
    // A new press starts afresh: what the last drag left over is forgotten.
    mouse(dial, QEvent::MouseButtonPress, at_angle(dial, 0));
    mouse(dial, QEvent::MouseMove, at_angle(dial, 10));
    mouse(dial, QEvent::MouseButtonRelease, at_angle(dial, 10));
    mouse(dial, QEvent::MouseButtonPress, at_angle(dial, 10));
    mouse(dial, QEvent::MouseMove, at_angle(dial, 20));
    EXPECT_TRUE(delivered.empty());
    EXPECT_NEAR(dial.remainder, 10, 1e-6);
}

void wheel(QWidget& target, int dy) {
    QWheelEvent event(QPointF(55, 55), QPointF(55, 55), QPoint(), QPoint(0, dy), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&target, &event);
}

TEST(JogDial, WheelStepsOncePerEventAndTowardsTheUserIsDown) {
    ui::JogDial dial;
    std::vector<int> delivered;
    QObject::connect(&dial, &ui::JogDial::steps, [&](int n) { delivered.push_back(n); });
    wheel(dial, 120);   // away from the user: up, as a radio's knob turned clockwise
    wheel(dial, -120);  // towards: down
    wheel(dial, 360);   // a fast notch is still one step
    wheel(dial, -120);
    wheel(dial, -120);
    EXPECT_EQ(delivered, (std::vector<int>{1, -1, 1, -1, -1}));
    EXPECT_EQ(dial.rotation, 345);

    // A disabled dial neither turns nor asks for steps, by wheel or by drag.
    dial.setEnabled(false);
    wheel(dial, 120);
    mouse(dial, QEvent::MouseButtonPress, at_angle(dial, 0));
    mouse(dial, QEvent::MouseMove, at_angle(dial, 90));
    EXPECT_EQ(delivered.size(), 5u);
    EXPECT_EQ(dial.rotation, 345);
}

// ---------------------------------------------------------------------------------------------
// The window with a simulated radio

class ControlWindowTest : public testsupport::WindowFixture {
protected:
    // Opens the main window on `sim` (an Icom radio at `address` of model `model`).
    void open_on(rigtest::IcomSim& sim, const char* model = "IC-7300", const char* address = "94") {
        open({{"language", "en"},
              {"rig",
               {{"model", model},
                {"civ_address", address},
                {"com_port", sim.sim.path()},
                {"civ_baud", "19200"},
                {"ptt", "CI-V"}}}});
    }
    void connect_radio() {
        testsupport::part<QPushButton>(window, "connect_btn")->click();
        ASSERT_TRUE(wait_until([&] { return !window->radio_session->busy(); }, 15000));
        ASSERT_TRUE(window->radio_session->radio()) << status().toStdString();
    }
    // Opens the control window with the main window's button; it reads the radio at once.
    ui::ControlWindow* open_control() {
        testsupport::part<QPushButton>(window, "control_btn")->click();
        EXPECT_TRUE(window->control_window && window->control_window->isVisible());
        EXPECT_TRUE(wait_until([&] { return !window->radio_session->busy(); }, 10000));
        return window->control_window;
    }
    void idle() {
        ASSERT_TRUE(wait_until([&] { return !window->radio_session->busy(); }, 10000));
    }

    // Every control the operator can use, with its name.
    static std::vector<std::pair<std::string, QWidget*>> controls(ui::ControlWindow* w) {
        std::vector<std::pair<std::string, QWidget*>> all = {
            {"entry", w->entry},   {"set_btn", w->set_btn}, {"minus", w->minus},
            {"plus", w->plus},     {"dial", w->dial},       {"step", w->step},
            {"filter", w->filter}, {"narrow", w->narrow},   {"ptt_btn", w->ptt_btn}};
        for (std::size_t i = 0; i < w->band_buttons.size(); ++i)
            all.emplace_back(std::string("band ") + ui::BANDS[i].label, w->band_buttons[i]);
        for (const auto& [name, button] : w->feature_buttons) all.emplace_back(name, button);
        return all;
    }
    static std::vector<std::string> enabled(ui::ControlWindow* w) {
        std::vector<std::string> names;
        for (const auto& [name, widget] : controls(w))
            if (widget->isEnabled()) names.push_back(name);
        return names;
    }
    static std::vector<std::string> band_labels_enabled(ui::ControlWindow* w) {
        std::vector<std::string> labels;
        for (std::size_t i = 0; i < w->band_buttons.size(); ++i)
            if (w->band_buttons[i]->isEnabled()) labels.push_back(ui::BANDS[i].label);
        return labels;
    }
};

TEST_F(ControlWindowTest, DisconnectedEverythingIsDisabled) {
    rigtest::IcomSim sim;
    open_on(sim);
    ui::ControlWindow* control = open_control();
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->windowTitle(), QStringLiteral("MORIVANE Control"));
    EXPECT_EQ(control->readout->text(), QStringLiteral("Frequency ---"));
    EXPECT_EQ(control->note->text(), QStringLiteral("Connect a radio to tune its frequency."));
    EXPECT_EQ(enabled(control), std::vector<std::string>{});
    for (const auto& [name, button] : control->feature_buttons) {
        EXPECT_EQ(button->text(), QString::fromStdString(name) + QStringLiteral(" —"));
        EXPECT_FALSE(button->isChecked());
    }
    EXPECT_EQ(control->narrow->text(), QStringLiteral("NARROW —"));
    EXPECT_EQ(control->filter->count(), 0);
    EXPECT_EQ(control->step->currentText(), QStringLiteral("10 Hz"));
    // Plus and minus know no frequency to move from.
    control->nudge(+1);
    EXPECT_FALSE(window->radio_session->busy());
    EXPECT_TRUE(sim.commands().empty());

    // A second click shows the same window again.
    control->close();
    EXPECT_FALSE(control->isVisible());
    testsupport::part<QPushButton>(window, "control_btn")->click();
    EXPECT_EQ(window->control_window, control);
    EXPECT_TRUE(control->isVisible());
}

TEST_F(ControlWindowTest, TheRadiosDefaultWidthIsNamedInTheWindowsLanguage) {
    rigtest::IcomSim sim;
    open_on(sim);
    connect_radio();
    ui::ControlWindow* control = open_control();
    ASSERT_NE(control, nullptr);
    // A Yaesu width table as a reading brings it: its first choice is the radio's default.
    rig::FilterState widths;
    widths.kind = "YAESU";
    widths.mode = {'C'};
    widths.value = 0;
    widths.narrow = false;
    widths.options = rig::yaesu_width_options("FTX-1", 'C', false);
    for (const auto& [lang, shown] : {std::pair{"en", "Default"}, std::pair{"ja", "初期値"}}) {
        window->set_language(lang);
        control->set_language(lang);
        window->radio_session->_radio_completed(QStringLiteral("filter"),
                                                ui::radio_result::FilterSet{widths});
        ASSERT_EQ(control->filter->count(), static_cast<int>(widths.options.size())) << lang;
        EXPECT_EQ(control->filter->itemText(0), QString::fromUtf8(shown)) << lang;
        EXPECT_EQ(control->filter->itemText(1), QStringLiteral("50 Hz")) << lang;
    }
}

TEST_F(ControlWindowTest, ConnectedShowsTheRadioAndTunesIt) {
    rigtest::IcomSim sim;
    sim.change([](rigsim::IcomRadio& r) {
        r.state.filter = 2;
        r.state.features[0x40] = true;  // NR on
    });
    open_on(sim);
    connect_radio();
    ui::ControlWindow* control = open_control();
    ASSERT_NE(control, nullptr);

    // Opening read the features and the filter at once; the filter reading gives the mode.
    EXPECT_EQ(control->readout->text(), QStringLiteral("14.074000 MHz  USB-D"));
    EXPECT_EQ(control->note->text(),
              QStringLiteral("TBSK RX decoding runs when Audio IN is selected."));
    EXPECT_EQ(control->feature_buttons["NB"]->text(), QStringLiteral("NB OFF"));
    EXPECT_EQ(control->feature_buttons["NR"]->text(), QStringLiteral("NR ON"));
    EXPECT_TRUE(control->feature_buttons["NR"]->isChecked());
    EXPECT_FALSE(control->feature_buttons["NB"]->isChecked());
    ASSERT_EQ(control->filter->count(), 3);
    EXPECT_EQ(control->filter->itemText(0), QStringLiteral("FIL1"));
    EXPECT_EQ(control->filter->currentText(), QStringLiteral("FIL2"));
    EXPECT_EQ(control->narrow->text(), QStringLiteral("NARROW —"));  // Icom: no NARROW
    // Showing the radio's filter asks the radio for nothing, also when the operator has
    // changed it on the radio itself and the next poll brings the news.
    sim.change([](rigsim::IcomRadio& r) { r.state.filter = 3; });
    window->radio_session->_poll_radio();
    idle();
    EXPECT_EQ(control->filter->currentText(), QStringLiteral("FIL3"));
    EXPECT_EQ(sim.state().filter, 3);
    for (const auto& command : sim.commands())
        EXPECT_FALSE(command.size() > 7 && command[4] == 0x26) << "a filter was set";
    const std::vector<std::string> idle_enabled = {
        "entry",    "set_btn",  "minus",  "plus",    "dial",    "step",    "filter",  "ptt_btn",
        "band 1.8", "band 3.5", "band 7", "band 10", "band 14", "band 18", "band 21", "band 24",
        "band 28",  "band 50",  "AN",     "MN",      "NB",      "NR"};
    EXPECT_EQ(enabled(control), idle_enabled);

    // A band button: everything but the entry (which must never lose the operator's typing)
    // waits while the radio is tuned, then follows the radio.
    control->band_buttons[2]->click();  // "7"
    EXPECT_TRUE(window->radio_session->busy());
    EXPECT_EQ(enabled(control), std::vector<std::string>{"entry"});
    idle();
    EXPECT_EQ(sim.state().frequency_hz, 7'040'000);
    EXPECT_EQ(control->readout->text(), QStringLiteral("7.040000 MHz  USB-D"));
    EXPECT_EQ(testsupport::part<QLabel>(window, "frequency_label")->text(),
              QStringLiteral("7.040000 MHz"));
    EXPECT_EQ(enabled(control), idle_enabled);

    // The entry: Enter and the Set button.
    control->entry->setText(QStringLiteral("14.08"));
    emit control->entry->returnPressed();
    idle();
    EXPECT_EQ(sim.state().frequency_hz, 14'080'000);
    control->entry->setText(QStringLiteral("7.041"));
    control->set_btn->click();
    idle();
    EXPECT_EQ(sim.state().frequency_hz, 7'041'000);
    EXPECT_EQ(control->readout->text(), QStringLiteral("7.041000 MHz  USB-D"));
    for (const char* refused : {"abc", "14.0800001", "15000.000001"}) {
        control->entry->setText(QString::fromLatin1(refused));
        control->set_btn->click();
        EXPECT_FALSE(window->radio_session->busy()) << refused;
        EXPECT_EQ(control->note->text(),
                  QStringLiteral("MHzを数値で入力してください / Enter a valid MHz value"))
            << refused;
    }
    EXPECT_EQ(sim.state().frequency_hz, 7'041'000);

    // Plus, minus and the dial move by the chosen step from the radio's frequency.
    control->step->setCurrentIndex(3);  // 1 kHz
    control->plus->click();
    idle();
    EXPECT_EQ(sim.state().frequency_hz, 7'042'000);
    control->step->setCurrentIndex(0);  // 1 Hz
    control->minus->click();
    idle();
    EXPECT_EQ(sim.state().frequency_hz, 7'041'999);
    EXPECT_EQ(control->readout->text(), QStringLiteral("7.041999 MHz  USB-D"));
    control->step->setCurrentIndex(3);
    mouse(*control->dial, QEvent::MouseButtonPress, at_angle(*control->dial, 0));
    mouse(*control->dial, QEvent::MouseMove, at_angle(*control->dial, 90));  // six steps at once
    mouse(*control->dial, QEvent::MouseButtonRelease, at_angle(*control->dial, 90));
    idle();
    EXPECT_EQ(sim.state().frequency_hz, 7'047'999);
    wheel(*control->dial, -120);  // towards the user: one step down
    idle();
    EXPECT_EQ(sim.state().frequency_hz, 7'046'999);
    wheel(*control->dial, 120);  // away: one step up
    idle();
    EXPECT_EQ(sim.state().frequency_hz, 7'047'999);
    // Steps while the radio is busy are lost, not queued.
    control->plus->click();
    control->nudge(+1);
    idle();
    EXPECT_EQ(sim.state().frequency_hz, 7'048'999);
}

TEST_F(ControlWindowTest, FeaturesFilterAndPttReachTheRadio) {
    rigtest::IcomSim sim;
    // A radio that refuses the auto-notch query.
    sim.change([](rigsim::IcomRadio& r) { r.state.features.erase(0x41); });
    std::mutex mutex;
    std::vector<bool> keyed;
    sim.sim.set_on_command([&](const rigsim::Received&, const rigsim::SimRadio& radio) {
        std::lock_guard lock(mutex);
        if (keyed.empty() ? radio.transmitting() : keyed.back() != radio.transmitting())
            keyed.push_back(radio.transmitting());
    });
    open_on(sim);
    connect_radio();
    ui::ControlWindow* control = open_control();
    ASSERT_NE(control, nullptr);

    QPushButton* an = control->feature_buttons["AN"];
    EXPECT_EQ(an->text(), QStringLiteral("AN —"));
    EXPECT_FALSE(an->isEnabled());
    EXPECT_FALSE(an->isChecked());
    EXPECT_TRUE(control->feature_buttons["MN"]->isEnabled());

    // A feature button toggles the radio's feature and shows what the radio reads back.
    QPushButton* nb = control->feature_buttons["NB"];
    nb->click();
    idle();
    EXPECT_TRUE(sim.state().features.at(0x22));
    EXPECT_EQ(nb->text(), QStringLiteral("NB ON"));
    EXPECT_TRUE(nb->isChecked());
    nb->click();
    idle();
    EXPECT_FALSE(sim.state().features.at(0x22));
    EXPECT_EQ(nb->text(), QStringLiteral("NB OFF"));
    EXPECT_FALSE(nb->isChecked());

    // Choosing a filter in the list sets it on the radio.
    control->filter->setCurrentIndex(2);  // FIL3
    idle();
    EXPECT_EQ(sim.state().filter, 3);
    EXPECT_EQ(control->filter->currentText(), QStringLiteral("FIL3"));
    EXPECT_EQ(window->radio_session->filter()->value, 3);

    // The PTT test keys the radio once and releases it.
    control->ptt_btn->click();
    EXPECT_EQ(enabled(control), std::vector<std::string>{"entry"});
    idle();
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(keyed, (std::vector<bool>{true, false}));
    }
    EXPECT_FALSE(sim.sim.transmitting());
    EXPECT_EQ(status(), QStringLiteral("PTT ON/OFF confirmed"));

    // Disconnected again: everything is disabled and the frequency is gone.
    testsupport::part<QPushButton>(window, "connect_btn")->click();
    idle();
    EXPECT_FALSE(window->radio_session->radio());
    EXPECT_EQ(enabled(control), std::vector<std::string>{});
    EXPECT_EQ(control->readout->text(), QStringLiteral("Frequency ---"));
    EXPECT_EQ(control->note->text(), QStringLiteral("Connect a radio to tune its frequency."));
    EXPECT_EQ(control->filter->count(), 0);
    EXPECT_EQ(nb->text(), QStringLiteral("NB —"));
}

TEST_F(ControlWindowTest, APollNeverTakesTheEntryOrAnOpenListFromTheOperator) {
    rigtest::IcomSim sim;
    open_on(sim);
    connect_radio();
    ui::ControlWindow* control = open_control();
    ASSERT_NE(control, nullptr);
    control->activateWindow();
    control->entry->setFocus();
    ASSERT_TRUE(wait_until([&] { return control->entry->hasFocus(); }, 2000));

    // Typing at 180 ms a key while the radio is polled between the keys (the poll makes the
    // radio busy, which used to disable the entry and move the keyboard focus away).
    for (const QChar key : QStringLiteral("7.040")) {
        window->radio_session->_poll_radio();
        EXPECT_TRUE(window->radio_session->busy());
        QTest::keyClick(control->entry, key.toLatin1());
        pump(180);
    }
    EXPECT_EQ(control->entry->text(), QStringLiteral("7.040"));
    EXPECT_TRUE(control->entry->hasFocus());
    // Enter while a poll is answering: the frequency is tuned once the radio is free.
    window->radio_session->_poll_radio();
    ASSERT_TRUE(window->radio_session->busy());
    QTest::keyClick(control->entry, Qt::Key_Return);
    ASSERT_TRUE(wait_until([&] { return sim.state().frequency_hz == 7'040'000; }, 10000));
    idle();
    EXPECT_EQ(control->readout->text(), QStringLiteral("7.040000 MHz  USB-D"));
    EXPECT_EQ(control->entry->text(), QStringLiteral("7.040"));

    // The FILTER list stays open across the window's own 2.5-s poll and keeps its choice
    // in view; what the radio reports meanwhile shows once the list has closed.
    control->filter->showPopup();
    ASSERT_TRUE(control->filter->view()->isVisible());
    sim.change([](rigsim::IcomRadio& r) { r.state.filter = 3; });
    const QString shown = control->filter->currentText();
    pump(3000);
    EXPECT_TRUE(control->filter->view()->isVisible());
    EXPECT_TRUE(control->filter->popup_open());
    EXPECT_EQ(control->filter->currentText(), shown);
    EXPECT_EQ(window->radio_session->filter()->value, 3);  // the poll did read the radio
    control->filter->hidePopup();
    idle();
    EXPECT_EQ(control->filter->currentText(), QStringLiteral("FIL3"));
    EXPECT_EQ(sim.state().filter, 3);  // closing the list set nothing on the radio
}

TEST_F(ControlWindowTest, BandButtonsFollowTheModel) {
    struct Case {
        const char* model;
        const char* address;
        std::vector<std::string> enabled;
    };
    const Case cases[] = {
        {"IC-7300", "94", {"1.8", "3.5", "7", "10", "14", "18", "21", "24", "28", "50"}},
        {"IC-905", "AC", {"144", "430", "1.2G"}},
    };
    for (const Case& c : cases) {
        rigsim::IcomOptions options;
        options.address = static_cast<std::uint8_t>(std::stoi(c.address, nullptr, 16));
        rigtest::IcomSim sim(options);
        open_on(sim, c.model, c.address);
        connect_radio();
        ui::ControlWindow* control = open_control();
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(band_labels_enabled(control), c.enabled) << c.model;
        control->band_buttons.back()->click();  // 1.2G
        idle();
        EXPECT_EQ(sim.state().frequency_hz, c.enabled.back() == "1.2G" ? 1'296'100'000 : 14'074'000)
            << c.model;
        window.reset();
    }
}

TEST_F(ControlWindowTest, TheReceptionHintShowsOnlyWhileNothingIsReceived) {
    ASSERT_TRUE(cable_ready()) << "the audio cable did not start";
    for (const bool receiving : {false, true}) {
        rigtest::IcomSim sim;
        open({{"language", "en"},
              {"rig",
               {{"model", "IC-7300"},
                {"civ_address", "94"},
                {"com_port", sim.sim.path()},
                {"civ_baud", "19200"},
                {"ptt", "CI-V"},
                {"audio_in", receiving ? CABLE_IN : "UNSET"}}}});
        ASSERT_EQ(window->_rx_active, receiving);
        connect_radio();
        ui::ControlWindow* control = open_control();
        ASSERT_NE(control, nullptr);
        // Decoding that already runs is no reason for a note that it would run.
        EXPECT_EQ(control->note->text(), receiving ? QString() : ui::tr("en", "preview_notice"))
            << receiving;
        window.reset();
    }
}

TEST_F(ControlWindowTest, FollowsTheInterfaceLanguage) {
    rigtest::IcomSim sim;
    open_on(sim);
    ui::ControlWindow* control = open_control();
    ASSERT_NE(control, nullptr);
    window->set_language("ja");
    EXPECT_EQ(control->windowTitle(), QStringLiteral("MORIVANE コントロール"));
    EXPECT_EQ(control->set_btn->text(), QStringLiteral("設定"));
    EXPECT_EQ(control->ptt_btn->text(), QStringLiteral("PTTテスト"));
    EXPECT_EQ(control->step_lab->text(), QStringLiteral("STEP"));
    EXPECT_EQ(control->readout->text(), QStringLiteral("周波数 ---"));
    EXPECT_EQ(control->note->text(), ui::tr("ja", "control_wait"));
    window->set_language("en");
    EXPECT_EQ(control->set_btn->text(), QStringLiteral("Set"));
    EXPECT_EQ(control->readout->text(), QStringLiteral("Frequency ---"));
}

}  // namespace
