// The Settings window on the offscreen platform, driven through its widgets as an operator would:
// loading and saving with every refusal, hostile field input, the maker and model rules, the
// port and device lists, the connection test and both PTT tests against a simulated radio on a
// pseudo-terminal, the check tone into a virtual sound device, and the close refusals.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <any>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>

#include "modem/audio_io.h"
#include "modem/tone_profiles.h"
#include "rig/port_list.h"
#include "rig/radio.h"
#include "tests/rig/sim_support.h"
#include "tests/support/qt_app.h"
#include "tests/support/timed_radio.h"
#include "tests/support/window_fixture.h"
#include "ui/main_window.h"
#include "ui/settings_window.h"

namespace {

using testsupport::pump;
using testsupport::wait_until;
using Json = shell::ConfigTree;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Stored key of the virtual output device, in the host|name|ordinal form the device lists use.
// Tests that pick this device read back what it played from base/out.raw.
constexpr const char* FILE_OUT = "ALSA|morivane_out|1";

// Reads a file of raw native-endian floats. The integer division drops any trailing bytes that do
// not fill a whole float: a 10-byte file gives 2 samples, and its last 2 bytes are ignored. An
// empty or absent file gives an empty vector.
std::vector<float> read_floats(const fs::path& path) {
    const std::string bytes = testsupport::read_file(path);
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

// A simulated IC-7300 that records when it was keyed and unkeyed.
using Radio = testsupport::TimedRadio;

// Drives the fixture's main window and its Settings window through their widgets. Each helper
// first asserts that the entry or field it needs exists, and reports the label or key it looked
// for.
class SettingsTest : public testsupport::WindowFixture {
protected:
    // show_settings reloads the page from the window's current config on every call and reuses the
    // same window object. Calling this again therefore discards unsaved edits.
    ui::SettingsWindow* settings() {
        window->show_settings();
        return window->settings_window;
    }
    // Matches the shown label exactly. findText gives -1 when no item matches, and the assertion
    // then names the missing label.
    void choose(QComboBox* combo, const QString& text) {
        const int index = combo->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        combo->setCurrentIndex(index);
    }
    // Matches an item's stored data instead of its label. Ports are labelled like "path —
    // Simulated IC-7300" but keyed by the bare path, so the label cannot be used to find them.
    void choose_data(QComboBox* combo, const QString& data) {
        const int index = combo->findData(data);
        ASSERT_GE(index, 0) << data.toStdString();
        combo->setCurrentIndex(index);
    }
    void type(QLineEdit* edit, const QString& text) { testsupport::retype(edit, text); }
    // The CI-V address combo is editable. Typing into its line edit lets a test enter any text,
    // not only the listed addresses.
    void type_civ(ui::SettingsWindow* s, const QString& text) { type(s->civ->lineEdit(), text); }
    // Goes through the main window's own connect button, so the session connects with the stored
    // settings. The wait allows up to 15 s for the probe, and a failure prints the status bar
    // text.
    void connect_radio() {
        testsupport::part<QPushButton>(window, "connect_btn")->click();
        ASSERT_TRUE(wait_until([&] { return !window->radio_session->busy(); }, 15000));
        ASSERT_TRUE(window->radio_session->radio()) << status().toStdString();
    }
    // Raw text of the stored config. Comparing it byte for byte before and after proves that a
    // refused save or a test wrote nothing.
    std::string config_text() const {
        return testsupport::read_file(base / "config" / "config.json");
    }
};

// ---------------------------------------------------------------------------------------------
// Loading, texts, maker and model

TEST_F(SettingsTest, LoadsTheStoredValuesAndTheirFallbacks) {
    // The widget values expected after loading one stored rig section. civ_enabled also fixes the
    // stop-bit field, which is checked to be its opposite.
    struct Case {
        const char* name;
        Json rig;
        QString maker, model, civ, com, baud, ptt, stopbits, ain, aout;
        bool civ_enabled;
    };
    // Traced cases: an empty section gives IC-7300 at 94. A numeric civ_baud of 19200 wins over
    // cat_baud "4800" for ICOM, and a lowercase "a4" is shown as typed. For Yaesu the CI-V field
    // is empty, cat_baud 38400 is used and stop bits become 1. The old "com" member is read as the
    // port, and an unknown PTT "VOX" falls back to CI-V.
    const Case cases[] = {
        {"defaults", Json::object(), "ICOM", "IC-7300", "94", "AUTO", "AUTO", "CI-V", "2", "UNSET",
         "AUTO", true},
        {"icom stored",
         {{"model", "IC-705"},
          {"civ_address", "a4"},
          {"com_port", "/dev/ttyGONE0"},
          {"civ_baud", 19200},
          {"cat_baud", "4800"},
          {"ptt", "DTR"},
          {"audio_in", CABLE_IN},
          {"audio_out", FILE_OUT}},
         "ICOM",
         "IC-705",
         "a4",
         "/dev/ttyGONE0",
         "19200",
         "DTR",
         "2",
         CABLE_IN,
         FILE_OUT,
         true},
        {"yaesu with its own defaults",
         {{"model", "FTX-1"}, {"cat_baud", "38400"}, {"civ_baud", "9600"}},
         "Yaesu",
         "FTX-1",
         "",
         "AUTO",
         "38400",
         "CAT",
         "1",
         "UNSET",
         "AUTO",
         false},
        {"old com member, unknown ptt",
         {{"com", "/dev/ttyOLD"}, {"ptt", "VOX"}},
         "ICOM",
         "IC-7300",
         "94",
         "/dev/ttyOLD",
         "AUTO",
         "CI-V",
         "2",
         "UNSET",
         "AUTO",
         true},
    };
    // Each case gets its own SetUp/TearDown pair, so every case opens a fresh main window on a
    // freshly written config.
    for (const Case& c : cases) {
        SetUp();
        open({{"language", "en"}, {"callsign", "JA1ZZZ"}, {"rig", c.rig}});
        ui::SettingsWindow* s = settings();
        EXPECT_EQ(s->call_edit->text(), QStringLiteral("JA1ZZZ")) << c.name;
        EXPECT_EQ(s->maker->currentText(), c.maker) << c.name;
        EXPECT_EQ(s->model->currentText(), c.model) << c.name;
        EXPECT_EQ(s->civ->currentText(), c.civ) << c.name;
        EXPECT_EQ(s->civ->isEnabled(), c.civ_enabled) << c.name;
        EXPECT_EQ(s->stopbits->isEnabled(), !c.civ_enabled) << c.name;
        EXPECT_EQ(ui::port_value(s->com), c.com) << c.name;
        EXPECT_EQ(s->baud->currentData().toString(), c.baud) << c.name;
        EXPECT_EQ(s->ptt->currentText(), c.ptt) << c.name;
        EXPECT_EQ(s->stopbits->currentText(), c.stopbits) << c.name;
        EXPECT_EQ(s->ain->currentData().toString(), c.ain) << c.name;
        EXPECT_EQ(s->aout->currentData().toString(), c.aout) << c.name;
        // Backup defaults when the config has no backup section: backup on exit is on, periodic
        // backup is off, and the count of 30 is disabled while periodic backup is off.
        EXPECT_TRUE(s->show_jst->isChecked()) << c.name;
        EXPECT_TRUE(s->backup_exit->isChecked()) << c.name;
        EXPECT_FALSE(s->backup_every->isChecked()) << c.name;
        EXPECT_EQ(s->backup_count->value(), 30) << c.name;
        EXPECT_FALSE(s->backup_count->isEnabled()) << c.name;
        // Without a stored log path, the page shows the default ADIF file under base/log.
        EXPECT_EQ(s->log_path->text().toStdString(), (base / "log" / "morivane.adi").string());
        TearDown();
    }
}

TEST_F(SettingsTest, AStoredPortOrDeviceThatIsGoneIsShownKeptAndSavedAgain) {
    Radio radio;
    // The window's port list comes from this fake, which holds only the simulator's
    // pseudo-terminal with a description.
    rigtest::FakePortList ports({{radio.sim.path(), "Simulated IC-7300"}});
    open({{"language", "en"},
          {"callsign", "JA1ZZZ"},
          {"rig",
           {{"com_port", "COM7"},
            {"audio_in", "ALSA|unplugged mic|1"},
            {"audio_out", "ALSA|unplugged|2"}}}});
    ui::SettingsWindow* s = settings();
    // The injected port is listed with its label, after AUTO.
    EXPECT_EQ(s->com->itemText(1), radio.path() + QStringLiteral(" — Simulated IC-7300"));
    EXPECT_EQ(s->com->itemData(1).toString(), radio.path());
    // A port the system does not list is shown as it stands, as if typed.
    EXPECT_EQ(s->com->currentText(), QStringLiteral("COM7"));
    EXPECT_EQ(s->ain->currentText(), QStringLiteral("ALSA|unplugged mic|1 (unavailable)"));
    EXPECT_EQ(s->aout->currentText(), QStringLiteral("ALSA|unplugged|2 (unavailable)"));
    // The virtual devices are listed by label, keyed by host, name and ordinal.
    EXPECT_GE(s->aout->findData(QString::fromLatin1(FILE_OUT)), 0);

    // Saving without edits writes the gone port and devices back exactly as stored, without the
    // display suffix.
    s->save_btn->click();
    const Json saved = saved_config();
    EXPECT_EQ(saved["rig"]["com_port"], "COM7");
    EXPECT_EQ(saved["rig"]["audio_in"], "ALSA|unplugged mic|1");
    EXPECT_EQ(saved["rig"]["audio_out"], "ALSA|unplugged|2");
    // Reloading must not add COM7 to the list: the count of 2 is AUTO plus the simulator. COM7
    // lives only in the edit text.
    window->show_settings();  // loading again adds no entry
    EXPECT_EQ(s->com->currentText(), QStringLiteral("COM7"));
    EXPECT_EQ(s->com->count(), 2);
}

TEST_F(SettingsTest, ATypedPortIsKeptShownAndUsed) {
    Radio radio;
    // The system list misses the simulator's pseudo-terminal, as it misses socat's.
    rigtest::FakePortList ports(std::vector<rig::PortInfo>{});
    Json rig = radio.settings();
    // Without com_port, the connection can only use the typed text.
    rig.erase("com_port");
    open({{"language", "en"}, {"callsign", "JA1ZZZ"}, {"rig", rig}});
    ui::SettingsWindow* s = settings();
    ASSERT_TRUE(s->com->isEditable());
    EXPECT_EQ(s->com->count(), 1);  // AUTO
    // The spaces around the path are trimmed before use. The connection and the saved config both
    // get the bare simulator path, as checked below.
    testsupport::retype(s->com->lineEdit(),
                        QStringLiteral(" ") + radio.path() + QStringLiteral(" "));
    // By default an editable QComboBox inserts the entered text as a new item on Return. The
    // unchanged count shows the window keeps the typed port out of the list.
    QTest::keyClick(s->com->lineEdit(), Qt::Key_Return);  // Enter adds no list entry
    EXPECT_EQ(s->com->count(), 1);
    // The connection test uses the page's values and also stores the port, which the saved
    // com_port confirms.
    s->conn_btn->click();
    ASSERT_TRUE(wait_until([&] { return !window->radio_session->busy(); }, 15000));
    ASSERT_TRUE(window->radio_session->radio()) << s->test_note->text().toStdString();
    EXPECT_EQ(window->radio_session->radio()->status().port, radio.sim.path());
    EXPECT_EQ(saved_config()["rig"]["com_port"], radio.sim.path());
    // Shown again exactly as it is, not as an unavailable port, and saved unchanged.
    window->show_settings();
    // A typed port that the list lacks is shown as it stands, not suffixed as unavailable.
    EXPECT_EQ(s->com->currentText(), radio.path());
    EXPECT_EQ(s->com->count(), 1);
    s->save_btn->click();
    EXPECT_EQ(saved_config()["rig"]["com_port"], radio.sim.path());
    // The saved port equals the connected one, so the save does not tear down the live connection.
    EXPECT_TRUE(window->radio_session->radio());  // the same port: no reconnect

    // Choosing a listed entry still gives its device, not its label.
    ui::select_port(s->com, QStringLiteral("AUTO"));
    EXPECT_EQ(ui::port_value(s->com), QStringLiteral("AUTO"));
}

// Builds a fake device folder in a per-process temp directory. The nodes are plain files and the
// by-id entries are relative symlinks. Expected result: by-id links come first, alphabetically,
// labelled from the link name with the "usb-" prefix and the "-ifNN…" tail dropped, underscores
// turned to spaces, and the target node in parentheses. Then come the ttyACM/ttyUSB nodes sorted
// by name and unlabelled; ttyS0 and null are not offered.
TEST(PortList, ADeviceFolderOffersItsLinksByNameAndTheUsbNodes) {
    namespace fs = std::filesystem;
    // The pid in the name keeps parallel test processes from sharing one folder.
    const fs::path dev = fs::temp_directory_path() / ("morivane-dev-" + std::to_string(getpid()));
    fs::remove_all(dev);
    fs::create_directories(dev / "serial" / "by-id");
    for (const char* node : {"ttyUSB1", "ttyUSB0", "ttyACM0", "ttyS0", "null"})
        std::ofstream(dev / node) << "";
    fs::create_symlink("../../ttyUSB0",
                       dev / "serial" / "by-id" / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    fs::create_symlink("../../ttyACM0",
                       dev / "serial" / "by-id" / "usb-Silicon_Labs_CP2102_0001-if00");
    const std::vector<rig::PortInfo> expected = {
        {(dev / "serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0").string(),
         "FTDI FT232R USB UART A50285BI (ttyUSB0)"},
        {(dev / "serial/by-id/usb-Silicon_Labs_CP2102_0001-if00").string(),
         "Silicon Labs CP2102 0001 (ttyACM0)"},
        {(dev / "ttyACM0").string(), ""},
        {(dev / "ttyUSB0").string(), ""},
        {(dev / "ttyUSB1").string(), ""},
    };
    EXPECT_EQ(rig::device_folder_ports(dev), expected);
    // A folder that does not exist gives an empty list rather than an exception.
    EXPECT_TRUE(rig::device_folder_ports(dev / "missing").empty());
    fs::remove_all(dev);
}

// An older config may hold an audio device as a bare list index. Loading turns a valid index into
// the device's host|name|ordinal key and keeps an invalid index as text.
TEST_F(SettingsTest, AnAudioDeviceStoredByIndexIsFoundByItsName) {
    open({{"language", "en"}});
    const modem::DeviceList list = window->audio->devices();
    int index = -1;
    for (std::size_t i = 0; i < list.devices.size(); ++i)
        if (list.devices[i].name == "morivane_out") index = static_cast<int>(i);
    ASSERT_GE(index, 0);
    // Writing to window->config directly, without a save, works because show_settings reads the
    // in-memory config.
    window->config["rig"]["audio_out"] = std::to_string(index);
    // No device has this index, so it is shown with the unavailable suffix instead of being
    // dropped or replaced.
    window->config["rig"]["audio_in"] = "999999";  // no such device: kept as it stands
    ui::SettingsWindow* s = settings();
    EXPECT_EQ(s->aout->currentData().toString(), QString::fromLatin1(FILE_OUT));
    EXPECT_EQ(s->ain->currentText(), QStringLiteral("999999 (unavailable)"));
}

// Each case reads its text through a lambda at call time, so the same table checks the Japanese
// texts and then, after the switch, the English ones.
TEST_F(SettingsTest, EveryTextInBothLanguages) {
    open({{"language", "ja"}});
    ui::SettingsWindow* s = settings();
    struct Case {
        std::function<QString()> text;
        const char* ja;
        const char* en;
    };
    const Case cases[] = {
        {[&] { return s->windowTitle(); }, "MORIVANE 設定", "MORIVANE Settings"},
        {[&] { return s->nav->item(0)->text(); }, "自局", "Station"},
        {[&] { return s->nav->item(1)->text(); }, "無線機", "Rig"},
        {[&] { return s->nav->item(4)->text(); }, "表示", "Display"},
        {[&] { return s->nav->item(5)->text(); }, "ログ", "Log"},
        {[&] { return s->call_label->text(); }, "コールサイン", "Callsign"},
        {[&] { return s->com_label->text(); }, "COMポート", "COM port"},
        {[&] { return s->conn_btn->text(); }, "接続テスト", "Connection test"},
        {[&] { return s->ptt_btn->text(); }, "PTTテスト", "PTT test"},
        {[&] { return s->monitor_btn->text(); }, "チェックモニター（Audio OUT 音出し）",
         "Check Monitor (Audio OUT)"},
        {[&] { return s->tone_format_label->text(); }, "送信形式", "TX format"},
        {[&] { return s->show_jst->text(); }, "JST時計を表示する", "Show JST clock"},
        {[&] { return s->alert_sound->text(); }, "自局宛ての受信で音を鳴らす",
         "Sound when a station calls me"},
        {[&] { return s->backup_title->text(); }, "ログバックアップ", "Log backup"},
        {[&] { return s->backup_now->text(); }, "いますぐバックアップ", "Back up now"},
        {[&] { return s->save_btn->text(); }, "保存", "Save"},
        {[&] { return s->close_btn->text(); }, "閉じる", "Close"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text(), QString::fromUtf8(c.ja));
    // Row 3 is chosen before the language switch to show that retranslating keeps the page.
    // Navigation and stack indices move together.
    s->nav->setCurrentRow(3);
    EXPECT_EQ(s->stack->currentIndex(), 3);

    window->set_language("en");  // a hidden or shown window follows the main window
    for (const Case& c : cases) EXPECT_EQ(c.text(), QString::fromUtf8(c.en));
    EXPECT_EQ(s->nav->currentRow(), 3);  // the page stays
    EXPECT_EQ(s->stack->currentIndex(), 3);
    EXPECT_EQ(s->nav->count(), 7);  // the network page last
}

// Model and maker changes reset dependent fields. IC-705 gives CI-V A4; IC-9700 gives A2 and
// resets a chosen RTS back to CI-V PTT.
TEST_F(SettingsTest, MakerAndModelSetTheirDefaults) {
    open({{"language", "en"}});
    ui::SettingsWindow* s = settings();
    choose(s->model, QStringLiteral("IC-705"));
    EXPECT_EQ(s->civ->currentText(), QStringLiteral("A4"));
    choose(s->ptt, QStringLiteral("RTS"));
    choose(s->model, QStringLiteral("IC-9700"));
    EXPECT_EQ(s->civ->currentText(), QStringLiteral("A2"));
    EXPECT_EQ(s->ptt->currentText(), QStringLiteral("CI-V"));  // reset with the model

    // Yaesu lists FT-991 / FT-991A first and offers only CAT PTT. The CI-V field is disabled but
    // keeps A2, and stop bits become editable.
    choose(s->maker, QStringLiteral("Yaesu"));
    EXPECT_EQ(s->model->currentText(), QStringLiteral("FT-991 / FT-991A"));
    EXPECT_EQ(s->ptt->count(), 1);
    EXPECT_EQ(s->ptt->currentText(), QStringLiteral("CAT"));
    EXPECT_FALSE(s->civ->isEnabled());
    EXPECT_TRUE(s->stopbits->isEnabled());
    EXPECT_EQ(s->civ->currentText(), QStringLiteral("A2"));  // kept, though not used

    // Returning to ICOM shows IC-705 with A4 and the three ICOM PTT choices again, not the IC-9700
    // chosen last.
    choose(s->maker, QStringLiteral("ICOM"));
    EXPECT_EQ(s->model->currentText(), QStringLiteral("IC-705"));
    EXPECT_EQ(s->civ->currentText(), QStringLiteral("A4"));
    EXPECT_EQ(s->ptt->count(), 3);
    EXPECT_TRUE(s->civ->isEnabled());
}

// Closing only hides the window. Reopening reloads the stored values over the unsaved callsign,
// maker and backup edits.
TEST_F(SettingsTest, ReopeningDropsUnsavedEdits) {
    open({{"language", "en"}, {"callsign", "JA1ZZZ"}});
    ui::SettingsWindow* s = settings();
    type(s->call_edit, QStringLiteral("JA9XXX"));
    choose(s->maker, QStringLiteral("Yaesu"));
    s->backup_every->click();
    EXPECT_TRUE(s->backup_count->isEnabled());
    s->close_btn->click();
    EXPECT_FALSE(s->isVisible());

    window->show_settings();
    EXPECT_EQ(window->settings_window, s);  // the same window, refreshed
    EXPECT_TRUE(s->isVisible());
    EXPECT_EQ(s->call_edit->text(), QStringLiteral("JA1ZZZ"));
    EXPECT_EQ(s->model->currentText(), QStringLiteral("IC-7300"));
    EXPECT_FALSE(s->backup_every->isChecked());
    EXPECT_FALSE(s->backup_count->isEnabled());
    // Closing records the window's geometry under windows.settings in the saved config.
    EXPECT_TRUE(saved_config()["windows"].contains("settings"));  // the close stored its place
}

// ---------------------------------------------------------------------------------------------
// Saving

TEST_F(SettingsTest, SaveStoresThePageAndAppliesIt) {
    // The stored sections carry members the page does not show. The old rig "com" value ends up as
    // com_port, "extra" is dropped, tone_profile "wide" becomes "narrow_100" and
    // backup.pending_qsos 7 survives.
    open({{"language", "en"},
          {"rig", {{"com", "legacy"}, {"extra", 1}}},
          {"tbsk", {{"tone_profile", "wide"}}},
          {"backup", {{"pending_qsos", 7}}}});
    ui::SettingsWindow* s = settings();
    // The call is stored trimmed and uppercased: "  ja1zzz " becomes "JA1ZZZ". The CI-V text " a5
    // " likewise becomes "A5".
    type(s->call_edit, QStringLiteral("  ja1zzz "));
    choose(s->model, QStringLiteral("IC-705"));
    type_civ(s, QStringLiteral(" a5 "));
    // One baud choice fills both civ_baud and cat_baud with 19200, and cat_stopbits 2 is stored
    // even for an ICOM.
    choose(s->baud, QStringLiteral("19200"));
    choose(s->ptt, QStringLiteral("RTS"));
    choose_data(s->aout, QString::fromLatin1(FILE_OUT));
    s->show_jst->click();
    EXPECT_FALSE(s->alert_sound->isChecked());  // off until the operator wants it
    s->alert_sound->click();
    s->backup_exit->click();
    s->backup_every->click();
    s->backup_count->setValue(12);
    s->save_btn->click();

    const Json saved = saved_config();
    EXPECT_EQ(saved["callsign"], "JA1ZZZ");
    // The rig section must equal exactly this object, so any member left over or added makes the
    // test fail.
    EXPECT_EQ(saved["rig"], (Json{{"model", "IC-705"},
                                  {"civ_address", "A5"},
                                  {"com_port", "legacy"},  // the old member, kept
                                  {"civ_baud", "19200"},
                                  {"cat_baud", "19200"},
                                  {"ptt", "RTS"},
                                  {"cat_stopbits", 2},
                                  {"auto_data_mode", false},
                                  {"maker", "ICOM"},
                                  {"audio_in", "UNSET"},
                                  {"audio_out", FILE_OUT}}));
    EXPECT_EQ(saved["tbsk"]["tone_profile"], "narrow_100");
    EXPECT_EQ(saved["display"]["show_jst"], false);
    EXPECT_EQ(saved["display"]["alert_sound"], true);
    EXPECT_EQ(saved["backup"], (Json{{"on_exit", false},
                                     {"every_enabled", true},
                                     {"every_count", 12},
                                     {"pending_qsos", 7}}));
    // Applied at once: the own call everywhere, the clock without JST.
    EXPECT_EQ(testsupport::part<QLabel>(window, "call_lbl")->text(), QStringLiteral("JA1ZZZ"));
    // The new call reaches the QSO session at once, as its CQ text shows.
    EXPECT_EQ(window->session.cq_text(), "CQ CQ DE JA1ZZZ JA1ZZZ K");
    EXPECT_FALSE(
        testsupport::part<QLabel>(window, "clock_lbl")->text().contains(QStringLiteral("JST")));
    EXPECT_EQ(status(), QStringLiteral("Save"));
    EXPECT_EQ(s->save_note->text(), QStringLiteral("Saved"));
    // The "Saved" note is cleared on a timer; 3.7 s of event pumping lets it expire.
    pump(3700);
    EXPECT_TRUE(s->save_note->text().isEmpty());
}

// The TBSK page's waveform choice: stored on Save, and what the next transmission plays follows
// it (the shaped burst stays within 500 Hz, the format's exact samples spread over more than a
// kilohertz). A configuration without the member sends shaped bursts.
TEST_F(SettingsTest, CompatibleWaveformIsSavedAndSent) {
    // allow_disconnected lets the transmission run with no radio connected, and the output device
    // is the virtual file device.
    open({{"language", "en"},
          {"callsign", "JA1ZZZ"},
          {"tx", {{"allow_disconnected", true}}},
          {"tbsk", {{"tone_profile", "narrow_100"}}},
          {"rig", {{"audio_out", FILE_OUT}}}});
    ui::SettingsWindow* s = settings();
    s->nav->setCurrentRow(3);
    EXPECT_FALSE(s->compatible_waveform->isChecked());
    struct Step {
        bool click;
        bool stored;
        double min_hz, max_hz;
    };
    // Three steps: save unchanged (false, shaped burst within 100–500 Hz), tick the box (true,
    // 1200–1500 Hz), then untick it (false, back to 100–500 Hz).
    const Step steps[] = {
        {false, false, 100.0, 500.0}, {true, true, 1200.0, 1500.0}, {true, false, 100.0, 500.0}};
    for (const Step& step : steps) {
        if (step.click) s->compatible_waveform->click();
        s->save_btn->click();
        EXPECT_EQ(saved_config()["tbsk"]["compatible_waveform"], step.stored);
        // The file is removed first, so the samples read afterwards are those of this step's burst
        // alone.
        fs::remove(base / "out.raw");
        ASSERT_TRUE(window->tx("CQ CQ DE JA1ZZZ K", tx::FrameKind::free, true));
        ASSERT_TRUE(wait_until([&] { return !window->transmitting(); }, 30000));
        std::vector<float> played = read_floats(base / "out.raw");
        // Leading and trailing silence is trimmed, so the bandwidth is measured over the burst
        // only. last.base() points one past the last non-zero sample.
        const auto first =
            std::find_if(played.begin(), played.end(), [](float v) { return v != 0.0f; });
        const auto last =
            std::find_if(played.rbegin(), played.rend(), [](float v) { return v != 0.0f; });
        ASSERT_TRUE(first != played.end()) << step.stored;
        const std::vector<float> burst(first, last.base());
        const double width = modem::audio_occupied_bandwidth(burst).width_hz;
        EXPECT_GE(width, step.min_hz) << step.stored;
        EXPECT_LE(width, step.max_hz) << step.stored;
        EXPECT_TRUE(
            status().startsWith(QStringLiteral("TBSK transmission to Audio OUT completed.")))
            << status().toStdString();
    }
}

// Each case sets the call and the CI-V text and calls save_values directly. A refusal returns
// false, explains itself in the test note, shows the page holding the bad field (0 station, 1
// rig), writes no file and leaves the in-memory callsign empty.
TEST_F(SettingsTest, RefusedSavesStoreNothingAndSayWhy) {
    struct Case {
        const char* name;
        QString call;
        QString civ;  // typed into the CI-V field of an IC-7300
        const char* note;
        int row;  // the page shown afterwards
    };
    // Hex address cases: E0 lies outside 01–DF and 1FF is too large. A lone "0x" prefix, "GG",
    // full-width digits and an empty field are not hexadecimal. Callsigns made only of control or
    // format characters count as empty.
    const Case cases[] = {
        {"empty call", "", "94", "Enter your callsign.", 0},
        {"blank call", "   ", "94", "Enter your callsign.", 0},
        {"only control characters", QStringLiteral("\u0007\u200b"), "94", "Enter your callsign.",
         0},
        {"address of the computer", "JA1ZZZ", "E0", "The CI-V address must be 01 to DF.", 1},
        {"address too large", "JA1ZZZ", "1FF", "The CI-V address must be 01 to DF.", 1},
        {"prefix alone", "JA1ZZZ", "0x", "Enter the CI-V address in hexadecimal.", 1},
        {"not hexadecimal", "JA1ZZZ", "GG", "Enter the CI-V address in hexadecimal.", 1},
        {"full-width digits", "JA1ZZZ", QStringLiteral("９４"),
         "Enter the CI-V address in hexadecimal.", 1},
        {"empty address", "JA1ZZZ", "", "Enter the CI-V address in hexadecimal.", 1},
    };
    open({{"language", "en"}});
    ui::SettingsWindow* s = settings();
    const std::string before = config_text();
    for (const Case& c : cases) {
        s->nav->setCurrentRow(0);
        s->call_edit->setText(c.call);
        s->civ->setEditText(c.civ);
        // save_values is called directly rather than through the Save button, so its return value
        // can be checked.
        EXPECT_FALSE(s->save_values()) << c.name;
        EXPECT_EQ(s->test_note->text(), QString::fromUtf8(c.note)) << c.name;
        EXPECT_EQ(s->nav->currentRow(), c.row) << c.name;
        EXPECT_EQ(s->stack->currentIndex(), c.row) << c.name;
        EXPECT_EQ(config_text(), before) << c.name;
        EXPECT_EQ(window->config["callsign"], "") << c.name;
        EXPECT_TRUE(s->save_note->text().isEmpty()) << c.name;
    }
    // The page keeps the edits for correcting them.
    EXPECT_EQ(s->civ->currentText(), QString());
    s->civ->setEditText(QStringLiteral("94"));
    s->call_edit->setText(QStringLiteral("JA1ZZZ"));
    EXPECT_TRUE(s->save_values());
}

// The call is typed in awkward forms and must come back usable. 200 letters are uppercased at full
// length; full-width forms become ASCII; ideographic spaces are trimmed; control and format
// characters are removed; and a portable "/1" suffix is kept.
TEST_F(SettingsTest, HostileCallSignsGiveAStationTheProgramCanUse) {
    const struct {
        const char* name;
        QString typed;
        std::string stored;
    } cases[] = {
        {"200 characters", QString(200, QLatin1Char('a')), std::string(200, 'A')},
        {"full-width letters and digits", QStringLiteral("ｊａ１ｚｚｚ"), "JA1ZZZ"},
        {"ideographic spaces around", QStringLiteral("\u3000JA1ZZZ\u3000"), "JA1ZZZ"},
        {"control and format characters inside", QStringLiteral("JA1\u0001Z\u200bZ\tZ"), "JA1ZZZ"},
        {"portable suffix", QStringLiteral("ja1zzz/1"), "JA1ZZZ/1"},
    };
    for (const auto& c : cases) {
        SetUp();
        open({{"language", "en"}});
        ui::SettingsWindow* s = settings();
        s->call_edit->setText(c.typed);
        EXPECT_TRUE(s->save_values()) << c.name << ": " << s->test_note->text().toStdString();
        EXPECT_EQ(saved_config()["callsign"], c.stored) << c.name;
        // The next start takes the file as it is and uses the call.
        window.reset();
        // A fresh MainWindow reads the saved file, which shows the stored call is accepted at
        // start-up. The rig section read from it must also pass validate_radio.
        window = std::make_unique<ui::MainWindow>(base);
        EXPECT_FALSE(window->first_launch) << c.name;
        EXPECT_EQ(window->session.my_call, c.stored) << c.name;
        EXPECT_NO_THROW(rig::validate_radio(rig::read_rig_settings(window->config["rig"])))
            << c.name;
        // However long the call, the main window at its default size shows its label uncut.
        window->resize(1280, 800);
        window->show();
        pump(50);
        EXPECT_GE(testsupport::part<QLabel>(window, "call_lbl")->width(),
                  testsupport::part<QLabel>(window, "call_lbl")->sizeHint().width())
            << c.name;
        EXPECT_LE(testsupport::part<QLabel>(window, "call_lbl")
                      ->mapTo(window.get(),
                              QPoint(testsupport::part<QLabel>(window, "call_lbl")->width(), 0))
                      .x(),
                  window->width())
            << c.name;
        const QString call = QString::fromStdString(c.stored);
        if (testsupport::part<QLabel>(window, "call_lbl")->toolTip().isEmpty())
            EXPECT_EQ(testsupport::part<QLabel>(window, "call_lbl")->text(), call) << c.name;
        else
            EXPECT_EQ(testsupport::part<QLabel>(window, "call_lbl")->toolTip(), call) << c.name;
        EXPECT_TRUE(testsupport::part<QLabel>(window, "call_lbl")->text().startsWith(call.left(10)))
            << c.name;
        TearDown();
    }
}

TEST_F(SettingsTest, SaveWaitsForARadioOperation) {
    Radio radio;
    open({{"language", "en"}, {"callsign", "JA1ZZZ"}, {"rig", radio.settings()}});
    connect_radio();
    ui::SettingsWindow* s = settings();
    const std::string before = config_text();
    // Starts a poll on the shared connection, so the session is busy when the save is tried.
    window->radio_session->_poll_radio();
    ASSERT_TRUE(window->radio_session->busy());
    // The save is refused with a bilingual note while a rig operation runs, and the config stays
    // byte-identical.
    EXPECT_FALSE(s->save_values());
    EXPECT_EQ(s->test_note->text(),
              QStringLiteral("無線機操作の終了後に保存してください / Wait for the rig operation."));
    EXPECT_EQ(config_text(), before);
    // The test waits for the poll to end before finishing.
    ASSERT_TRUE(wait_until([&] { return !window->radio_session->busy(); }));
}

// ---------------------------------------------------------------------------------------------
// Connection test and the shared connection

TEST_F(SettingsTest, ChangingTheAudioOutputKeepsTheConnectionAndAChangedPortDropsIt) {
    Radio radio, other;
    // Two simulated radios, A and B, give a second port to switch to.
    rigtest::FakePortList ports({{radio.sim.path(), "A"}, {other.sim.path(), "B"}});
    // Every connection member present, as a save by this window leaves them.
    Json rig = radio.settings();
    rig["cat_baud"] = "19200";
    rig["cat_stopbits"] = 2;
    open({{"language", "en"}, {"callsign", "JA1ZZZ"}, {"rig", rig}});
    connect_radio();
    ui::SettingsWindow* s = settings();
    // Changing only Audio OUT leaves the session idle, and 200 ms later the radio is still
    // connected.
    choose_data(s->aout, QString::fromLatin1(FILE_OUT));
    s->save_btn->click();
    EXPECT_FALSE(window->radio_session->busy());
    pump(200);
    EXPECT_TRUE(window->radio_session->radio());

    // A new port makes the save disconnect and then reconnect on it. The status message names the
    // reason, and no reconnect stays pending afterwards.
    choose_data(s->com, other.path());
    s->save_btn->click();
    EXPECT_TRUE(window->radio_session->busy());  // disconnecting
    EXPECT_EQ(status(), QStringLiteral("The connection settings changed: reconnecting the rig "
                                       "with them…"));
    // ... and connecting again, on the new port.
    ASSERT_TRUE(wait_until(
        [&] { return window->radio_session->radio() && !window->radio_session->busy(); }, 15000));
    EXPECT_EQ(window->radio_session->radio()->status().port, other.sim.path());
    EXPECT_EQ(s->test_note->text(), QStringLiteral("Connected"));
    EXPECT_FALSE(window->radio_session->reconnect_pending());
    EXPECT_EQ(saved_config()["rig"]["com_port"], other.sim.path());
}

TEST_F(SettingsTest, AChangedPttMethodReconnectsAndKeysTheNewWay) {
    Radio radio;
    rigtest::FakePortList ports({{radio.sim.path(), "A"}});
    Json rig = radio.settings();
    // cat_baud copies civ_baud, so that the only connection member to differ is the PTT method.
    rig["cat_baud"] = rig["civ_baud"];
    rig["cat_stopbits"] = 2;
    open({{"language", "en"}, {"callsign", "JA1ZZZ"}, {"rig", rig}});
    connect_radio();
    const auto first = window->radio_session->radio();
    ui::SettingsWindow* s = settings();
    choose(s->ptt, QStringLiteral("DTR"));
    s->save_btn->click();
    EXPECT_EQ(s->test_note->text(), QStringLiteral("The connection settings changed: "
                                                   "reconnecting the rig with them…"));
    ASSERT_TRUE(wait_until(
        [&] { return window->radio_session->radio() && !window->radio_session->busy(); }, 15000))
        << status().toStdString();
    // A different radio object shows the connection was rebuilt, not just updated.
    EXPECT_NE(window->radio_session->radio(),
              first);  // a new connection, made with the new settings
    EXPECT_EQ(saved_config()["rig"]["ptt"], "DTR");
    EXPECT_EQ(testsupport::part<QLabel>(window, "connection_label")->text(),
              QStringLiteral("Connected"));
    // The shared PTT test now keys by DTR, which a pseudo-terminal refuses: the radio never
    // sees a CI-V key command, and the page says what happened.
    s->ptt_btn->click();
    ASSERT_TRUE(wait_until([&] { return !window->radio_session->busy(); }, 10000));
    EXPECT_TRUE(radio.transitions().empty());
    EXPECT_EQ(s->test_note->text(), QStringLiteral("PTT OFF failed"));
}

TEST_F(SettingsTest, AMemberMissingFromTheStoredSectionCountsAsAChange) {
    Radio radio;
    rigtest::FakePortList ports({{radio.sim.path(), "A"}});
    // radio.settings() lacks cat_baud, so the page's save adds it. That difference alone makes the
    // session disconnect and connect again.
    open({{"language", "en"}, {"callsign", "JA1ZZZ"}, {"rig", radio.settings()}});  // no cat_baud
    connect_radio();
    const auto first = window->radio_session->radio();
    ui::SettingsWindow* s = settings();
    s->save_btn->click();
    EXPECT_TRUE(window->radio_session->busy());  // the old connection goes ...
    // ... and a new one is made with the stored settings.
    ASSERT_TRUE(wait_until(
        [&] { return window->radio_session->radio() && !window->radio_session->busy(); }, 15000));
    EXPECT_NE(window->radio_session->radio(), first);
}

TEST_F(SettingsTest, ConnectionTestConnectsAndReconnectsWithChangedSettings) {
    Radio radio, other;
    rigtest::FakePortList ports({{radio.sim.path(), "A"}, {other.sim.path(), "B"}});
    open({{"language", "en"}, {"callsign", "JA1ZZZ"}, {"rig", radio.settings()}});
    ui::SettingsWindow* s = settings();
    // When not connected, the connection test connects the shared session with the page's
    // settings, and the note says so at once.
    s->conn_btn->click();
    EXPECT_EQ(s->test_note->text(),
              QStringLiteral("Connecting the rig. Settings and the main window share "
                             "this connection."));
    ASSERT_TRUE(wait_until([&] { return !window->radio_session->busy(); }, 15000));
    ASSERT_TRUE(window->radio_session->radio());
    EXPECT_EQ(s->test_note->text(), QStringLiteral("Connected"));
    EXPECT_EQ(window->radio_session->radio()->status().port, radio.sim.path());

    // Another port while connected: disconnect, then connect with the new port. The note is
    // read after each outcome has been handled.
    QStringList notes;
    // Queued delivery runs this handler after the window's own handlers for completed, so the note
    // is read as each outcome left it.
    QObject::connect(
        window->radio_session.get(), &ui::RadioSession::completed, s,
        [&](const QString& kind, const std::optional<QString>&) {
            notes.push_back(kind + QStringLiteral(": ") + s->test_note->text());
        },
        Qt::QueuedConnection);
    choose_data(s->com, other.path());
    // With a changed port the test disconnects first, then connects on port B, and saves that
    // port.
    s->conn_btn->click();
    ASSERT_TRUE(wait_until([&] { return notes.size() >= 2; }, 15000));
    ASSERT_TRUE(window->radio_session->radio());
    EXPECT_EQ(window->radio_session->radio()->status().port, other.sim.path());
    EXPECT_EQ(notes, (QStringList{QStringLiteral("disconnect: Disconnected"),
                                  QStringLiteral("connect: Connected")}));
    EXPECT_FALSE(window->radio_session->reconnect_pending());
    EXPECT_EQ(saved_config()["rig"]["com_port"], other.sim.path());

    // Unchanged settings while connected: nothing is started.
    s->conn_btn->click();
    EXPECT_FALSE(window->radio_session->busy());
}

TEST_F(SettingsTest, ConnectionTestThatFindsNoRadioShowsTheControllersMessage) {
    // A silent simulator never answers, so the probe runs to its time-out; hence the 20 s wait.
    rigsim::IcomOptions silent;
    silent.silent = true;
    Radio radio(silent);
    open({{"language", "en"}, {"callsign", "JA1ZZZ"}, {"rig", radio.settings()}});
    ui::SettingsWindow* s = settings();
    s->conn_btn->click();
    ASSERT_TRUE(wait_until([&] { return !window->radio_session->busy(); }, 20000));
    EXPECT_FALSE(window->radio_session->radio());
    // The controller's own failure text appears both in the page note and in the status bar.
    EXPECT_EQ(s->test_note->text(), QStringLiteral("No CI-V reply from the radio"));
    EXPECT_EQ(status(), QStringLiteral("No CI-V reply from the radio"));
}

// ---------------------------------------------------------------------------------------------
// PTT tests

TEST_F(SettingsTest, SharedPttTestKeysThroughTheMainWindow) {
    Radio radio;
    open({{"language", "en"}, {"callsign", "JA1ZZZ"}, {"rig", radio.settings()}});
    connect_radio();
    ui::SettingsWindow* s = settings();
    // Once connected, the PTT button hands the test to the main window's session. The page runs no
    // test of its own, so testing() stays false.
    s->ptt_btn->click();
    EXPECT_EQ(s->test_note->text(),
              QStringLiteral("Testing PTT through the shared rig connection."));
    EXPECT_FALSE(s->testing());
    ASSERT_TRUE(wait_until([&] { return !window->radio_session->busy(); }));
    EXPECT_EQ(status(), QStringLiteral("PTT ON/OFF confirmed"));
    EXPECT_EQ(s->test_note->text(), QStringLiteral("PTT ON/OFF confirmed"));  // on the page too
    const auto transitions = radio.transitions();
    // One key-on followed by one key-off is the whole PTT test.
    ASSERT_EQ(transitions.size(), 2u);
    EXPECT_TRUE(transitions[0].keyed);
    EXPECT_FALSE(transitions[1].keyed);
}

TEST_F(SettingsTest, AnOldResultGivesWayToTheConnectionAsItIsNow) {
    Radio radio;
    open({{"language", "en"}, {"callsign", "JA1ZZZ"}, {"rig", radio.settings()}});
    connect_radio();
    ui::SettingsWindow* s = settings();
    // The short lifetime lets the result expire within the test.
    s->set_result_lifetime(std::chrono::milliseconds(300));
    s->ptt_btn->click();
    ASSERT_TRUE(wait_until([&] { return !window->radio_session->busy(); }));
    ASSERT_EQ(s->test_note->text(), QStringLiteral("PTT ON/OFF confirmed"));
    // Polls keep it while it is fresh; past its time the note says the connection's state.
    window->radio_session->_poll_radio();
    ASSERT_TRUE(wait_until([&] { return !window->radio_session->busy(); }));
    EXPECT_EQ(s->test_note->text(), QStringLiteral("PTT ON/OFF confirmed"));
    EXPECT_TRUE(
        wait_until([&] { return s->test_note->text() == QStringLiteral("Connected"); }, 5000))
        << s->test_note->text().toStdString();

    // A result is replaced at once when the connection changes under it.
    s->set_result_lifetime(std::chrono::minutes(10));
    s->ptt_btn->click();
    ASSERT_TRUE(wait_until([&] { return !window->radio_session->busy(); }));
    ASSERT_EQ(s->test_note->text(), QStringLiteral("PTT ON/OFF confirmed"));
    // Silencing the simulator makes the next three polls fail. The changed connection state
    // replaces even a result with ten minutes to live.
    radio.sim.with_radio(
        [](rigsim::SimRadio& r) { static_cast<rigsim::IcomRadio&>(r).options.silent = true; });
    for (int poll = 0; poll < 3; ++poll) {
        window->radio_session->_poll_radio();
        ASSERT_TRUE(wait_until([&] { return !window->radio_session->busy(); }, 10000));
    }
    EXPECT_EQ(s->test_note->text(), QStringLiteral("Not answering"));
}

TEST_F(SettingsTest, SettingsSavedWhileASilentRadioIsTriedAgainConnectWithThemAtOnce) {
    Radio gone;
    Radio other;
    open({{"language", "en"}, {"callsign", "JA1ZZZ"}, {"rig", gone.settings()}});
    connect_radio();
    ui::RadioSession& session = *window->radio_session;
    // Automatic polling is off so that only the three manual polls below fail. The 50 ms retry
    // intervals make the retry start quickly.
    session.set_polling(false);
    session.set_retry_intervals(std::chrono::milliseconds(50), std::chrono::milliseconds(50));
    gone.sim.with_radio(
        [](rigsim::SimRadio& r) { static_cast<rigsim::IcomRadio&>(r).options.silent = true; });
    for (int poll = 0; poll < 3; ++poll) {
        session._poll_radio();
        ASSERT_TRUE(wait_until([&] { return !session.busy(); }, 10000));
    }
    // After three unanswered polls the session counts the radio as not answering and starts
    // retrying in the background.
    ASSERT_TRUE(session.not_answering());
    ASSERT_TRUE(wait_until([&] { return session.retry_running(); }, 15000));

    ui::SettingsWindow* s = settings();
    // Saving another port while the retry runs connects with the new settings at once; the session
    // ends answering on the other simulator.
    testsupport::retype(s->com->lineEdit(), other.path());
    s->save_btn->click();
    EXPECT_EQ(saved_config()["rig"]["com_port"], other.sim.path());
    ASSERT_TRUE(wait_until([&] { return session.answering() && !session.busy(); }, 15000));
    EXPECT_EQ(session.radio()->status().port, other.sim.path());
}

TEST_F(SettingsTest, TheRadioIsConnectedAtStartWhenItWasConnectedAtTheLastClose) {
    Radio radio;
    open({{"language", "en"}, {"callsign", "JA1ZZZ"}, {"rig", radio.settings()}});
    // The first config has no connect_at_start member, so the first start must not connect within
    // half a second.
    EXPECT_FALSE(wait_until([&] { return window->radio_session->radio() != nullptr; }, 500));
    connect_radio();
    // Closing while connected stores connect_at_start true, and the next MainWindow on the same
    // base connects without a click.
    window->close();
    EXPECT_EQ(saved_config()["rig"]["connect_at_start"], true);

    // Started again: connected without a click.
    window = std::make_unique<ui::MainWindow>(base);
    ASSERT_TRUE(wait_until(
        [&] { return window->radio_session->radio() && !window->radio_session->busy(); }, 15000));
    EXPECT_EQ(window->radio_session->radio()->status().port, radio.sim.path());

    // Disconnected by the operator before the close: the next start leaves the radio alone.
    testsupport::part<QPushButton>(window, "connect_btn")->click();
    ASSERT_TRUE(wait_until([&] { return !window->radio_session->busy(); }, 15000));
    ASSERT_FALSE(window->radio_session->radio());
    window->close();
    EXPECT_EQ(saved_config()["rig"]["connect_at_start"], false);
    window = std::make_unique<ui::MainWindow>(base);
    EXPECT_FALSE(wait_until(
        [&] { return window->radio_session->busy() || window->radio_session->radio() != nullptr; },
        1000));
}

TEST_F(SettingsTest, StandAlonePttTestUsesThePageAndSavesNothing) {
    Radio radio;
    rigtest::FakePortList ports({{radio.sim.path(), "Simulated IC-7300"}});
    // Stored settings that could not reach the radio; the page is changed and not saved.
    open({{"language", "en"},
          {"callsign", "JA1ZZZ"},
          {"rig", {{"model", "IC-705"}, {"civ_address", "A4"}, {"com_port", "/dev/ttyNONE"}}}});
    ui::SettingsWindow* s = settings();
    const std::string before = config_text();
    choose(s->model, QStringLiteral("IC-7300"));
    choose_data(s->com, radio.path());
    choose(s->baud, QStringLiteral("19200"));
    // When not connected, the page runs its own test. It disables both test buttons and shows its
    // progress note.
    s->ptt_btn->click();
    EXPECT_TRUE(s->testing());
    EXPECT_EQ(s->test_note->text(), QStringLiteral("Checking PTT…"));
    EXPECT_FALSE(s->conn_btn->isEnabled());
    EXPECT_FALSE(s->ptt_btn->isEnabled());
    // A second press and a save wait for it.
    s->ptt_btn->click();
    EXPECT_FALSE(s->save_values());
    EXPECT_EQ(s->test_note->text(), QStringLiteral("Wait for the rig test to finish."));

    ASSERT_TRUE(wait_until([&] { return !s->testing(); }, 15000));
    EXPECT_EQ(s->test_note->text(), QStringLiteral("PTT test succeeded (0.5 s)"));
    EXPECT_TRUE(s->conn_btn->isEnabled());
    EXPECT_TRUE(s->ptt_btn->isEnabled());
    EXPECT_TRUE(window->radio_session->idle());  // the session owns no test radio any more
    const auto transitions = radio.transitions();
    ASSERT_EQ(transitions.size(), 2u);
    EXPECT_TRUE(transitions[0].keyed);
    EXPECT_FALSE(transitions[1].keyed);
    // The key-on to key-off interval must be about the half second the note reports; the wide
    // upper bound allows for a slow host.
    const double keyed_s =
        std::chrono::duration<double>(transitions[1].at - transitions[0].at).count();
    EXPECT_GT(keyed_s, 0.45);
    EXPECT_LT(keyed_s, 2.0);
    // The standalone test writes nothing to the config and leaves the main window disconnected and
    // idle.
    EXPECT_EQ(config_text(), before);
    EXPECT_FALSE(window->radio_session->radio());  // the main window's state is left alone
    EXPECT_EQ(testsupport::part<QLabel>(window, "connection_label")->text(),
              QStringLiteral("Disconnected"));
}

TEST_F(SettingsTest, StandAlonePttTestFailuresAreShown) {
    rigsim::IcomOptions silent;
    silent.silent = true;
    struct Case {
        const char* name;
        rigsim::IcomOptions options;
        const char* method;
        const char* civ;
        const char* note;
        // The three-field cases leave this false. The one true case selects a path under base that
        // no port list contains.
        bool port_gone = false;  // the stored port was unplugged: listed as unavailable
    };
    // Failures traced: RTS on a pseudo-terminal cannot be confirmed. A silent radio gives no CI-V
    // reply. E0 fails the address check before any port is opened. A vanished port also ends as no
    // CI-V reply.
    const Case cases[] = {
        // A pseudo-terminal has no modem lines to raise.
        {"RTS on a line without RTS", {}, "RTS", "94", "PTT on/off could not be confirmed"},
        {"radio switched off", silent, "CI-V", "94", "No CI-V reply from the radio"},
        {"invalid address", {}, "CI-V", "E0", "The CI-V address must be 01 to DF."},
        {"port that vanished", {}, "CI-V", "94", "No CI-V reply from the radio", true},
    };
    for (const Case& c : cases) {
        SetUp();
        Radio radio(c.options);
        rigtest::FakePortList ports({{radio.sim.path(), "Simulated IC-7300"}});
        open({{"language", "en"}, {"callsign", "JA1ZZZ"}});
        ui::SettingsWindow* s = settings();
        if (c.port_gone)
            ui::select_stored(s->com, QString::fromStdString((base / "ttyGONE").string()));
        else
            choose_data(s->com, radio.path());
        choose(s->baud, QStringLiteral("19200"));
        choose(s->ptt, QString::fromLatin1(c.method));
        s->civ->setEditText(QString::fromLatin1(c.civ));
        s->ptt_btn->click();
        ASSERT_TRUE(wait_until([&] { return !s->testing(); }, 20000)) << c.name;
        EXPECT_EQ(s->test_note->text(), QString::fromUtf8(c.note)) << c.name;
        // Whatever the failure, the simulator must not be left keyed.
        EXPECT_FALSE(radio.transmitting()) << c.name;
        TearDown();
    }
}

TEST_F(SettingsTest, PttTestDuringATransmissionShowsTheSharedNoteAndKeysNothing) {
    // The cable device plays in real time, which keeps the transmission running long enough to try
    // the PTT test during it.
    ASSERT_TRUE(cable_ready());
    Radio radio;
    open({{"language", "en"}, {"callsign", "JA1ZZZ"}, {"rig", radio.settings()}});
    window->config["rig"]["audio_out"] = CABLE_OUT;  // plays in real time
    connect_radio();
    ui::SettingsWindow* s = settings();
    // The sequence panel's send starts a transmission. Waiting for its key-on makes sure the PTT
    // press lands mid-transmission.
    testsupport::part<QPushButton>(window, "sequence_send")->click();
    ASSERT_TRUE(wait_until([&] { return radio.transitions().size() == 1; }, 5000));
    // The PTT test is routed to the shared session, but the session starts no radio work while
    // transmitting.
    s->ptt_btn->click();
    EXPECT_EQ(s->test_note->text(),
              QStringLiteral("Testing PTT through the shared rig connection."));
    EXPECT_FALSE(s->testing());
    EXPECT_FALSE(window->radio_session->busy());  // no radio work starts while transmitting
    window->stop_transmission();
    ASSERT_TRUE(wait_until([&] { return !window->transmitting(); }, 10000));
    // After 800 ms any PTT test would have keyed. Only the transmission's own key-on and key-off
    // remain.
    pump(800);                                  // a PTT test would have keyed by now
    EXPECT_EQ(radio.transitions().size(), 2u);  // the transmission's own key-on and key-off
    EXPECT_FALSE(radio.transmitting());
}

TEST_F(SettingsTest, PttTestWhileTheMainWindowTalksToTheRadioOpensNoSecondConnection) {
    Radio radio;
    rigtest::FakePortList ports({{radio.sim.path(), "Simulated IC-7300"}});
    open({{"language", "en"}, {"callsign", "JA1ZZZ"}, {"rig", radio.settings()}});
    ui::SettingsWindow* s = settings();
    // toggle_connection starts probing the port, so the session is busy when the PTT button is
    // pressed.
    window->radio_session->toggle_connection();  // connecting: the port is being probed
    ASSERT_TRUE(window->radio_session->busy());
    s->ptt_btn->click();
    // The page opens no second connection to the same port. It refuses with the in-progress note,
    // and the radio is never keyed.
    EXPECT_FALSE(s->testing());
    EXPECT_EQ(s->test_note->text(), QStringLiteral("Operation in progress. Please wait."));
    ASSERT_TRUE(wait_until([&] { return !window->radio_session->busy(); }, 15000));
    EXPECT_TRUE(radio.transitions().empty());
}

// While the page's standalone test holds the port, the main window must neither open it nor claim
// to be connecting.
TEST_F(SettingsTest, StandAloneTestOwnsThePortUntilItEnds) {
    Radio radio;
    rigtest::FakePortList ports({{radio.sim.path(), "Simulated IC-7300"}});
    open({{"language", "en"}, {"callsign", "JA1ZZZ"}, {"rig", radio.settings()}});
    ui::SettingsWindow* s = settings();
    s->ptt_btn->click();
    ASSERT_TRUE(s->testing());
    // The main window cannot open the same port meanwhile, and does not claim to be connecting.
    EXPECT_FALSE(testsupport::part<QPushButton>(window, "connect_btn")->isEnabled());
    EXPECT_EQ(testsupport::part<QLabel>(window, "connection_label")->text(),
              QStringLiteral("Disconnected"));
    // A connect and a poll issued during the test must not touch the port. After the test the
    // session still has no radio and is idle, and the connect button is enabled again.
    window->radio_session->toggle_connection();  // as the start-up's own connect would
    window->radio_session->_poll_radio();
    ASSERT_TRUE(wait_until([&] { return !s->testing(); }, 15000));
    EXPECT_EQ(s->test_note->text(), QStringLiteral("PTT test succeeded (0.5 s)"));
    pump(300);
    EXPECT_FALSE(window->radio_session->radio());
    EXPECT_TRUE(window->radio_session->idle());
    EXPECT_TRUE(testsupport::part<QPushButton>(window, "connect_btn")->isEnabled());
    EXPECT_EQ(radio.transitions().size(), 2u);
}

TEST_F(SettingsTest, ClosingDuringAStandAloneTestCancelsItAndRefuses) {
    // A silent radio keeps the probe waiting, so a close lands while the test is still running.
    rigsim::IcomOptions silent;
    silent.silent = true;  // the probe would wait for its whole time-out
    Radio radio(silent);
    rigtest::FakePortList ports({{radio.sim.path(), "Simulated IC-7300"}});
    open({{"language", "en"}, {"callsign", "JA1ZZZ"}});
    ui::SettingsWindow* s = settings();
    choose_data(s->com, radio.path());
    s->ptt_btn->click();
    ASSERT_TRUE(s->testing());
    pump(200);
    const auto closed_at = Clock::now();
    // The close is refused with a wait note and cancels the test. The test must end within 2 s of
    // the close rather than after the probe's full time-out.
    s->close_btn->click();
    EXPECT_TRUE(s->isVisible());
    EXPECT_EQ(s->test_note->text(), QStringLiteral("Wait for the rig test to finish."));
    ASSERT_TRUE(wait_until([&] { return !s->testing(); }, 5000));
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - closed_at).count(), 2.0);
    EXPECT_NE(s->test_note->text(), QStringLiteral("Wait for the rig test to finish."));
    // Once the test has ended, a close hides the window.
    s->close_btn->click();
    EXPECT_FALSE(s->isVisible());
}

TEST_F(SettingsTest, MainWindowCloseWaitsForTheStandAloneTest) {
    rigsim::IcomOptions silent;
    silent.silent = true;
    Radio radio(silent);
    rigtest::FakePortList ports({{radio.sim.path(), "Simulated IC-7300"}});
    // With backup on exit off, closing the main window involves only the standalone test.
    open({{"language", "en"}, {"callsign", "JA1ZZZ"}, {"backup", {{"on_exit", false}}}});
    window->show();
    ui::SettingsWindow* s = settings();
    choose_data(s->com, radio.path());
    s->ptt_btn->click();
    ASSERT_TRUE(s->testing());
    // The main window refuses to close while the page's test runs. It closes on its own, within 5
    // s, once the test has been cancelled.
    window->close();
    EXPECT_TRUE(window->isVisible());  // refused while the test runs
    ASSERT_TRUE(wait_until([&] { return !window->isVisible(); }, 5000));
    EXPECT_FALSE(s->testing());
    EXPECT_FALSE(s->isVisible());
}

// ---------------------------------------------------------------------------------------------
// Check tone

TEST_F(SettingsTest, CheckTonePlaysOneSecondOf800HzOnThePagesDevice) {
    // The stored output is AUTO. The page picks the file device without saving, and the tone must
    // play on the page's choice while the config keeps AUTO.
    open({{"language", "en"}, {"rig", {{"audio_out", "AUTO"}}}});
    ui::SettingsWindow* s = settings();
    s->nav->setCurrentRow(2);
    choose_data(s->aout, QString::fromLatin1(FILE_OUT));  // not saved
    s->monitor_btn->click();
    EXPECT_TRUE(window->_monitor_playing());
    ASSERT_TRUE(wait_until([&] { return !s->_monitor_active; }, 10000));
    EXPECT_EQ(s->monitor_note->text(), QStringLiteral("Audio OUT test tone played."));
    EXPECT_EQ(s->monitor_btn->text(), QStringLiteral("Check Monitor (Audio OUT)"));
    EXPECT_EQ(window->config["rig"]["audio_out"], "AUTO");

    const std::vector<float> played = read_floats(base / "out.raw");
    // The first 48000 samples are the one-second tone and must equal modem::monitor_tone_samples
    // exactly.
    ASSERT_GE(played.size(), 48000u);
    const std::vector<float> tone(played.begin(), played.begin() + 48000);
    EXPECT_EQ(tone, modem::monitor_tone_samples());
    int crossings = 0;
    float peak = 0.0f;
    // Each period of a sine crosses zero twice, so 800 Hz over one second gives about 1600 sign
    // changes; ±4 allows for the edges.
    for (std::size_t i = 1; i < tone.size(); ++i) {
        if ((tone[i - 1] < 0.0f) != (tone[i] < 0.0f)) ++crossings;
        peak = std::max(peak, std::fabs(tone[i]));
    }
    EXPECT_NEAR(crossings, 1600, 4);  // 800 periods in one second
    EXPECT_GT(peak, 0.1f);
    // Everything after the tone must be silence, and the default device file must stay empty:
    // nothing was played there.
    for (std::size_t i = 48000; i < played.size(); ++i) ASSERT_EQ(played[i], 0.0f) << i;
    EXPECT_TRUE(testsupport::read_file(base / "default_out.raw").empty());
}

TEST_F(SettingsTest, CheckToneStopsOnRequestAndBlocksTransmitting) {
    ASSERT_TRUE(cable_ready());
    open({{"language", "en"},
          {"callsign", "JA1ZZZ"},
          {"tx", {{"allow_disconnected", true}}},
          {"rig", {{"audio_out", CABLE_OUT}}}});
    ui::SettingsWindow* s = settings();
    // On the cable device the tone lasts a real second. The button turns into Stop, and a
    // transmission is refused with the tone's status.
    s->monitor_btn->click();  // the cable plays in real time: one second
    EXPECT_EQ(s->monitor_btn->text(), QStringLiteral("Stop"));
    EXPECT_EQ(s->monitor_note->text(), QStringLiteral("Playing Audio OUT test tone…"));
    EXPECT_FALSE(window->tx("TEST", tx::FrameKind::free, true));
    EXPECT_EQ(status(), QStringLiteral("Playing Audio OUT test tone…"));
    // Closing stops the tone and is refused until it has reported.
    s->close();
    EXPECT_TRUE(s->isVisible());
    ASSERT_TRUE(wait_until([&] { return !s->_monitor_active; }, 3000));
    EXPECT_EQ(s->monitor_note->text(), QStringLiteral("Test tone stopped."));
    EXPECT_TRUE(s->isVisible());

    s->monitor_btn->click();
    pump(100);
    // A second press of the same button stops the tone.
    s->monitor_btn->click();  // the button stops it too
    ASSERT_TRUE(wait_until([&] { return !s->_monitor_active; }, 3000));
    EXPECT_EQ(s->monitor_note->text(), QStringLiteral("Test tone stopped."));

    // During a transmission the tone is refused.
    ASSERT_TRUE(window->tx("TEST", tx::FrameKind::free, true));
    s->monitor_btn->click();
    EXPECT_FALSE(s->_monitor_active);
    EXPECT_EQ(s->monitor_note->text(), QStringLiteral("Operation in progress. Please wait."));
    window->stop_transmission();
    ASSERT_TRUE(wait_until([&] { return !window->transmitting(); }, 10000));
}

TEST_F(SettingsTest, AnAudioFailureIsShownWithItsText) {
    // The stored device key names no available device, so playing fails. The note carries the
    // audio layer's error text after its prefix.
    open({{"language", "en"}, {"rig", {{"audio_out", "ALSA|unplugged|1"}}}});
    ui::SettingsWindow* s = settings();
    s->monitor_btn->click();
    ASSERT_TRUE(wait_until([&] { return !s->_monitor_active; }, 5000));
    EXPECT_EQ(s->monitor_note->text(),
              QStringLiteral("Audio output error: Audio device is no longer available: unplugged"));
}

// ---------------------------------------------------------------------------------------------
// Log page

TEST_F(SettingsTest, BackUpNowReportsInTheStatusBar) {
    open({{"language", "en"}});
    ui::SettingsWindow* s = settings();
    // With no ADIF file the status shows the bilingual "nothing to back up" message.
    s->backup_now->click();
    EXPECT_EQ(status(), QStringLiteral("バックアップするADIFがありません / No ADIF to back up"));
    // A one-record ADIF is written. The next backup then creates exactly one file in base/bak, and
    // the status names it.
    std::ofstream(base / "log" / "morivane.adi") << "<EOH>\r\n<CALL:6>JA1ABC <EOR>\r\n";
    s->backup_now->click();
    EXPECT_TRUE(status().startsWith(QStringLiteral("Backup: morivane_"))) << status().toStdString();
    EXPECT_EQ(std::distance(fs::directory_iterator(base / "bak"), fs::directory_iterator()), 1);
}

}  // namespace
