// The Settings window's network page, the station's locator and the log's mode option, driven
// through their widgets as an operator would, in both languages.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include "net/network_feeds.h"
#include "tests/support/qt_app.h"
#include "tests/support/window_fixture.h"
#include "ui/network_page.h"
#include "ui/settings_window.h"

namespace {

using Json = shell::ConfigTree;
// Each row is both the navigation entry and the stack page it shows: the refused-values test
// compares stack->currentIndex() with these constants after a failed save.
constexpr int STATION_ROW = 0;
// With seven navigation entries, as checked below, the network page at index 6 is the last one.
constexpr int NETWORK_ROW = 6;

class NetworkSettings : public testsupport::WindowFixture {
protected:
    // Each call shows the Settings window again and returns it. The reopen step in
    // EditedValuesAreSavedAndApplied keeps reading through the old network_page pointer, so that
    // test relies on the page object surviving a close and reopen.
    ui::SettingsWindow* settings() {
        window->show_settings();
        return window->settings_window;
    }
    static void type(QLineEdit* edit, const QString& text) { testsupport::retype(edit, text); }
};

// The strings are first read in Japanese. After set_language("en") the same widgets are read
// again, so the switch must retranslate widgets that already exist.
TEST_F(NetworkSettings, EveryNewTextInBothLanguages) {
    open({{"language", "ja"}});
    ui::SettingsWindow* s = settings();
    ui::NetworkPage* n = s->network_page;
    struct Case {
        std::function<QString()> text;
        const char* ja;
        const char* en;
    };
    // The cases hold lambdas rather than captured strings, so every check reads the widget's
    // current text. s and n are captured by reference and stay valid for the whole test.
    const Case cases[] = {
        {[&] { return s->nav->item(NETWORK_ROW)->text(); }, "ネットワーク", "Network"},
        {[&] { return s->grid_label->text(); }, "グリッドロケーター", "Grid locator"},
        {[&] { return n->udp_enabled->text(); }, "ロガー・地図ソフトへUDPメッセージを送る",
         "Send UDP messages to loggers and maps"},
        {[&] { return n->address_label->text(); }, "UDPサーバー（ホスト:ポート）",
         "UDP server (host:port)"},
        {[&] { return n->accept->text(); }, "受信側からの制御メッセージを受け付ける",
         "Accept control messages from listeners"},
        {[&] { return n->mode_label->text(); }, "モード名", "Mode text"},
        {[&] { return n->psk_enabled->text(); }, "受信した局をPSK Reporterへ報告する",
         "Report received stations to PSK Reporter"},
        {[&] { return n->collector_label->text(); }, "収集サーバー（ホスト:ポート）",
         "Collector (host:port)"},
        {[&] { return s->adif_registered->text(); },
         "ADIFの登録済みモード PSK（サブモード TBSK）で記録する",
         "Write the registered ADIF mode PSK with submode TBSK"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text(), QString::fromUtf8(c.ja));
    window->set_language("en");
    for (const Case& c : cases) EXPECT_EQ(c.text(), QString::fromUtf8(c.en));
    // Seven entries in all, the last being NETWORK_ROW.
    EXPECT_EQ(s->nav->count(), 7);
}

TEST_F(NetworkSettings, DefaultsAreOffAndSavedUnderTheirKeys) {
    open({{"language", "en"}, {"callsign", "JA1AAA"}});
    ui::SettingsWindow* s = settings();
    ui::NetworkPage* n = s->network_page;
    EXPECT_FALSE(n->udp_enabled->isChecked());
    EXPECT_EQ(n->address->text(), QStringLiteral("127.0.0.1:2237"));
    EXPECT_FALSE(n->multicast->isChecked());
    EXPECT_FALSE(n->accept->isChecked());
    EXPECT_EQ(n->mode_text->text(), QStringLiteral("TBSK"));
    EXPECT_FALSE(n->psk_enabled->isChecked());
    // The config gives no grid, so the reporting option starts disabled.
    EXPECT_FALSE(n->psk_enabled->isEnabled());  // no locator yet
    EXPECT_EQ(n->collector->text(), QStringLiteral("report.pskreporter.info:4739"));
    EXPECT_FALSE(s->adif_registered->isChecked());

    ASSERT_TRUE(s->save_values());
    const Json saved = saved_config();
    EXPECT_EQ(saved["grid"], "");
    // udp_multicast is written even though the opening config never named it: a save writes every
    // network key with its default.
    EXPECT_EQ(saved["network"], Json({{"udp_enabled", false},
                                      {"udp_address", "127.0.0.1:2237"},
                                      {"udp_multicast", false},
                                      {"udp_accept", false},
                                      {"mode_text", "TBSK"}}));
    EXPECT_EQ(saved["pskreporter"],
              Json({{"enabled", false}, {"collector", "report.pskreporter.info:4739"}}));
    EXPECT_EQ(saved["log"]["adif_registered_mode"], false);
}

TEST_F(NetworkSettings, EditedValuesAreSavedAndApplied) {
    open({{"language", "en"}, {"callsign", "JA1AAA"}});
    ui::SettingsWindow* s = settings();
    ui::NetworkPage* n = s->network_page;
    s->nav->setCurrentRow(STATION_ROW);
    // "pm95VQ" is stored as "PM95vq": the field pair is upper-cased and the subsquare pair
    // lower-cased.
    type(s->grid_edit, QStringLiteral("pm95VQ"));
    s->nav->setCurrentRow(NETWORK_ROW);
    n->udp_enabled->click();
    // The surrounding spaces are trimmed before the value is stored.
    type(n->address, QStringLiteral(" 239.255.0.1:2237 "));
    n->multicast->click();
    n->accept->click();
    type(n->mode_text, QStringLiteral("DATA"));
    // The locator typed on the station page enables reporting at once, before any save.
    ASSERT_TRUE(n->psk_enabled->isEnabled());
    n->psk_enabled->click();
    type(n->collector, QStringLiteral("127.0.0.1:14739"));
    s->adif_registered->click();
    // If the save is refused, the failure message shows the save note.
    ASSERT_TRUE(s->save_values()) << s->save_note->text().toStdString();

    const Json saved = saved_config();
    EXPECT_EQ(saved["grid"], "PM95vq");
    EXPECT_EQ(s->grid_edit->text(), QStringLiteral("PM95vq"));  // shown as stored
    EXPECT_EQ(saved["network"], Json({{"udp_enabled", true},
                                      {"udp_address", "239.255.0.1:2237"},
                                      {"udp_multicast", true},
                                      {"udp_accept", true},
                                      {"mode_text", "DATA"}}));
    EXPECT_EQ(saved["pskreporter"], Json({{"enabled", true}, {"collector", "127.0.0.1:14739"}}));
    EXPECT_EQ(saved["log"]["adif_registered_mode"], true);
    // Save also applies the values: the feeds turn on and their status carries the new mode text
    // and locator.
    EXPECT_TRUE(window->feeds->loggers_active());  // applied on Save
    EXPECT_EQ(window->feeds->status().mode, "DATA");
    EXPECT_EQ(window->feeds->status().de_grid, "PM95vq");

    // Reopened, the page shows what was stored.
    s->close();
    s = settings();
    // n is the pointer taken before the close.
    EXPECT_EQ(n->address->text(), QStringLiteral("239.255.0.1:2237"));
    EXPECT_TRUE(n->multicast->isChecked());
    EXPECT_TRUE(n->psk_enabled->isChecked());
    EXPECT_TRUE(s->adif_registered->isChecked());
}

// The report option needs a call sign and a locator on the station page, as they are typed.
TEST_F(NetworkSettings, ReportingNeedsACallSignAndALocator) {
    // Reporting is stored on and a 4-character locator is set, so the option starts enabled,
    // checked and without its hint.
    open({{"language", "en"},
          {"callsign", "JA1AAA"},
          {"grid", "PM95"},
          {"pskreporter", {{"enabled", true}}}});
    ui::SettingsWindow* s = settings();
    ui::NetworkPage* n = s->network_page;
    EXPECT_TRUE(n->psk_enabled->isEnabled());
    EXPECT_TRUE(n->psk_enabled->isChecked());
    EXPECT_FALSE(n->psk_needs->isVisibleTo(n));
    struct Case {
        const char* call;
        const char* grid;
        bool enabled;
    };
    // Trace: "PM9" is too short, an empty grid or call disables it, "pm95" passes despite its
    // case, and "PM95yz" fails. The subsquare letters run only up to x, so vq passes and yz does
    // not.
    const Case cases[] = {
        {"JA1AAA", "PM9", false}, {"JA1AAA", "", false},      {"", "PM95", false},
        {"JA1AAA", "pm95", true}, {"JA1AAA", "PM95vq", true}, {"JA1AAA", "PM95yz", false},
    };
    // The call is typed before the grid, and the check runs after both, so each case judges the
    // pair.
    for (const Case& c : cases) {
        type(s->call_edit, QString::fromUtf8(c.call));
        type(s->grid_edit, QString::fromUtf8(c.grid));
        EXPECT_EQ(n->psk_enabled->isEnabled(), c.enabled) << c.call << " " << c.grid;
        // psk_needs is the hint shown exactly when the option is disabled.
        EXPECT_EQ(n->psk_needs->isVisibleTo(n), !c.enabled) << c.call << " " << c.grid;
    }
    // Saved without a locator, the option is stored off whatever the box showed.
    type(s->call_edit, QStringLiteral("JA1AAA"));
    type(s->grid_edit, QString());
    // The box may still show a tick from the cases above, but with no locator the stored value is
    // forced off.
    ASSERT_TRUE(s->save_values());
    EXPECT_EQ(saved_config()["pskreporter"]["enabled"], false);
    EXPECT_EQ(saved_config()["grid"], "");
}

// Each case breaks exactly one field. A refused save must show the note for that field, switch to
// the page that holds it, and write no key at all.
TEST_F(NetworkSettings, RefusedValuesShowTheirPageAndStoreNothing) {
    struct Case {
        const char* name;
        std::function<void(ui::SettingsWindow*)> edit;
        const char* note;
        int row;
    };
    const Case cases[] = {
        {"locator too short", [](auto* s) { s->grid_edit->setText(QStringLiteral("PM9")); },
         "The grid locator must be 4 or 6 characters, such as PM95 or PM95vq.", STATION_ROW},
        {"locator with a digit for a letter",
         [](auto* s) { s->grid_edit->setText(QStringLiteral("PM95v1")); },
         "The grid locator must be 4 or 6 characters, such as PM95 or PM95vq.", STATION_ROW},
        {"address without a port",
         [](auto* s) { s->network_page->address->setText(QStringLiteral("127.0.0.1")); },
         "The UDP server must be host:port, such as 127.0.0.1:2237.", NETWORK_ROW},
        {"port out of range",
         [](auto* s) { s->network_page->address->setText(QStringLiteral("127.0.0.1:70000")); },
         "The UDP server must be host:port, such as 127.0.0.1:2237.", NETWORK_ROW},
        {"multicast to a single host",
         [](auto* s) { s->network_page->multicast->setChecked(true); },
         "A multicast group address is needed, such as 239.255.0.1:2237.", NETWORK_ROW},
        {"no mode text", [](auto* s) { s->network_page->mode_text->setText(QStringLiteral("  ")); },
         "Enter the mode text, such as TBSK.", NETWORK_ROW},
        {"collector without a port",
         [](auto* s) {
             s->network_page->collector->setText(QStringLiteral("report.pskreporter.info"));
         },
         "The collector must be host:port, such as report.pskreporter.info:4739.", NETWORK_ROW},
    };
    open({{"language", "en"}, {"callsign", "JA1AAA"}});
    for (const Case& c : cases) {
        // Each settings() call loads the window from the config again, so only this case's edit is
        // present.
        ui::SettingsWindow* s = settings();  // reloaded: the last case's edit is gone
        // Row 2 is neither STATION_ROW nor NETWORK_ROW, so the jump to the offending page is
        // observable.
        s->nav->setCurrentRow(2);
        c.edit(s);
        EXPECT_FALSE(s->save_values()) << c.name;
        EXPECT_EQ(s->save_note->text(), QString::fromUtf8(c.note)) << c.name;
        EXPECT_EQ(s->stack->currentIndex(), c.row) << c.name;
        // The opening config had none of these keys. Their absence in both the live config and the
        // saved file proves that nothing was partly stored.
        for (const char* key : {"grid", "network", "pskreporter", "log"}) {
            EXPECT_FALSE(window->config.contains(key)) << c.name << ": " << key;
            EXPECT_FALSE(saved_config().contains(key)) << c.name << ": " << key;
        }
        s->close();
    }
}

}  // namespace
