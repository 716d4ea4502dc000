// Hamlib as the operator meets it: the Settings window's maker "Hamlib" with its searchable model
// list and the rigctld address, saved and loaded again; the connection test and both PTT tests
// through Hamlib's IC-7300 and FT-991 backends against the simulated radios on pseudo-terminals;
// the main window on a shared rigctld that dies mid-session; and the control window's buttons
// for features a model does not offer. Driven through the widgets, on the offscreen platform.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "rig/hamlib.h"
#include "rig/radio.h"
#include "tests/rig/sim_support.h"
#include "tests/support/qt_app.h"
#include "tests/support/timed_radio.h"
#include "tests/support/window_fixture.h"
#include "ui/control_window.h"
#include "ui/main_window.h"
#include "ui/settings_window.h"

namespace {

using testsupport::pump;
using testsupport::TimedRadio;
using testsupport::wait_until;
using Json = shell::ConfigTree;

constexpr int HAMLIB_IC7300 = 3073;
constexpr int HAMLIB_IC718 = 3013;

class HamlibWindows : public testsupport::WindowFixture {
protected:
    // The Settings window on its rig page, as the operator opens it.
    ui::SettingsWindow* settings() {
        window->show_settings();
        window->settings_window->nav->setCurrentRow(1);
        return window->settings_window;
    }
    void choose(QComboBox* combo, const QString& text) {
        const int index = combo->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        combo->setCurrentIndex(index);
    }
    void search(ui::SettingsWindow* s, const QString& text) {
        testsupport::retype(s->model_search, text);
    }
    void type_port(ui::SettingsWindow* s, const QString& text) {
        testsupport::retype(s->com->lineEdit(), text);
    }
    void connect_radio() {
        testsupport::part<QPushButton>(window, "connect_btn")->click();
        ASSERT_TRUE(wait_until([&] { return !window->radio_session->busy(); }, 20000));
        ASSERT_TRUE(window->radio_session->radio()) << status().toStdString();
    }
    void poll() {
        window->radio_session->_poll_radio();
        ASSERT_TRUE(wait_until([&] { return !window->radio_session->busy(); }, 10000));
    }
    static Json hamlib_rig(int model, const char* baud) {
        return {{"maker", "Hamlib"}, {"hamlib_model", model}, {"model", "Hamlib radio"},
                {"ptt", "CAT"},      {"cat_baud", baud},      {"civ_baud", baud}};
    }
};

// ---------------------------------------------------------------------------------------------
// The rig page

TEST_F(HamlibWindows, MakerHamlibSearchesItsModelsAndSavesTheChoice) {
    open({{"language", "en"}, {"callsign", "JA1ZZZ"}});
    ui::SettingsWindow* s = settings();
    EXPECT_FALSE(s->model_search->isVisible());
    choose(s->maker, QStringLiteral("Hamlib"));
    EXPECT_TRUE(s->model_search->isVisible());
    EXPECT_EQ(s->model->count(), static_cast<int>(rig::hamlib_models().size()));
    EXPECT_FALSE(s->civ->isEnabled());
    EXPECT_FALSE(s->stopbits->isEnabled());

    // Words typed in the search narrow the list; the choice is made from what is left.
    search(s, QStringLiteral("icom 7300"));
    ASSERT_GE(s->model->count(), 1);
    EXPECT_LE(s->model->count(), 3);
    choose(s->model, QStringLiteral("Icom IC-7300"));
    EXPECT_EQ(s->ptt->count(), 3);  // CAT, RTS, DTR
    choose(s->ptt, QStringLiteral("RTS"));
    EXPECT_TRUE(s->baud->isEnabled());
    // Typing on with the same model still listed keeps the PTT method chosen.
    QTest::keyClicks(s->model_search, QStringLiteral(" "));
    EXPECT_EQ(s->model->currentText(), QStringLiteral("Icom IC-7300"));
    EXPECT_EQ(s->ptt->currentText(), QStringLiteral("RTS"));
    search(s, QStringLiteral("no such radio"));
    EXPECT_EQ(s->model->count(), 0);
    EXPECT_FALSE(s->save_values());  // no model chosen: refused with the reason
    EXPECT_EQ(s->test_note->text(), QStringLiteral("Select a Hamlib model."));
    search(s, QStringLiteral("7300"));
    choose(s->model, QStringLiteral("Icom IC-7300"));
    choose(s->ptt, QStringLiteral("DTR"));
    ASSERT_TRUE(s->save_values()) << s->test_note->text().toStdString();
    const Json rig = saved_config()["rig"];
    EXPECT_EQ(rig["maker"], "Hamlib");
    EXPECT_EQ(rig["hamlib_model"], HAMLIB_IC7300);
    EXPECT_EQ(rig["model"], "Icom IC-7300");
    EXPECT_EQ(rig["ptt"], "DTR");

    // Loaded again as stored, with the whole list back.
    s->close();
    s = settings();
    EXPECT_EQ(s->maker->currentText(), QStringLiteral("Hamlib"));
    EXPECT_EQ(s->model->currentData().toInt(), HAMLIB_IC7300);
    EXPECT_EQ(s->ptt->currentText(), QStringLiteral("DTR"));
    EXPECT_TRUE(s->model_search->text().isEmpty());

    // Back to an Icom radio: the Hamlib model goes from the saved settings.
    choose(s->maker, QStringLiteral("ICOM"));
    EXPECT_FALSE(s->model_search->isVisible());
    choose(s->model, QStringLiteral("IC-7300"));
    ASSERT_TRUE(s->save_values()) << s->test_note->text().toStdString();
    EXPECT_TRUE(saved_config()["rig"]["hamlib_model"].is_null());
    EXPECT_EQ(saved_config()["rig"]["maker"], "ICOM");
}

TEST_F(HamlibWindows, NetRigctlTakesAnAddressInBothLanguages) {
    const struct Case {
        const char* lang;
        const char* address_label;
        const char* port_label;
    } cases[] = {{"en", "rigctld (host:port)", "COM port"},
                 {"ja", "rigctld（ホスト:ポート）", "COMポート"}};
    for (const auto& c : cases) {
        open({{"language", c.lang}, {"callsign", "JA1ZZZ"}});
        ui::SettingsWindow* s = settings();
        choose(s->maker, QStringLiteral("Hamlib"));
        search(s, QStringLiteral("net rigctl"));
        ASSERT_EQ(s->model->currentData().toInt(), rig::HAMLIB_NET_RIGCTL) << c.lang;
        EXPECT_EQ(s->com->currentText(), QStringLiteral("localhost:4532")) << c.lang;
        EXPECT_EQ(s->com_label->text(), QString::fromUtf8(c.address_label)) << c.lang;
        EXPECT_EQ(s->ptt->count(), 1) << c.lang;
        EXPECT_EQ(s->ptt->currentText(), QStringLiteral("CAT")) << c.lang;
        EXPECT_FALSE(s->baud->isEnabled()) << c.lang;
        type_port(s, QStringLiteral("shack-pc:4533"));
        ASSERT_TRUE(s->save_values()) << c.lang;
        EXPECT_EQ(saved_config()["rig"]["com_port"], "shack-pc:4533") << c.lang;
        // A serial model again: the address is of no use to it.
        search(s, QStringLiteral("ft-991"));
        EXPECT_EQ(s->com->currentText(), QStringLiteral("AUTO")) << c.lang;
        EXPECT_EQ(s->com_label->text(), QString::fromUtf8(c.port_label)) << c.lang;
        s->close();
        window.reset();
    }
}

// ---------------------------------------------------------------------------------------------
// Tests from the Settings window against the simulated radios

TEST_F(HamlibWindows, StandAlonePttTestKeysThroughHamlibsBackend) {
    const struct Case {
        const char* model_search;
        const char* model;
        const char* baud;
        bool icom;
    } cases[] = {{"ic-7300", "Icom IC-7300", "19200", true},
                 {"ft-991", "Yaesu FT-991", "38400", false}};
    for (const auto& c : cases) {
        auto sim = c.icom ? std::unique_ptr<rigsim::SimRadio>(new rigsim::IcomRadio())
                          : std::unique_ptr<rigsim::SimRadio>(new rigsim::YaesuRadio());
        TimedRadio radio(std::move(sim));
        open({{"language", "en"}, {"callsign", "JA1ZZZ"}});
        ui::SettingsWindow* s = settings();
        choose(s->maker, QStringLiteral("Hamlib"));
        search(s, QString::fromUtf8(c.model_search));
        choose(s->model, QString::fromUtf8(c.model));
        type_port(s, radio.path());
        choose(s->baud, QString::fromUtf8(c.baud));
        s->ptt_btn->click();
        EXPECT_TRUE(s->testing()) << c.model;
        ASSERT_TRUE(wait_until([&] { return !s->testing(); }, 20000)) << c.model;
        EXPECT_EQ(s->test_note->text(), QStringLiteral("PTT test succeeded (0.5 s)")) << c.model;
        const auto transitions = radio.transitions();
        ASSERT_EQ(transitions.size(), 2u) << c.model;
        EXPECT_TRUE(transitions[0].keyed);
        EXPECT_FALSE(transitions[1].keyed);
        s->close();
        window.reset();
    }
}

TEST_F(HamlibWindows, ConnectionTestThenSharedPttTestThroughHamlib) {
    TimedRadio radio(std::make_unique<rigsim::YaesuRadio>());
    open({{"language", "en"}, {"callsign", "JA1ZZZ"}});
    ui::SettingsWindow* s = settings();
    choose(s->maker, QStringLiteral("Hamlib"));
    search(s, QStringLiteral("yaesu ft-991"));
    choose(s->model, QStringLiteral("Yaesu FT-991"));
    type_port(s, radio.path());
    choose(s->baud, QStringLiteral("38400"));
    s->conn_btn->click();
    ASSERT_TRUE(wait_until(
        [&] { return window->radio_session->radio() && !window->radio_session->busy(); }, 20000))
        << status().toStdString();
    EXPECT_EQ(testsupport::part<QLabel>(window, "connection_label")->text(),
              QStringLiteral("Connected"));
    EXPECT_EQ(testsupport::part<QLabel>(window, "frequency_label")->text(),
              QStringLiteral("14.074000 MHz"));

    s->ptt_btn->click();
    EXPECT_EQ(s->test_note->text(),
              QStringLiteral("Testing PTT through the shared rig connection."));
    ASSERT_TRUE(wait_until([&] { return !window->radio_session->busy(); }, 10000));
    EXPECT_EQ(s->test_note->text(), QStringLiteral("PTT ON/OFF confirmed"));
    ASSERT_EQ(radio.transitions().size(), 2u);

    // A refused key-on is reported with Hamlib's own reason.
    radio.sim.with_radio([](rigsim::SimRadio& r) {
        static_cast<rigsim::YaesuRadio&>(r).options.rejected = {"TX1"};
    });
    s->ptt_btn->click();
    ASSERT_TRUE(wait_until([&] { return !window->radio_session->busy(); }, 10000));
    EXPECT_TRUE(s->test_note->text().startsWith(QStringLiteral("PTT ON failed (Hamlib: ")))
        << s->test_note->text().toStdString();
    EXPECT_EQ(radio.transitions().size(), 2u);  // never keyed
}

// ---------------------------------------------------------------------------------------------
// The main window on a shared rigctld

TEST_F(HamlibWindows, SharedRigctldWorksAndItsDeathShowsNotAnswering) {
    rigtest::Rigctld daemon;
    ASSERT_TRUE(daemon.running());
    Json rig = hamlib_rig(rig::HAMLIB_NET_RIGCTL, "AUTO");
    rig["com_port"] = daemon.address();
    open({{"language", "en"}, {"callsign", "JA1ZZZ"}, {"rig", rig}});
    connect_radio();
    EXPECT_EQ(status(), QString::fromStdString(daemon.address()));  // no line speed to show
    window->radio_session->tune_radio(7'041'000);
    ASSERT_TRUE(wait_until([&] { return !window->radio_session->busy(); }, 10000));
    EXPECT_EQ(testsupport::part<QLabel>(window, "frequency_label")->text(),
              QStringLiteral("7.041000 MHz"));
    EXPECT_EQ(daemon.ask({"f"}), std::vector<std::string>{"7041000"});
    // The radio behind the daemon (Hamlib's dummy, 150 kHz to 1.5 GHz) decides the bands the
    // control window recalls: all of them here, 1.2 GHz included.
    window->show_control();
    ASSERT_TRUE(wait_until([&] { return !window->radio_session->busy(); }, 10000));
    for (QPushButton* band : window->control_window->band_buttons)
        EXPECT_TRUE(band->isEnabled()) << band->text().toStdString();

    daemon.kill();
    poll();
    poll();
    EXPECT_EQ(testsupport::part<QLabel>(window, "connection_label")->text(),
              QStringLiteral("Connected"));
    poll();
    EXPECT_EQ(testsupport::part<QLabel>(window, "connection_label")->text(),
              QStringLiteral("Not answering"));
    // The last frequency stays for the log, and the window still disconnects at once.
    EXPECT_EQ(testsupport::part<QLabel>(window, "frequency_label")->text(),
              QStringLiteral("7.041000 MHz"));
    testsupport::part<QPushButton>(window, "connect_btn")->click();
    ASSERT_TRUE(wait_until([&] { return !window->radio_session->busy(); }, 10000));
    EXPECT_FALSE(window->radio_session->radio());
    EXPECT_EQ(testsupport::part<QLabel>(window, "connection_label")->text(),
              QStringLiteral("Disconnected"));
}

// ---------------------------------------------------------------------------------------------
// The control window

TEST_F(HamlibWindows, ControlWindowDisablesWhatTheModelLacksWithATooltip) {
    // Hamlib's IC-718 backend offers NB, NR and the auto notch, but no manual notch.
    rigsim::IcomOptions ic718;
    ic718.address = 0x5E;
    TimedRadio radio(ic718);
    Json rig = hamlib_rig(HAMLIB_IC718, "19200");
    rig["com_port"] = radio.sim.path();
    open({{"language", "en"}, {"callsign", "JA1ZZZ"}, {"rig", rig}});
    connect_radio();
    window->show_control();
    ui::ControlWindow* control = window->control_window;
    ASSERT_NE(control, nullptr);
    poll();
    for (const auto& [name, button] : control->feature_buttons) {
        if (name == "MN") {
            EXPECT_FALSE(button->isEnabled());
            EXPECT_EQ(button->toolTip(), QStringLiteral("This radio does not offer it"));
        } else {
            EXPECT_TRUE(button->isEnabled()) << name;
            EXPECT_EQ(button->text(), QString::fromStdString(name) + QStringLiteral(" OFF"));
            EXPECT_TRUE(button->toolTip().isEmpty()) << name;
        }
    }
    // Hamlib names the mode itself.
    EXPECT_TRUE(control->readout->text().endsWith(QStringLiteral("  USB")))
        << control->readout->text().toStdString();
    EXPECT_TRUE(control->filter->isEnabled());
    EXPECT_TRUE(control->filter->toolTip().isEmpty());
    // The IC-718 receives up to 30 MHz: Hamlib's ranges, not the HF-and-50-MHz guess of the
    // model table, decide the band buttons.
    EXPECT_TRUE(control->band_buttons[8]->isEnabled());   // 28 MHz
    EXPECT_FALSE(control->band_buttons[9]->isEnabled());  // 50 MHz

    // A feature switched from the window reaches the radio through Hamlib.
    control->feature_buttons.at("NB")->click();
    ASSERT_TRUE(wait_until([&] { return !window->radio_session->busy(); }, 10000));
    bool nb_on = false;
    radio.sim.with_radio([&](rigsim::SimRadio& r) {
        nb_on = static_cast<rigsim::IcomRadio&>(r).state.features.at(0x22);
    });
    EXPECT_TRUE(nb_on);
}

}  // namespace
