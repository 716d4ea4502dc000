// The operating window: owner of the program's run-time state for the whole run (configuration,
// the current contact, the radio session, the workers' stop flags, the secondary windows and
// two timers). This file holds the fields, layout, menus, wiring and retranslation; each flow
// lives in a file of its own (rx_flow, tx_flow, sequence_panel, services); the radio's state and
// work live in the radio session (radio_session.h).
//
// Lifecycle: constructed hidden (folders ensured, configuration loaded, layout built, settings
// applied, reception started when an Audio IN is chosen) -> shown by the start-up -> operating
// -> closed (the close waits, without blocking, for the transmit and radio workers), which ends
// the event loop. The destructor stops and joins every thread the window and its radio session
// started.
//
// Workers report only through the signals below (the radio's through the radio session's),
// which Qt delivers queued on the GUI thread; every receive-side signal carries the reception
// generation, and handlers drop signals of a replaced reception run.
//
// Test hooks, read once in the constructor and meant only for the program's own tests; like
// every MORIVANE_TEST_* switch they exist only in builds made with the CMake option
// MORIVANE_TEST_SWITCHES (on by default, off for installed and packaged builds; see
// shell/test_switches.h):
//   MORIVANE_TEST_FAIL_MAIN_WINDOW=1  the constructor throws std::runtime_error after loading the
//                                     configuration, as a failing build of the window would
//   MORIVANE_TEST_ECHO_STATUS=1       every status-bar message is also written to standard
//                                     output as "status: <text>" (one line each), so that a test
//                                     can watch the status bar of a running process
//   MORIVANE_TEST_TRANSMIT=<text>     once the event loop runs, the radio of the configuration is
//                                     connected and <text> is sent as free text, so that a test
//                                     can signal a program whose transmitter is keyed
// and one read when the first-run window is created:
//   MORIVANE_TEST_FIRST_RUN=close     the first-run window is closed as soon as it shows
//   MORIVANE_TEST_FIRST_RUN=<entry>|<call>
//                                     the language entry ("English", "日本語") is chosen, the
//                                     call typed and Continue pressed, as an operator would
#pragma once

#include <QColor>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <any>
#include <array>
#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "modem/rx_decoder.h"
#include "modem/signal_view.h"
#include "net/udp_link.h"
#include "qso/adif.h"
#include "qso/qso.h"
#include "qso/worked_before.h"
#include "rig/civ.h"
#include "rig/worker_threads.h"
#include "shell/app_paths.h"
#include "shell/config_store.h"
#include "tx/transmitter.h"
#include "ui/decode_list.h"
#include "ui/radio_session.h"
#include "ui/rx_journal.h"
#include "ui/spectrum_widget.h"
#include "ui/station_marks.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QRadioButton;
class QScrollArea;
class QSlider;
class QSpinBox;
class QTimer;
class QVBoxLayout;
class QHBoxLayout;

namespace modem {
class AudioSystem;
}
namespace net {
class NetworkFeeds;
struct Reply;
struct Station;
}  // namespace net

namespace ui {

class ManagedWindow;
class SettingsWindow;
class AboutWindow;
class LogWindow;
class WarningWindow;
class FirstRunWindow;
class ControlWindow;
class UpdateWindow;
class QsoLogWindow;

// The loggers' and maps' settings of a configuration (section "network").
net::UdpSettings udp_settings(const shell::ConfigTree& config);

using Spectrum = SpectrumDb;  // dB, 0 ... 3000 Hz

// The decode list: read-only plain text; a double-click reaches the window's handler first and
// then selects the word as usual.
class DecodeView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit DecodeView(QWidget* parent = nullptr);
    std::function<void(QMouseEvent*)> on_double_click;

    // The mark column left of the text (station_flow): the marks of each row, by row position
    // (a text block's user state). The rows' text itself stays as the list's line format has it.
    struct RowMark {
        QString symbols;  // two symbols, "◆★"
        MarkColours colours;
    };
    void set_marks(std::vector<RowMark> marks);
    const std::vector<RowMark>& marks() const { return _marks; }
    QWidget* mark_column() const { return _mark_column; }

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class MarkColumn;
    void _build_mark_column();
    void _paint_marks(QPaintEvent* event);
    QWidget* _mark_column = nullptr;
    std::vector<RowMark> _marks;
};

// A push button whose whole text shows word-wrapped in a child label (the step buttons).
class QsoTextButton : public QPushButton {
    Q_OBJECT
public:
    explicit QsoTextButton(QWidget* parent = nullptr);
    void set_text(const QString& text);       // label text, accessible name, new size
    void set_template_pending(bool pending);  // grey while the text is still a template
    QString text_shown() const;
    bool template_pending() const { return _pending; }
    QLabel* label() const { return _label; }

private:
    QLabel* _label = nullptr;
    bool _pending = false;
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // licenses_dir: the licence folder when it is not licenses/ under base_dir (an installed
    // program's). Throws if the window cannot be built.
    explicit MainWindow(const std::filesystem::path& base_dir,
                        const std::filesystem::path& licenses_dir = {});
    ~MainWindow() override;

    // Shows an outcome in the status bar for timeout_ms (0: until the next message).
    void show_status(const QString& text, int timeout_ms);
    void retranslate();

    // --- services ---
    void set_language(const std::string& new_lang);
    void show_warning(bool force);
    void show_settings();
    void show_about();
    void show_log_window();
    void show_control();
    void show_update();
    // At the first start: the first-run window (language, call sign), then the operating note.
    void first_run_if_needed();
    void reset_windows();
    void apply_settings();
    bool backup_now(bool manual);

    // --- transmit ---
    // Starts a transmission; false when refused (the reason is in the status bar).
    bool tx(const std::string& text, tx::FrameKind kind = tx::FrameKind::free,
            bool allow_no_target = false, bool automatic = false);
    void stop_transmission();
    bool transmitting() const;  // from tx() until the radio is released and the outcome shown

    // --- receive ---
    void add_decode(const qso::DecodeRow& row);
    // Empties the decode list; the receive journal keeps what was heard.
    void clear_decodes();

    // --- sequence panel and AutoCQ ---
    void clear_session(bool keep_autocq = false);
    void stop_autocq(bool reply = false);
    // The program sends the contact's next steps itself (auto-sequence).
    bool sequencing() const { return _sequencing; }
    // What the decoder hears now; a quiet channel without a running reception.
    modem::ChannelState channel_state() const;

    // --- close ---
    // Raises every worker's stop flag and waits for the workers, at most `limit`. False when
    // some are still running: they are left as they are, and the caller must end the process
    // without destroying this window (the workers still use it).
    bool stop_workers_within(std::chrono::milliseconds limit);
    // Names of the workers still running.
    std::vector<std::string> running_workers() const;

    // --- the network feeds (network_flow): loggers and maps, PSK Reporter ---
    // Makes the feeds and wires their commands and problems to the window.
    void _build_feeds();
    // Gives the feeds the configuration's settings.
    void _apply_network_settings();
    // What the station shows now, as the feeds tell it.
    net::Station _station_now() const;
    // A listener's double-click on a decode: the row it names is selected (nothing is sent).
    void _listener_reply(const net::Reply& reply);
    // Colours the decode list's rows of the calls the listeners highlighted.
    void _apply_highlights();
    std::string _mode_text() const;  // the mode text listeners are given, "TBSK" by default
    std::string _grid() const;       // the own locator, or empty
    // A locator edited by hand into config.json: written as the Settings page writes it, or
    // dropped with a status line when it is none.
    void _check_grid();
    net::NetworkFeeds* feeds = nullptr;

    // --- logging ---
    // Offers the current contact for logging in the confirmation window.
    void offer_qso_log();
    // Appends the offered record and marks the offered contact logged (and the current one,
    // when it is still that contact); false when nothing was written.
    bool _log_session(const qso::QsoRecord& rec, qso::QsoSession& offered);

    std::filesystem::path base_dir;  // the installation folder
    shell::AppPaths paths;           // its folder layout, folders ensured
    shell::ConfigStore store;        // the configuration file
    bool first_launch = false;       // config.json did not exist before loading
    shell::ConfigTree& config;       // the store's live tree; windows change it in place
    std::string lang;                // "ja" or "en": the interface language
    qso::QsoSession session;         // the current contact

    // Monotonic seconds for the receive and AutoCQ time rules; tests replace it.
    std::function<double()> monotonic;
    // One per program; shared with the Settings window's check tone.
    std::shared_ptr<modem::AudioSystem> audio;

    // The radio: its connection, state and work (one operation at a time, never during a
    // transmission). Given to the control and Settings windows.
    std::unique_ptr<RadioSession> radio_session;

    // Secondary windows: absent until first asked for, then kept (closing one hides it).
    SettingsWindow* settings_window = nullptr;
    AboutWindow* about_window = nullptr;
    LogWindow* log_window = nullptr;
    WarningWindow* warning_window = nullptr;
    FirstRunWindow* first_run_window = nullptr;
    ControlWindow* control_window = nullptr;
    UpdateWindow* update_window = nullptr;
    QsoLogWindow* qso_log_window = nullptr;

    // Receive state (GUI thread).
    std::vector<qso::DecodeRow> _rows;
    ReceivedIds _received_ids;
    std::shared_ptr<modem::BurstDecoder> _rx_decoder;
    std::stop_source _rx_stop;
    std::optional<std::string> _rx_device;
    int _rx_generation = 0;
    bool _rx_active = false;
    std::string _rx_diag_stage = "idle";
    double _rx_last_decoded = 0.0;
    double _raw_last_time = 0.0;
    bool _clock_colon = true;

    // Asks the operator a yes/no question (a manual Send over a station being heard); tests
    // replace it. With MORIVANE_TEST_NO_DIALOGS=1 it writes the question to standard error and
    // answers yes.
    std::function<bool(const QString& text)> confirm;

    // Sequence panel.
    std::string _sequence_kind = "cq";
    std::string _preview_source = "sequence";  // or "free", or "sent" after a transmission
    int _autocq_sent = 0;
    // What the contact's station has sent, for the step selection; forgotten with the contact.
    bool _they_reported_first = false;
    bool _qsl_rcvd = false;
    // After the last CQ of a run: until this monotonic time a reply to it is still taken up.
    std::optional<double> _autocq_listen_until;
    bool _autocq_waiting_shown = false;  // the wait for a station on the air is in the status bar

signals:
    void rx_data(const ui::Spectrum& spectrum, double level, int generation);
    void rx_error(const QString& error, int generation);
    void rx_frame(const modem::ReceivedFrame& frame, int generation);
    void rx_diagnostic(const QString& stage, int generation);
    void rx_capture_done(const QString& path, const QString& error, int generation);
    void rx_decoder_error(const QString& reason, int generation);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

public:
    // --- handlers (public so that the secondary windows and the tests reach them) ---
    void _clock_tick();
    void _clock_update();
    void _spectrum_title();

    void _transmitted_audio(const ui::Spectrum& spectrum);
    // The watchdog has cut the transmission: the operator is told why, and whether the radio
    // confirmed the key-off.
    void _transmission_cut(std::chrono::milliseconds keyed_for, bool released);
    // Whether a manual transmission may start over what is being received now.
    bool _clear_to_send_manually();
    void _allow_disconnected_changed(bool value);
    void _transmission_completed(const tx::Outcome& outcome);

    void _start_rx_if_changed();
    void _rx_control_changed(int value, bool save = true);
    void _reset_rx_controls();
    void _capture_rx_input();
    // Arms a 10-s recording of Audio IN into path (the menu action asks for the path first).
    void _request_rx_capture(const std::filesystem::path& path);
    void _received_audio(const ui::Spectrum& spectrum, double level, int generation);
    void _received_frame(const modem::ReceivedFrame& frame, int generation);
    void _received_diagnostic(const QString& stage, int generation);
    void _rx_failed(const QString& error, int generation);
    // path empty: the recording could not be saved, for the reason in error.
    void _rx_capture_finished(const QString& path, const QString& error, int generation);
    void _rx_decoder_failed(const QString& reason, int generation);
    // rig.audio_in, with "UNSET" for an empty or absent value.
    std::string _audio_in_setting() const;
    void _render_decode();
    void _decode_double_click(QMouseEvent* event);
    // What a double-click on a row does: its sender becomes the target (nothing is sent).
    void _select_row(const qso::DecodeRow& row);

    // The station around the list (station_flow): who has been worked, the marks of the rows
    // and the alert for a call to me.
    // Reads the ADIF log on a worker thread; the index replaces the empty one when it arrives.
    void _load_worked_index();
    void _worked_index_loaded(qso::WorkedLoad load);
    // The marks of a row against the log and the band in use.
    qso::RowMarks _row_marks(const qso::DecodeRow& row);
    // A listed frame: the alert when it calls me.
    void _alert_if_called(const qso::DecodeRow& row);
    // Plays the alert on the computer's default output, never on Audio OUT to the radio.
    void _play_alert();
    // Gives each text block the marks and colours of the row it shows (its user state).
    void _mark_decode_rows(std::vector<DecodeView::RowMark> marks);
    qso::WorkedIndex worked_index;     // calls in the log and their bands
    bool worked_index_loaded = false;  // the log has been read (or found missing)
    std::shared_ptr<std::atomic<bool>> _alert_playing = std::make_shared<std::atomic<bool>>(false);
    bool _alert_refused_shown = false;  // the default output is the radio's: said once
    // What each listed text says to the own call (_message_marks_call), kept between renders.
    std::unordered_map<std::string, qso::RowMarks> _message_marks;
    std::string _message_marks_call;
    void _show_rx_stage(const std::string& stage);
    // Writes the text of key over the spectrum; a language change re-words it while it shows.
    void _spectrum_notice(const std::string& key);
    std::string _spectrum_notice_key;

    // The radio session's state changed: the top bar shows it.
    void _radio_changed();
    void _show_frequency();
    void _update_connection_label();

    QWidget* _seq_heading(QRadioButton*& radio, QLabel*& label, const std::string& kind);
    QsoTextButton* _sequence_button(QVBoxLayout* layout);
    void _select_sequence(const std::string& kind);
    void _sequence_changed(const std::string& kind);
    void _refresh_sequence_buttons();
    void _refresh_session();
    void _preview_free_text(const QString& text);
    // The size line of the free text, and the preview while it shows the free text.
    void _refresh_free_text();
    void _send_free_text();
    void _free_de_changed(bool value);
    // The step the contact needs next becomes the selected one (the TX box keeps its text).
    void _advance_step();
    // A message of the selected station moves the contact on; answered: it answered our CQ.
    void _note_peer_message(const qso::DecodeRow& row, bool answered);
    void _send_selected_sequence();
    void _send_report();
    void _toggle_autocq(bool checked);
    void _autocq_tick();
    void _style_autocq();
    void _autocq_interval_changed(int value);
    void _autocq_count_changed(int value);

    // The first-run window's answers: language and call sign take effect and are saved.
    void _first_run_complete(const QString& new_lang, const QString& call);
    // Whether the Settings window's check tone is playing now.
    bool _monitor_playing() const;
    // Creates a secondary window on its first request (it is kept for the rest of the run, and
    // closing it only hides it) and gives it the current language. args follow the window's
    // owner in its constructor.
    template <typename Window, typename... Args>
    Window* _secondary(Window*& field, Args... args) {
        if (field == nullptr) {
            auto window = std::make_unique<Window>(this, args...);
            field = window.get();
            _owned_windows.push_back(std::move(window));
        }
        field->set_language(lang);
        return field;
    }
    // Shows, raises and activates a window.
    static void _present(QWidget* window);
    // The configured own call, or "NOCALL".
    std::string _own_call() const;
    // Shows the own call in `call_lbl`; one too long for the bar ends in "…", whole in the tip.
    void _show_own_call(const QString& call);
    // Saves the configuration; a failure is shown in the status bar, never thrown.
    void _save_config();
    // The log viewer re-reads the log, when it exists.
    void _refresh_log_window();
    // Opens a folder in the desktop's file manager; where none opens (no desktop launcher), the
    // status bar says so and gives the folder's path.
    void open_folder(const std::filesystem::path& folder);
    // A warning box (with MORIVANE_TEST_NO_DIALOGS=1: a line on standard error instead).
    void _warn(const QString& title, const QString& text);

private:
    // Timers, widgets, menus and actions: private; each object is named after its member
    // (`_name_parts`), so that tests find it by that name.
    // Timers.
    QTimer* autocq_timer = nullptr;
    QTimer* sequence_timer = nullptr;  // the auto-sequence's wait: a clear channel, or an answer
    QTimer* clock_timer = nullptr;

    // Widgets (built by the layout).
    QScrollArea* main_scroll = nullptr;
    QLabel* connection_label = nullptr;
    QPushButton* connect_btn = nullptr;
    QLabel* frequency_label = nullptr;
    QPushButton* control_btn = nullptr;
    QLabel* tone_status = nullptr;
    QLabel* clock_lbl = nullptr;
    QLabel* call_lbl = nullptr;
    QGroupBox* spec_group = nullptr;
    SpectrumWidget* spectrum = nullptr;
    QLabel* sq_lab = nullptr;
    QSpinBox* sq_value = nullptr;
    QLabel* sq_state = nullptr;
    QLabel* level_lab = nullptr;
    QProgressBar* rx_meter = nullptr;
    QLabel* sensitivity_lab = nullptr;
    QSlider* sensitivity = nullptr;
    QLabel* sensitivity_value = nullptr;
    QPushButton* rx_reset = nullptr;
    QGroupBox* decode_group = nullptr;
    DecodeView* decode = nullptr;
    QLabel* hint = nullptr;
    QLabel* decode_legend = nullptr;  // what the marks in front of the rows mean
    QPushButton* decode_clear = nullptr;
    QScrollArea* right_scroll = nullptr;
    QGroupBox* qso_group = nullptr;
    std::map<std::string, QLabel*> field_labels;  // caption key -> caption label
    QLabel* his = nullptr;
    QLabel* af = nullptr;
    QLabel* snr = nullptr;
    QLabel* sent = nullptr;
    QLabel* rcvd = nullptr;
    QButtonGroup* sequence_select = nullptr;
    QRadioButton* cq_radio = nullptr;
    QLabel* cq_label = nullptr;
    QsoTextButton* cq_btn = nullptr;
    QPushButton* autocq_btn = nullptr;
    QCheckBox* auto_sequence = nullptr;
    QLabel* autocq_count_lab = nullptr;
    QSpinBox* autocq_count = nullptr;
    QLabel* autocq_times = nullptr;
    QLabel* autocq_interval_lab = nullptr;
    QSpinBox* autocq_interval = nullptr;
    QLabel* autocq_seconds = nullptr;
    QRadioButton* report_radio = nullptr;
    QLabel* report_label = nullptr;
    QsoTextButton* report_btn = nullptr;
    QLabel* a_lab = nullptr;
    QLineEdit* free_a = nullptr;
    QRadioButton* qsl_radio = nullptr;
    QLabel* qsl_label = nullptr;
    QsoTextButton* qsl_btn = nullptr;
    QLabel* b_lab = nullptr;
    QLineEdit* free_b = nullptr;
    QRadioButton* final_radio = nullptr;
    QLabel* final_label = nullptr;
    QsoTextButton* final_btn = nullptr;
    QPushButton* sequence_clear = nullptr;
    QPushButton* sequence_stop = nullptr;
    QPushButton* sequence_send = nullptr;
    QGroupBox* free_group = nullptr;
    QLabel* free_lab = nullptr;
    QLineEdit* free = nullptr;
    QPushButton* clear_btn = nullptr;
    QPushButton* free_btn = nullptr;
    QCheckBox* free_de = nullptr;  // "DE <own call>" in front of the free text
    QLabel* free_size = nullptr;   // bytes against the limit and seconds on the air
    QLabel* preview_lab = nullptr;
    QPlainTextEdit* preview = nullptr;
    QCheckBox* allow_disconnected = nullptr;
    QLabel* rx_diag_label = nullptr;

    // Menus and actions.
    QMenu* m_file = nullptr;
    QMenu* m_settings = nullptr;
    QMenu* m_lang = nullptr;
    QMenu* m_help = nullptr;
    QAction* a_open = nullptr;
    QAction* a_folder = nullptr;
    QAction* a_logview = nullptr;
    QAction* a_qso_log = nullptr;
    QAction* a_capture_rx = nullptr;
    QAction* a_exit = nullptr;
    QAction* a_settings = nullptr;
    QAction* a_ja = nullptr;
    QAction* a_en = nullptr;
    QAction* a_note = nullptr;
    QAction* a_reset = nullptr;
    QAction* a_update = nullptr;
    QAction* a_about = nullptr;

    void _build_layout();
    // Gives each timer, widget, menu and action of the window its member's name as object name.
    void _name_parts();
    void _build_top_bar(QVBoxLayout* content);
    QWidget* _build_left_pane();
    QWidget* _build_right_pane();
    QWidget* _build_sequence_group();
    void _build_menus();
    void _wire();
    void _try_close();
    void _stop_workers();
    void _journal(const qso::DecodeRow& row, const modem::ReceivedFrame& frame);
    // Capture thread: hands a finished recording to a saving thread.
    void _save_recording(std::filesystem::path path, std::vector<float> samples, int generation);
    // The secondary windows that exist, in the close sequence's order.
    std::vector<ManagedWindow*> _secondary_windows() const;

    bool _closing_accepted = false;
    // When the first close attempt found workers running: from CLOSE_GRACE on, the close no
    // longer waits for them.
    std::optional<std::chrono::steady_clock::time_point> _close_started;
    // When a close first found reports waiting for the collector's name being looked up.
    std::optional<std::chrono::steady_clock::time_point> _pskr_flush_started;
    std::vector<std::unique_ptr<ManagedWindow>> _owned_windows;
    std::unique_ptr<RxJournal> _rx_journal;
    bool _rx_journal_failed = false;  // its failure has been shown once

    // The recording request, handed from the GUI thread to the capture thread in one exchange.
    std::mutex _capture_request_mutex;
    std::optional<std::filesystem::path> _rx_capture_path;
    QString _rx_decoder_error;  // the decoder failure last shown, so that a repeat stays quiet

    // --- the contact's steps ---
    // A new contact: nothing its station sent before counts for the step selection.
    void _forget_progress();
    // The contact is complete (a final went out or came in): it is offered for logging, or
    // logged at once when the operator chose to log without being asked.
    void _contact_finished();
    // The current contact as a log record, as it stands now.
    qso::QsoRecord _record_now() const;
    // A transmission that went out becomes a row of the decode list of its own.
    void _list_own_transmission(const tx::Outcome& outcome);
    // The text the next transmission would send as it stands now (the loggers' "TX message");
    // empty when there is none or it would be refused.
    std::string _tx_message() const;
    // The text the step sends now, with the free texts as typed.
    std::string _step_text(const std::string& step) const;

    // --- auto-sequence: the steps after an answer, sent by the program ---
    void _auto_sequence_changed(bool value);
    // Starts sending the steps of the current contact; resume_autocq: AutoCQ calls again if the
    // contact is given up. With the step already sent (by hand), it waits for the answer.
    void _begin_sequence(bool resume_autocq, bool step_sent);
    // Ends it; reason_key: the status line that says why (none for an ending the operator chose).
    void _end_sequence(const char* reason_key = nullptr);
    // The selected step goes out as soon as the channel is clear.
    void _sequence_send_step();
    void _sequence_timeout();
    // A transmission of the contact ended.
    void _sequence_sent(const tx::Outcome& outcome);
    // Whether the program may still transmit on its own: not once the operator has left the
    // window untouched for the configured minutes (then AutoCQ and the auto-sequence stop, and
    // the status line says why).
    bool _automatic_allowed();
    bool eventFilter(QObject* watched, QEvent* event) override;

    // The band the decode list's log marks were judged against.
    std::string _marks_band;
    // The auto-sequence: running for the current contact, what it waits for, how often the
    // current step has gone out, and whether AutoCQ resumes if the contact is given up.
    bool _sequencing = false;
    bool _sequence_awaiting_answer = false;
    int _sequence_sends = 0;
    bool _sequence_resumes_autocq = false;
    std::string _final_sent_to;    // the station our last final went to
    shell::UtcTime _tx_started{};  // when the running (or last) transmission began
    // Monotonic time the operator last pressed a key or a button in this window; absent until
    // the program first wants to transmit on its own (opening the window counts as a touch).
    std::optional<double> _last_touch;

    std::unique_ptr<tx::Transmitter> _transmitter;  // joined before the window's state goes
    rig::WorkerThreads _workers;                    // last: joined before the state they use goes
};

}  // namespace ui

Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(ui::Spectrum)
Q_DECLARE_METATYPE(modem::ReceivedFrame)
