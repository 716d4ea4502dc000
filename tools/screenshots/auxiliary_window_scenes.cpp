#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <fstream>
#include <iterator>

#include "tools/screenshots/scenes.h"
#include "ui/about_window.h"
#include "ui/first_run_window.h"
#include "ui/log_window.h"
#include "ui/main_window.h"
#include "ui/settings_window.h"
#include "ui/update_window.h"
#include "ui/warning_window.h"

namespace screenshots {
namespace {

const char* const SETTINGS_PAGES[] = {"station", "rig", "audio",  "tbsk",
                                      "display", "log", "network"};

// A few contacts as the logging workflow writes them.
void write_sample_log(const std::filesystem::path& base) {
    std::ofstream log(base / "log" / "morivane.adi", std::ios::binary);
    log << "MORIVANE ADIF export\r\n<ADIF_VER:5>3.1.4 <PROGRAMID:8>MORIVANE <EOH>\r\n";
    const char* const calls[] = {"JA1ABC", "JH2XYZ", "7K3QRP", "JR6TBS"};
    for (int i = 0; i < 4; ++i)
        log << "<CALL:6>" << calls[i] << " <QSO_DATE:8>20251216 <TIME_ON:6>12" << 30 + i * 7
            << "00 <BAND:3>20m <FREQ:9>14.074000 <MODE:4>TBSK <RST_SENT:3>+05 "
               "<RST_RCVD:3>-08 <STATION_CALLSIGN:6>JA1ZZZ <EOR>\r\n";
}

}  // namespace

void auxiliary_window_scenes(Studio& studio, ui::MainWindow& window) {
    // First run, with the call-sign error shown.
    ui::FirstRunWindow* first = window._secondary(window.first_run_window);
    ui::MainWindow::_present(first);
    first->call_edit->clear();
    first->go->click();
    studio.shoot(first, "first_run");
    first->call_edit->setText(QStringLiteral("JA1ZZZ"));
    first->close();

    window.show_warning(true);
    studio.shoot(window.warning_window, "operating_note");
    window.warning_window->close();

    window.show_about();
    studio.shoot(window.about_window, "about");
    window.about_window->close();

    // Settings, page by page; the rig page with a refused address.
    window.show_settings();
    ui::SettingsWindow* settings = window.settings_window;
    settings->civ->setEditText(QStringLiteral("E0"));
    settings->save_values();
    for (int row = 0; row < static_cast<int>(std::size(SETTINGS_PAGES)); ++row) {
        settings->nav->setCurrentRow(row);
        studio.shoot(settings, std::string("settings_") + SETTINGS_PAGES[row]);
    }
    // The rig page with Hamlib: a model found by searching, and the shared rigctld.
    settings->nav->setCurrentRow(1);
    settings->test_note->clear();
    settings->maker->setCurrentIndex(settings->maker->findText(QStringLiteral("Hamlib")));
    settings->model_search->setText(QStringLiteral("7300"));
    settings->ptt->setCurrentIndex(settings->ptt->findText(QStringLiteral("RTS")));
    studio.shoot(settings, "settings_rig_hamlib");
    settings->model_search->setText(QStringLiteral("net rigctl"));
    studio.shoot(settings, "settings_rig_rigctld");
    settings->close();
    // A locator that is not one: the station page comes back with the reason beside Save.
    window.show_settings();
    settings->grid_edit->setText(QStringLiteral("PM9"));
    settings->save_values();
    studio.shoot(settings, "settings_locator_refused");
    settings->close();

    write_sample_log(studio.base);
    window.show_log_window();
    studio.wait(300);
    studio.shoot(window.log_window, "log_view");
    window.log_window->close();

    // The update window after a choice (refused here: this is not the packaged program).
    window.show_update();
    window.update_window->inspect_package(
        QStringLiteral("C:/Users/ham/Downloads/MORIVANE_0.16_win64.zip"));
    studio.shoot(window.update_window, "update");
    window.update_window->close();
}

}  // namespace screenshots
