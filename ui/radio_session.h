// The radio wing: the connection to the station's radio, whether an exchange with it is under
// way, what it last reported (frequency, features, filter) and every exchange with it. The main
// window owns one session; the control and Settings windows are given it and ask it for the
// radio's state and its operations.
//
// Each exchange runs on a short-lived worker of the session, at most one at a time and never
// while a transmission runs; it ends with `radio_done`, which the session handles on the GUI
// thread in `_radio_completed`. Only that handler changes the session's state, and then emits
// `changed` and `completed` for the windows that show it.
//
// Lifecycle: created with no radio and the poll timer running -> connected and disconnected as
// often as the operator asks -> `close` stops the poll and drops the connection (its key-off is
// kept until the controller goes) -> destroyed once `join_all` has waited for its workers.
//
// A connected radio that stops answering is connected again by the session itself: the first
// try a little after it fell silent, each further one later (2, 4, 8, 16, then every 30 s), each
// on a fresh controller through the same worker, until one answers (the usual connected path
// follows) or the operator's Disconnect, new settings or the close stop them at once.
//
// Threads: GUI thread only. The workers call only the controller they were handed and report
// only through `radio_done`, delivered queued. `cancel` may be raised at any time; it ends every
// reply wait of the controller at once.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "rig/radio_controller.h"
#include "rig/rig_settings.h"
#include "rig/worker_threads.h"
#include "shell/config_store.h"

class QTimer;
class QWidget;

namespace ui {

// What one exchange with the radio gave: one record per kind of exchange, or its failure.
namespace radio_result {
struct Failed {
    QString text;  // in the operator's words
};
struct Connected {
    std::shared_ptr<rig::RadioController> radio;
    rig::RadioStatus status;
};
struct Disconnected {};
struct Polled {
    std::optional<std::int64_t> frequency_hz;  // absent: the radio did not answer
    // Read only while the readings' window shows.
    std::optional<std::map<std::string, std::optional<bool>>> features;
    std::optional<rig::FilterState> filter;
};
struct FeatureSet {
    std::string name;
    std::optional<bool> state;  // as read back
};
struct FilterSet {
    std::optional<rig::FilterState> filter;  // as read back
    // The radio refused the choice or holds another width: why, in the operator's words.
    std::optional<QString> refused{};
};
struct Tuned {
    std::optional<std::int64_t> frequency_hz;  // as read back
};
struct PttTested {};
struct RigTested {};
struct RetryFailed {
    std::string reason;  // the radio family's own words, if any
};
}  // namespace radio_result

using RadioResult =
    std::variant<radio_result::Failed, radio_result::Connected, radio_result::Disconnected,
                 radio_result::Polled, radio_result::FeatureSet, radio_result::FilterSet,
                 radio_result::Tuned, radio_result::PttTested, radio_result::RigTested,
                 radio_result::RetryFailed>;

class RadioSession : public QObject {
    Q_OBJECT
public:
    // config: the live configuration; its "rig" section is read at each connect and PTT test.
    // transmitting: whether a transmission runs now (no radio work starts meanwhile).
    RadioSession(const shell::ConfigTree& config, std::function<bool()> transmitting,
                 QObject* parent = nullptr);
    ~RadioSession() override;

    // The language of the texts the session words ("ja" or "en").
    void set_language(const std::string& lang);

    // --- operations: each does nothing while busy or transmitting ---
    void toggle_connection();
    // Reads the frequency; also the features and the filter while the readings' window shows.
    void _poll_radio();
    void toggle_feature(const std::string& name);
    void set_filter(int value);
    void set_narrow();
    void tune_radio(std::int64_t hz);
    void ptt_test();
    // A PTT test of `settings` on a connection of its own, for a radio that is not connected (the
    // Settings window's page, saved or not): connects, keys for rig::PTT_TEST_SPAN, releases and
    // disconnects on the session's worker, so that no other exchange opens the port meanwhile.
    // Ends with `completed("rig_test", failure)`, the failure in the operator's words; the status
    // bar is left alone. False (nothing started) while a radio is connected or the session is
    // not idle.
    bool standalone_ptt_test(const rig::RigSettings& settings);
    // Ends the waits of a running stand-alone test at once; it still reports as usual.
    void cancel_test();

    // After the radio settings changed: a connected radio is disconnected, and connected again
    // with the new settings once the disconnect has ended. False when there was no connection
    // (or it was busy) and nothing started.
    bool reconnect();
    // Connects with the settings as they are, unless a connection exists or one is being made
    // or remade.
    void connect_if_idle();
    // The window that shows the features and the filter: while it is visible, every poll reads
    // them too.
    void show_readings_in(QWidget* viewer);
    // The wait before the first try to connect a silent radio again, and the longest wait between
    // two tries (each wait doubles up to it). 2 s and 30 s unless a test makes them shorter.
    void set_retry_intervals(std::chrono::milliseconds first, std::chrono::milliseconds longest);
    // Stops the tries to connect a silent radio again: the waiting one, and a running one at once
    // (its controller is cancelled). The radio stays not answering until it is disconnected.
    void stop_retrying();

    // The configured radio model ("IC-7300"), or empty.
    std::string model() const;
    // No radio work is running and none is held off by a transmission.
    bool idle() const;
    // A radio is connected and it answers.
    bool answering() const { return _radio && !_not_answering; }
    // A stand-alone PTT test runs (the session is busy with it).
    bool testing() const { return _test_radio != nullptr; }
    // A try to connect a silent radio again runs now (the session is busy with it); Disconnect
    // still ends it at once.
    bool retry_running() const { return _retry_radio != nullptr; }
    // The wait until the next try to connect a silent radio again; absent when none is planned.
    std::optional<std::chrono::milliseconds> next_retry_in() const;
    // Tries to connect the silent radio again that have failed since it fell silent.
    int failed_retries() const { return _failed_retries; }

    // --- close ---
    // Stops the poll and raises the controllers' cancel, so that a running exchange ends at once.
    void cancel();
    // Drops the connection (the GUI thread's last word with the radio at the program's end).
    void close();
    // A radio was connected (answering or not) when `close` first dropped it.
    bool closed_connected() const { return _closed_connected; }
    bool join_all_within(std::chrono::milliseconds limit) {
        return _workers.join_all_within(limit);
    }
    void join_all() { _workers.join_all(); }
    std::vector<std::string> running_workers() const { return _workers.running(); }

    // --- state (changed only by `_radio_completed`) ---
    // The connected radio's controller; empty while none is connected.
    const std::shared_ptr<rig::RadioController>& radio() const { return _radio; }
    // An exchange with the radio runs (or is held off by a transmission).
    bool busy() const { return _busy; }
    // The connected radio has let RADIO_SILENT_POLLS polls in a row go unanswered; cleared by the
    // next answer. Transmitting with it is refused meanwhile.
    bool not_answering() const { return _not_answering; }
    // The last frequency read; kept while the radio is silent (the log still needs one).
    const std::optional<std::int64_t>& frequency_hz() const { return _frequency_hz; }
    const std::map<std::string, std::optional<bool>>& features() const { return _features; }
    const std::optional<rig::FilterState>& filter() const { return _filter; }
    // A disconnect for new settings runs: a connect follows it.
    bool reconnect_pending() const { return _reconnect_after_settings; }
    // The routine poll (`_poll_radio` every 2500 ms), running from construction until `cancel`.
    const QTimer& poll_timer() const { return *_poll; }
    void set_polling(bool on);

    // Runs `operation` on a worker as the session's one exchange; an exception it throws becomes
    // Failed with its text. Nothing starts unless `idle`.
    void _radio_work(const QString& kind, std::function<RadioResult()> operation);
    // An exchange's report, on the GUI thread: the only place the state changes. Workers reach it
    // through `radio_done`; a report handed in directly (a reading of the tests') acts the same.
    void _radio_completed(const QString& kind, const ui::RadioResult& result);

signals:
    // A worker's report (queued to `_radio_completed`).
    void radio_done(const QString& kind, const ui::RadioResult& result);
    // The state changed: an exchange started or ended, or a reading arrived.
    void changed();
    // An exchange ended; failure: the operator's text of what went wrong, absent on success.
    void completed(const QString& kind, const std::optional<QString>& failure);
    // A status-bar message and how long it shows (0: until the next one).
    void status(const QString& text, int timeout_ms);
    // A PTT test ended without a confirmed key-off: the radio may still be on the air.
    void key_off_unconfirmed();

private:
    // Starts the next try to connect the silent radio again, or puts it off while another
    // exchange or a transmission runs.
    void _retry_connection();
    void _plan_retry();
    // The operator's words for the silent radio: what does not answer, and where.
    QString _silent_text() const;
    void _forget_radio();

    const shell::ConfigTree& _config;
    std::function<bool()> _transmitting;
    std::string _lang = "ja";
    std::shared_ptr<rig::RadioController> _radio;
    bool _busy = false;
    bool _not_answering = false;
    std::optional<std::int64_t> _frequency_hz;
    std::map<std::string, std::optional<bool>> _features;
    std::optional<rig::FilterState> _filter;
    bool _reconnect_after_settings = false;
    QTimer* _poll = nullptr;
    std::shared_ptr<rig::RadioController> _test_radio;  // a stand-alone test's, while it runs
    int _unanswered_polls = 0;
    QPointer<QWidget> _viewer;
    // Where the connected radio answered (device or host:port) and at which speed ("AUTO" for
    // none): a try to connect again goes straight there.
    std::string _answered_port;
    std::string _answered_baud = "AUTO";
    QTimer* _retry = nullptr;
    std::chrono::milliseconds _retry_first{2000};
    std::chrono::milliseconds _retry_longest{30000};
    int _failed_retries = 0;
    std::shared_ptr<rig::RadioController> _retry_radio;  // a running try's, while it runs
    bool _retry_abandoned = false;  // the running try was stopped: its outcome is dropped
    bool _closed = false;
    bool _closed_connected = false;
    rig::WorkerThreads _workers;  // last: joined before the state they use goes
};

}  // namespace ui

Q_DECLARE_METATYPE(ui::RadioResult)
Q_DECLARE_METATYPE(std::optional<QString>)
