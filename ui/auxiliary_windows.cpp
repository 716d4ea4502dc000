// The main window's side of the auxiliary windows: Settings, the first-run window, the
// operating note, About, the log viewer and the update window, each created on its first
// request and kept for the rest of the run.
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include "shell/test_switches.h"
#include "ui/about_window.h"
#include "ui/first_run_window.h"
#include "ui/log_window.h"
#include "ui/main_window.h"
#include "ui/settings_window.h"
#include "ui/translations.h"
#include "ui/update_window.h"
#include "ui/warning_window.h"

namespace ui {
namespace {

// MORIVANE_TEST_FIRST_RUN: "close" closes the first-run window; "<language entry>|<call>"
// chooses the entry, types the call and presses Continue, as an operator would.
void answer_first_run_for_test(FirstRunWindow* window) {
    const QString answer = shell::test_switch("MORIVANE_TEST_FIRST_RUN");
    if (answer.isEmpty()) return;
    QTimer::singleShot(0, window, [window, answer] {
        if (answer == QLatin1String("close")) {
            window->close();
            return;
        }
        const QString entry = answer.section(QLatin1Char('|'), 0, 0);
        window->lang_combo->setCurrentText(entry);
        window->call_edit->setText(answer.section(QLatin1Char('|'), 1));
        window->go->click();
    });
}

}  // namespace

void MainWindow::_present(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
}

void MainWindow::show_warning(bool force) {
    if (!force && shell::config_bool(config, {"warning_ack"}, false)) return;
    _present(_secondary(warning_window));
}

void MainWindow::show_settings() {
    SettingsWindow* window = _secondary(settings_window, radio_session.get());
    window->load_values();
    _present(window);
}

void MainWindow::show_about() {
    _present(_secondary(about_window));
}

void MainWindow::show_log_window() {
    LogWindow* window = _secondary(log_window);
    window->refresh();
    _present(window);
}

void MainWindow::show_update() {
    _present(_secondary(update_window));
}

void MainWindow::first_run_if_needed() {
    if (first_launch || shell::config_string(config, {"callsign"}, "").empty()) {
        const bool created = first_run_window == nullptr;
        FirstRunWindow* window = _secondary(first_run_window);
        if (created) {
            connect(window, &FirstRunWindow::completed, this, &MainWindow::_first_run_complete);
            answer_first_run_for_test(window);
        }
        _present(window);
        return;
    }
    if (!shell::config_bool(config, {"warning_ack"}, false)) show_warning(true);
}

void MainWindow::_first_run_complete(const QString& new_lang, const QString& call) {
    lang = new_lang.toStdString();
    config["language"] = lang;
    config["callsign"] = call.toStdString();
    session.my_call = call.toStdString();
    _show_own_call(call);
    _save_config();
    retranslate();
    show_warning(true);
}

bool MainWindow::_monitor_playing() const {
    return settings_window != nullptr && settings_window->_monitor_active;
}

void MainWindow::open_folder(const std::filesystem::path& folder) {
    const QString path = QString::fromStdU16String(folder.u16string());
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(path))) return;
    show_status(ui::with_path(ui::tr(lang, "folder_open_failed"), path), 20000);
}

// An open viewer shows every contact as soon as it is written.
void MainWindow::_refresh_log_window() {
    if (log_window != nullptr) log_window->refresh();
}

}  // namespace ui
