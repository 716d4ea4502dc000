// The main window's services: language, secondary windows, window reset, settings apply, log
// backup and the close sequence.
#include <QCloseEvent>
#include <QMessageBox>
#include <QTimer>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>

#include "modem/tone_profiles.h"
#include "net/network_feeds.h"
#include "shell/test_switches.h"
#include "ui/main_window.h"
#include "ui/managed_window.h"
#include "ui/qt_paths.h"
#include "ui/settings_window.h"
#include "ui/spectrum_widget.h"
#include "ui/style.h"
#include "ui/translations.h"
#include "ui/window_placement.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>

namespace ui {
namespace {

// How long a close waits for the transmit and radio workers to report before it goes on
// without them: they honour their stop flags within a chunk or a wait, so only one that hangs
// takes longer.
constexpr std::chrono::seconds CLOSE_GRACE{2};
// How long a close waits for the PSK Reporter collector's name, when it is still being looked
// up and reports are queued: the operator expects them sent, but not to wait for a slow resolver.
constexpr std::chrono::seconds PSKR_FLUSH_WAIT{1};

}  // namespace
namespace {

// The order in which the close sequence and the window reset visit the secondary windows.
constexpr std::array<std::string_view, 8> WINDOW_ORDER = {"first_run", "settings",       "about",
                                                          "log_view",  "operating_note", "control",
                                                          "update",    "qso_confirm"};

std::size_t window_rank(std::string_view key) {
    return static_cast<std::size_t>(std::ranges::find(WINDOW_ORDER, key) - WINDOW_ORDER.begin());
}

// Sets a widget's value without running its change handlers.
template <typename Widget, typename Owner, typename Value>
void set_quietly(Widget* widget, void (Owner::*setter)(Value), Value value) {
    const bool blocked = widget->blockSignals(true);
    (widget->*setter)(value);
    widget->blockSignals(blocked);
}

}  // namespace

std::vector<ManagedWindow*> MainWindow::_secondary_windows() const {
    std::vector<ManagedWindow*> windows;
    for (const auto& window : _owned_windows) windows.push_back(window.get());
    std::ranges::stable_sort(
        windows, {}, [](const ManagedWindow* window) { return window_rank(window->geometry_key); });
    return windows;
}

void MainWindow::set_language(const std::string& new_lang) {
    if (new_lang == lang) return;
    lang = new_lang;
    config["language"] = lang;
    _save_config();
    retranslate();
    show_warning(true);
}

void MainWindow::reset_windows() {
    config["windows"] = shell::ConfigTree::object();
    setWindowState(windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized));
    restore_window_geometry(this, config, "main", QSize(1280, 800), QSize(320, 240));
    for (ManagedWindow* window : _secondary_windows()) {
        if (!window->isVisible()) continue;
        window->setWindowState(window->windowState() &
                               ~(Qt::WindowMaximized | Qt::WindowMinimized));
        restore_window_geometry(window, config, window->geometry_key, window->default_size,
                                window->minimum_size);
    }
    _save_config();
}

void MainWindow::_show_own_call(const QString& call) {
    // Nothing checks a call sign's length; a label as wide as a pasted paragraph would make the
    // window wider than the screen. Twenty wide letters hold any real call with its prefix and
    // suffix.
    call_lbl->ensurePolished();
    const QFontMetrics metrics = call_lbl->fontMetrics();
    const int room = metrics.horizontalAdvance(QString(20, QLatin1Char('W')));
    const QString shown = metrics.elidedText(call, Qt::ElideRight, room);
    call_lbl->setText(shown);
    call_lbl->setToolTip(shown == call ? QString() : call);
}

void MainWindow::apply_settings() {
    if (!config["tbsk"].is_object()) config["tbsk"] = shell::ConfigTree::object();
    config["tbsk"]["tone_profile"] = modem::normalize_profile();
    tone_status->setText(ui::tr(lang, "tone_native"));
    session.my_call = _own_call();
    _show_own_call(QString::fromStdString(session.my_call));

    const auto clamped = [this](std::initializer_list<const char*> keys, long long fallback,
                                int low, int high) {
        return static_cast<int>(
            std::clamp<long long>(shell::config_int(config, keys, fallback), low, high));
    };
    set_quietly(autocq_interval, &QSpinBox::setValue,
                clamped({"autocq", "interval_sec"}, 10, 5, 120));
    set_quietly(autocq_count, &QSpinBox::setValue, clamped({"autocq", "repeat_count"}, 10, 1, 999));
    set_quietly(allow_disconnected, &QCheckBox::setChecked,
                shell::config_bool(config, {"tx", "allow_disconnected"}, false));
    // On for a new installation (kept with the first-run window's answers); one that ran before
    // keeps doing what its operator knows.
    if (first_launch &&
        !(config["autocq"].is_object() && config["autocq"].contains("auto_sequence"))) {
        if (!config["autocq"].is_object()) config["autocq"] = shell::ConfigTree::object();
        config["autocq"]["auto_sequence"] = true;
    }
    set_quietly(auto_sequence, &QCheckBox::setChecked,
                shell::config_bool(config, {"autocq", "auto_sequence"}, false));
    set_quietly(free_de, &QCheckBox::setChecked,
                shell::config_bool(config, {"tx", "free_de_prefix"}, true));
    set_quietly(sq_value, &QSpinBox::setValue, clamped({"rx_display", "sq"}, 12, 0, 100));
    set_quietly(sensitivity, &QSlider::setValue,
                clamped({"rx_display", "sensitivity"}, 50, 0, 100));

    _rx_control_changed(sq_value->value(), false);
    _render_decode();  // the own call may have changed, and with it the calls to me
    _start_rx_if_changed();
    _apply_network_settings();
    _clock_update();
    _refresh_sequence_buttons();
}

bool MainWindow::backup_now(bool manual) {
    std::optional<std::filesystem::path> written;
    try {
        written = shell::backup_log(paths, 10);
    } catch (const std::exception& error) {
        _warn(ui::tr(lang, "backup_title"), QString::fromUtf8(error.what()));
        return false;
    }
    if (!written) {
        if (manual)
            show_status(QStringLiteral("バックアップするADIFがありません / No ADIF to back up"),
                        5000);
        return false;
    }
    if (!config["backup"].is_object()) config["backup"] = shell::ConfigTree::object();
    config["backup"]["pending_qsos"] = 0;
    _save_config();
    show_status(QStringLiteral("Backup: ") + path_text(written->filename()), 10000);
    return true;
}

void MainWindow::_warn(const QString& title, const QString& text) {
    if (shell::test_switch_on("MORIVANE_TEST_NO_DIALOGS")) {
        std::fprintf(stderr, "warning: %s: %s\n", title.toUtf8().constData(),
                     text.toUtf8().constData());
        return;
    }
    QMessageBox::warning(this, title, text);
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    apply_windows_caption_color(this);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // First of all, so that no CQ keys the radio while the window goes.
    stop_autocq(false);
    radio_session->set_polling(false);
    radio_session->stop_retrying();
    // The operator's stand-alone PTT test has nothing to finish: its waits end at once.
    radio_session->cancel_test();
    _rx_stop.request_stop();
    if (_rx_decoder) _rx_decoder->close();
    _transmitter->stop();
    if (radio_session->busy() || transmitting()) {
        const auto now = std::chrono::steady_clock::now();
        if (!_close_started) _close_started = now;
        if (now - *_close_started < CLOSE_GRACE) {
            // Never wait here: the workers report through the event loop this would block.
            event->ignore();
            QTimer::singleShot(150, this, &QWidget::close);
            return;
        }
        // A worker that ignores its stop (stuck in a driver) no longer holds the close; the
        // start-up ends the process without it. The radio's waits end at once from here on.
        radio_session->cancel();
    }
    radio_session->close();
    // Remembered for the next start (a silent radio still counts as connected).
    if (config.is_object() && (!config.contains("rig") || config["rig"].is_object()))
        config["rig"]["connect_at_start"] = radio_session->closed_connected();
    // The Settings window's close stops its check tone and refuses until the worker has
    // reported; a refused window would otherwise outlive this one.
    if (settings_window && settings_window->_monitor_active) {
        settings_window->close();
        event->ignore();
        QTimer::singleShot(100, this, &QWidget::close);
        return;
    }
    // The reports heard since the last send would otherwise wait for a turn that never comes.
    if (!feeds->flush_reports()) {
        const auto now = std::chrono::steady_clock::now();
        if (!_pskr_flush_started) _pskr_flush_started = now;
        if (now - *_pskr_flush_started < PSKR_FLUSH_WAIT) {
            event->ignore();
            QTimer::singleShot(50, this, &QWidget::close);
            return;
        }
    }
    save_window_geometry(this, config, "main");
    for (ManagedWindow* window : _secondary_windows()) {
        if (window->isVisible()) save_window_geometry(window, config, window->geometry_key);
        window->close();
    }
    _save_config();
    if (shell::config_bool(config, {"backup", "on_exit"}, true)) backup_now(false);
    feeds->close();
    event->accept();
}

}  // namespace ui
