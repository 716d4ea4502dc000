// The Settings window: the station call sign, the rig connection (with a connection test and a
// PTT test), the audio devices (with a check tone), the fixed TBSK transmit format, the clock
// display and the log backup. Values change in the configuration only through Save; the
// connection test saves first.
//
// Lifecycle: created once by the main window and reused; before each showing it takes the main
// window's language and reloads its values (unsaved edits are dropped). Closing hides it, except
// while the check tone plays (the tone is stopped and the close refused) or a stand-alone rig
// test runs (the test is cancelled and the close refused): the operator closes it again once the
// activity has reported.
//
// Threads: the check tone runs on a worker of this window, which reports only through
// `monitor_finished` (queued to the GUI thread) and never touches a widget; the destructor stops
// and joins it. The rig tests, stand-alone ones included, run in the radio session, the one owner
// of the radio's port.
#pragma once

#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "rig/worker_threads.h"
#include "shell/config_store.h"
#include "ui/managed_window.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTimer;

namespace ui {

class MainWindow;

class NetworkPage;
class RadioSession;

class SettingsWindow : public ManagedWindow {
    Q_OBJECT
public:
    // main: the owner of the configuration, the store and the audio devices; radio_session: the
    // radio the rig tests share when it is connected. Both outlive the window.
    SettingsWindow(MainWindow* main, RadioSession* radio_session);

    MainWindow* const main;  // the owner: the station, its folders and its services
    // How long a test's result stays on the rig page before the note says the connection's
    // state again.
    static constexpr std::chrono::seconds RESULT_SHOWN{60};
    // Shortened by the tests.
    void set_result_lifetime(std::chrono::milliseconds lifetime);
    ~SettingsWindow() override;

    void set_language(const std::string& lang) override;  // and retranslates
    void retranslate();
    // Shows the configuration as it is stored now.
    void load_values();
    // Save: checks and stores the page's values; false (with the reason in `test_note`) when
    // nothing was stored.
    bool save_values();

    // The rig values of the page, unsaved: model, civ_address, com_port, civ_baud, cat_baud,
    // ptt, cat_stopbits, auto_data_mode, and hamlib_model (Hamlib's model number, or null for
    // an Icom or Yaesu radio).
    shell::ConfigTree rig_values() const;

    // Button handlers.
    void _connection_test();
    void _ptt_test();
    void _toggle_monitor();
    // Maker and model.
    void _refill_models();
    void _apply_model_defaults();
    // Hamlib: the model list shows the models matching the search text; the choice is kept
    // when it still matches.
    void _search_models();
    bool _hamlib() const;        // maker "Hamlib" is chosen
    int _hamlib_choice() const;  // its chosen model number, 0 for none

    RadioSession* const radio_session;

    // A stand-alone PTT test of the page's values runs in the radio session.
    bool testing() const;
    // The check tone plays (read by the main window's transmit check).
    bool _monitor_active = false;
    std::stop_source _monitor_stop;

    QListWidget* nav = nullptr;
    QStackedWidget* stack = nullptr;
    QLabel* save_note = nullptr;
    QPushButton* save_btn = nullptr;
    QPushButton* close_btn = nullptr;
    // Station
    QLabel* call_label = nullptr;
    QLineEdit* call_edit = nullptr;
    QLabel* grid_label = nullptr;
    QLineEdit* grid_edit = nullptr;  // Maidenhead locator, 4 or 6 characters; may be empty
    QLabel* grid_note = nullptr;
    // Rig
    QLabel* maker_label = nullptr;
    QComboBox* maker = nullptr;
    QLabel* model_label = nullptr;
    QComboBox* model = nullptr;
    QLineEdit* model_search = nullptr;  // Hamlib only: narrows the model list
    QLabel* com_label = nullptr;
    QComboBox* com = nullptr;
    QComboBox* civ = nullptr;  // editable, no entries
    QComboBox* baud = nullptr;
    QComboBox* ptt = nullptr;
    QComboBox* stopbits = nullptr;
    QPushButton* conn_btn = nullptr;
    QPushButton* ptt_btn = nullptr;
    QLabel* test_note = nullptr;
    // Audio
    QLabel* ain_label = nullptr;
    QComboBox* ain = nullptr;
    QLabel* aout_label = nullptr;
    QComboBox* aout = nullptr;
    QLabel* audio_note = nullptr;
    QPushButton* monitor_btn = nullptr;
    QLabel* monitor_note = nullptr;
    // TBSK
    QLabel* tone_format_label = nullptr;
    QLabel* tone_detail = nullptr;
    QLabel* tone_note = nullptr;
    QCheckBox* compatible_waveform = nullptr;
    QLabel* waveform_note = nullptr;
    QLabel* sequence_repeats_label = nullptr;
    QSpinBox* sequence_repeats = nullptr;  // times an unanswered step goes out again
    QLabel* untouched_limit_label = nullptr;
    QSpinBox* untouched_limit = nullptr;  // minutes untouched before automatic TX stops
    QLabel* automatic_note = nullptr;
    // Display
    QCheckBox* show_jst = nullptr;
    QCheckBox* alert_sound = nullptr;  // display.alert_sound: a chime when a station calls me
    QLabel* alert_sound_note = nullptr;
    QLabel* utc_note = nullptr;
    QLabel* window_note = nullptr;
    // Log
    QLabel* backup_title = nullptr;
    QLabel* backup_desc = nullptr;
    QCheckBox* backup_exit = nullptr;
    QCheckBox* backup_every = nullptr;
    QSpinBox* backup_count = nullptr;
    QPushButton* backup_now = nullptr;
    QLabel* log_path_label = nullptr;
    QLineEdit* log_path = nullptr;
    QCheckBox* adif_registered = nullptr;     // the registered ADIF mode instead of "TBSK"
    QCheckBox* log_without_asking = nullptr;  // a finished contact is logged at once
    QLabel* adif_mode_note = nullptr;
    // Network
    NetworkPage* network_page = nullptr;

signals:
    void monitor_finished(const QString& result);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* _station_page();
    QWidget* _rig_page();
    QWidget* _audio_page();
    QWidget* _tbsk_page();
    QWidget* _display_page();
    QWidget* _log_page();
    void _fill_audio(QComboBox* combo, bool input);
    void _select_audio(QComboBox* combo, const QString& value);
    // The shared radio's connection or PTT test ended: the rig page says how, while it shows; a
    // stand-alone test's end always shows, and frees the test buttons.
    void _radio_completed(const QString& kind, const std::optional<QString>& failure);
    // The rig page's note follows the connection: when it changes (connected, not answering,
    // disconnected), and when a test's result has shown for RESULT_SHOWN, the note says what the
    // connection is now, so no old result reads as the present one.
    void _show_radio_state();
    void _monitor_done(const QString& result);
    // The report option of the network page follows the call sign and locator typed here.
    void _station_edited();
    // A value that cannot be saved: its page is shown and the reason beside Save.
    bool _refuse(int page, std::string_view key);

    QTimer* _note_expiry = nullptr;
    std::string _radio_state_shown;  // the connection state the note was last brought up to

    rig::WorkerThreads _workers;  // last: joined before the rest goes
};

// Selects the entry whose data is `value`; when there is none, appends "{value} (unavailable)"
// with that data and selects it, so that a port or device that is gone is kept on the next save.
void select_stored(QComboBox* combo, const QString& value);
// The port field: a listed port is selected by its device; any other is shown as it stands, as
// if typed (a pseudo-terminal, a bridge, a port the system list misses).
void select_port(QComboBox* combo, const QString& value);
// The port the field names: the device of a listed entry whose text it shows, else the typed
// text itself (trimmed).
QString port_value(const QComboBox* combo);

}  // namespace ui
