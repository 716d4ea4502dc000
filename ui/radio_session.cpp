/*
 * Runs each radio operation of the main window off the GUI thread, one at a time. Every action
 * checks idle(), captures the shared controller, and passes a lambda to _radio_work(); that runs
 * it on a worker thread and posts the outcome back through the queued radio_done signal to
 * _radio_completed(). That single handler alone changes the connection state (the controller, last
 * frequency, features, filter) and emits status, changed and completed. A 2.5 s poll reads the
 * frequency, and with a visible viewer also the features and the filter. Three unanswered polls
 * mark the radio silent and start reconnect tries on a single-shot timer whose wait doubles up to
 * a limit.
 */
#include "ui/radio_session.h"

#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <utility>

#include "rig/controller_factory.h"
#include "rig/hamlib.h"
#include "rig/keying.h"
#include "rig/radio.h"
#include "rig/rig_settings.h"
#include "ui/radio_words.h"
#include "ui/translations.h"

namespace ui {
namespace {

using Controller = std::shared_ptr<rig::RadioController>;

// A failure of a radio operation whose text the operator sees verbatim.
class RadioFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Polls in a row without an answer before the radio counts as not answering: one lost reply
// is a glitch on the bus, three (7.5 s) a radio switched off or a cable pulled.
constexpr int RADIO_SILENT_POLLS = 3;

// The operator's message, with the controller's own reason for the last failure.
std::string worded_failure(const std::string& message, const rig::RadioController& controller) {
    // The message, the controller's family and its last error are combined, then turned back into
    // std::string so the result can be thrown as a RadioFailure.
    return ui::with_reason(QString::fromStdString(message), controller.family(),
                           controller.last_error())
        .toStdString();
}

}  // namespace

RadioSession::RadioSession(const shell::ConfigTree& config, std::function<bool()> transmitting,
                           QObject* parent)
    : QObject(parent), _config(config), _transmitting(std::move(transmitting)) {
    // The argument types are registered so the queued connection can copy them. Queued delivery
    // runs _radio_completed on this object's thread even though workers emit radio_done from
    // theirs.
    qRegisterMetaType<ui::RadioResult>();
    qRegisterMetaType<std::optional<QString>>();
    connect(this, &RadioSession::radio_done, this, &RadioSession::_radio_completed,
            Qt::QueuedConnection);
    _poll = new QTimer(this);
    _poll->setInterval(2500);
    connect(_poll, &QTimer::timeout, this, &RadioSession::_poll_radio);
    // Polling starts at once; _poll_radio() returns early until a radio is connected.
    _poll->start();
    _retry = new QTimer(this);
    _retry->setSingleShot(true);
    // The status line names the second of the next try; a coarse timer may come 5 % late.
    _retry->setTimerType(Qt::PreciseTimer);
    connect(_retry, &QTimer::timeout, this, &RadioSession::_retry_connection);
}

RadioSession::~RadioSession() {
    // Cancelling ends the controllers' waits first, so joining the worker threads does not hang on
    // a long radio operation.
    cancel();
    _workers.join_all();
}

void RadioSession::set_language(const std::string& lang) {
    _lang = lang;
}

std::string RadioSession::model() const {
    return rig::rig_settings_of(_config).model;
}

bool RadioSession::idle() const {
    // The transmitting callback counts as busy too, so no poll, connect or retry starts during a
    // transmission.
    return !_busy && !_transmitting();
}

void RadioSession::set_polling(bool on) {
    if (on)
        _poll->start();
    else
        _poll->stop();
}

void RadioSession::show_readings_in(QWidget* viewer) {
    _viewer = viewer;
}

void RadioSession::set_retry_intervals(std::chrono::milliseconds first,
                                       std::chrono::milliseconds longest) {
    // A zero first wait would stay zero when doubled, so it is raised to 1 ms; the longest wait
    // never falls below the first, e.g. (0, 0) gives 1 ms for both.
    _retry_first = std::max(first, std::chrono::milliseconds(1));
    _retry_longest = std::max(longest, _retry_first);
}

std::optional<std::chrono::milliseconds> RadioSession::next_retry_in() const {
    if (!_retry->isActive()) return std::nullopt;
    // The remaining time is clamped at zero so a timer that is already due never reports a
    // negative wait.
    return std::chrono::milliseconds(std::max(_retry->remainingTime(), 0));
}

void RadioSession::stop_retrying() {
    _retry->stop();
    if (!_retry_radio) return;
    // Its outcome no longer counts; the cancel ends its waits, so the worker reports soon.
    _retry_abandoned = true;
    _retry_radio->cancel.set();
}

void RadioSession::_plan_retry() {
    // Each wait doubles up to the longest: a restarted daemon or a re-plugged radio is found
    // within seconds, one switched off for the night costs a try every half minute.
    auto wait = _retry_first;
    // Worked example with first 1 s and longest 30 s: _failed_retries 0 gives 1 s, 3 gives 8 s,
    // and 5 gives 32 s, which min() cuts to 30 s. The loop stops at the cap, so a long streak
    // cannot overflow.
    for (int tried = 0; tried < _failed_retries && wait < _retry_longest; ++tried) wait *= 2;
    _retry->start(std::min(wait, _retry_longest));
}

QString RadioSession::_silent_text() const {
    // dynamic_cast yields null for controllers other than Hamlib, so only a Hamlib controller set
    // to the network rigctl model gets the daemon wording. The text names the port that last
    // answered.
    const auto* hamlib = dynamic_cast<const rig::HamlibController*>(_radio.get());
    const bool daemon = hamlib && hamlib->hamlib_model_id() == rig::HAMLIB_NET_RIGCTL;
    return not_answering_text(_lang, daemon, _answered_port);
}

void RadioSession::_retry_connection() {
    // A try runs only for a connected radio that is marked silent, and only when no other try is
    // in flight.
    if (!_radio || !_not_answering || _retry_radio) return;
    if (!idle()) {
        // A poll or a transmission first; the try follows as soon as it ends.
        _retry->start(250);
        return;
    }
    // The settings are read again on each try, so a controller built from the current
    // configuration replaces the silent one.
    const rig::RigSettings settings = rig::rig_settings_of(_config);
    Controller fresh;
    try {
        fresh = rig::create_controller(settings);
    } catch (const rig::ValidationError& invalid) {
        // Invalid settings end the tries: the single-shot timer has already fired and no new one
        // is planned.
        emit status(problem_text(_lang, settings.family(), invalid.problem(), invalid.reason()), 0);
        return;
    }
    // _retry_radio is set before the work starts, so toggle_connection(), reconnect() and
    // stop_retrying() can see that a try is in flight.
    _retry_radio = fresh;
    Controller old = _radio;
    // The try uses the port and baud that last answered, or "AUTO" where the radio reported none,
    // rather than the configured values.
    _radio_work(QStringLiteral("retry"),
                [old, fresh, port = _answered_port, baud = _answered_baud]() -> RadioResult {
                    // The silent connection may still hold the device or a dead socket: it
                    // goes first, sending a key-off it still keeps.
                    old->disconnect();
                    try {
                        const rig::RadioStatus status = fresh->connect(port, baud);
                        if (status.connected) return radio_result::Connected{fresh, status};
                        fresh->disconnect();
                        // When the status carries no reason of its own, the controller's last
                        // error explains the failure.
                        return radio_result::RetryFailed{status.reason.empty() ? fresh->last_error()
                                                                               : status.reason};
                    } catch (const rig::ValidationError& invalid) {
                        fresh->disconnect();
                        return radio_result::RetryFailed{invalid.reason()};
                    }
                });
}

void RadioSession::_forget_radio() {
    // Everything tied to the old connection is reset, so the next connect starts with no stale
    // frequency, features, filter or retry backoff.
    _radio.reset();
    _unanswered_polls = 0;
    _not_answering = false;
    _frequency_hz.reset();
    _features.clear();
    _filter.reset();
    _retry->stop();
    _failed_retries = 0;
}

bool RadioSession::reconnect() {
    if (_retry_radio) {
        // The try ends at once and counts as the disconnect; the new settings connect after it.
        stop_retrying();
        _reconnect_after_settings = true;
        return true;
    }
    // The return value says whether a disconnect is under way. When it finishes,
    // _radio_completed() sees _reconnect_after_settings and connects again with the new settings.
    if (!_radio || !idle()) return false;
    toggle_connection();
    _reconnect_after_settings = _busy;
    return _reconnect_after_settings;
}

void RadioSession::connect_if_idle() {
    if (!_radio && idle()) toggle_connection();
}

void RadioSession::cancel() {
    // Polling and tries stop, and the connected controller and any test controller are told to end
    // their waits.
    _poll->stop();
    stop_retrying();
    if (_radio) _radio->cancel.set();
    cancel_test();
}

void RadioSession::cancel_test() {
    if (_test_radio) _test_radio->cancel.set();
}

void RadioSession::close() {
    _poll->stop();
    stop_retrying();
    // std::exchange records, on the first close only, whether a radio was connected; later calls
    // keep that first answer.
    if (!std::exchange(_closed, true)) _closed_connected = _radio != nullptr;
    if (!_radio) return;
    // Unlike toggle_connection(), this disconnect runs on the calling thread.
    _radio->disconnect();
    _radio.reset();
}

void RadioSession::_radio_work(const QString& kind, std::function<RadioResult()> operation) {
    // Work offered while busy or transmitting is dropped, not queued, so each caller must check
    // and retry on its own.
    if (!idle()) return;
    _busy = true;
    emit changed();
    // Every exception is caught, so each started worker emits exactly one radio_done. That signal
    // is the only thing that clears _busy.
    _workers.start("MORIVANE radio", [this, kind, operation = std::move(operation)] {
        RadioResult result;
        try {
            result = operation();
        } catch (const std::exception& failure) {
            result = radio_result::Failed{QString::fromUtf8(failure.what())};
        } catch (...) {
            result = radio_result::Failed{QStringLiteral("unexpected failure")};
        }
        emit radio_done(kind, result);
    });
}

void RadioSession::toggle_connection() {
    if (_radio && _retry_radio) {
        // The operator's Disconnect ends a try to connect again at once; its end disconnects.
        stop_retrying();
        return;
    }
    if (!idle()) return;
    if (_radio) {
        // A pending retry timer is stopped so it cannot start a try after this disconnect.
        _retry->stop();
        Controller controller = _radio;
        _radio_work(QStringLiteral("disconnect"), [controller]() -> RadioResult {
            controller->disconnect();
            return radio_result::Disconnected{};
        });
        return;
    }
    // Invalid settings are reported before any thread starts, and _busy stays false.
    const rig::RigSettings settings = rig::rig_settings_of(_config);
    Controller controller;
    try {
        controller = rig::create_controller(settings);
    } catch (const rig::ValidationError& invalid) {
        emit status(problem_text(_lang, settings.family(), invalid.problem(), invalid.reason()),
                    10000);
        return;
    }
    const std::string port = settings.port;
    const std::string baud = settings.baud;
    // The language is copied because _lang may change while the worker runs.
    _radio_work(QStringLiteral("connect"), [controller, port, baud, lang = _lang]() -> RadioResult {
        const auto failure = [&](rig::Problem problem, const std::string& reason) {
            return RadioFailure(
                problem_text(lang, controller->family(), problem, reason).toStdString());
        };
        try {
            const rig::RadioStatus status = controller->connect(port, baud);
            // A refused connect is thrown as a RadioFailure, which _radio_work() turns into Failed
            // carrying the worded text.
            if (!status.connected) throw failure(status.problem, status.reason);
            return radio_result::Connected{controller, status};
        } catch (const rig::ValidationError& invalid) {
            // On any failure the controller is disconnected so the half-opened port is released;
            // the rethrow keeps the original message.
            controller->disconnect();
            throw failure(invalid.problem(), invalid.reason());
        } catch (...) {
            controller->disconnect();
            throw;
        }
    });
}

void RadioSession::_poll_radio() {
    if (!_radio || !idle()) return;
    // The full reading is taken only while the viewer is on screen, so the regular poll stays a
    // single frequency read.
    const bool full = _viewer && _viewer->isVisible();
    Controller controller = _radio;
    _radio_work(QStringLiteral("poll"), [controller, full]() -> RadioResult {
        radio_result::Polled polled;
        polled.frequency_hz = controller->read_frequency();
        if (full) {
            std::map<std::string, std::optional<bool>> features;
            for (const char* name : rig::RadioController::FEATURE_NAMES)
                features[name] = controller->read_feature(name);
            polled.features = std::move(features);
            polled.filter = controller->read_filter();
        }
        return polled;
    });
}

void RadioSession::toggle_feature(const std::string& name) {
    if (!_radio || _busy) return;
    const auto known = _features.find(name);
    // Only features that the last full poll read with a known state can be toggled; the request
    // asks for the opposite of that state.
    if (known == _features.end() || !known->second) return;
    const bool requested = !*known->second;
    Controller controller = _radio;
    const std::string failed = ui::tr(_lang, "radio_change_failed")
                                   .replace(QStringLiteral("{name}"), QString::fromStdString(name))
                                   .toStdString();
    _radio_work(QStringLiteral("feature"), [controller, name, requested, failed]() -> RadioResult {
        if (!controller->set_feature(name, requested))
            throw RadioFailure(worded_failure(failed, *controller));
        // The state read back from the radio is stored, not the one that was requested.
        return radio_result::FeatureSet{name, controller->read_feature(name)};
    });
}

void RadioSession::set_filter(int value) {
    if (!_radio || _busy || !_filter) return;
    Controller controller = _radio;
    const std::optional<rig::FilterState> expected = _filter;
    const std::string failed = ui::tr(_lang, "radio_change_failed")
                                   .replace(QStringLiteral("{name}"), "FILTER")
                                   .toStdString();
    // Returns the label of the option whose value matches, or an empty string when the value is
    // absent or no option matches.
    const auto label_of = [](const rig::FilterState& state, std::optional<int> value) {
        for (const auto& option : state.options)
            if (value && option.value == *value) return option.label;
        return std::string();
    };
    const std::string asked = label_of(*expected, value);
    _radio_work(
        QStringLiteral("filter"),
        [controller, value, expected, failed, asked, label_of, lang = _lang]() -> RadioResult {
            const bool set = controller->set_filter(value, expected);
            // Shown as the radio has it either way.
            radio_result::FilterSet done{controller->read_filter(), std::nullopt};
            if (set) return done;
            // held is the radio's current filter as text: its width when known (e.g. 500 gives
            // "500 Hz"), otherwise the label of its current value.
            const std::string held =
                done.filter && done.filter->width_hz
                    ? std::to_string(*done.filter->width_hz) + " Hz"
                    : (done.filter ? label_of(*done.filter, done.filter->value) : std::string());
            // The "kept" wording is used only when both labels are known and differ and the
            // controller reports no error of its own; otherwise the generic failure with its
            // reason is used.
            if (!asked.empty() && !held.empty() && held != asked &&
                controller->last_error().empty())
                done.refused =
                    ui::tr(lang, "radio_filter_kept")
                        .replace(QStringLiteral("{asked}"), QString::fromStdString(asked))
                        .replace(QStringLiteral("{held}"), QString::fromStdString(held));
            else
                done.refused = QString::fromStdString(worded_failure(failed, *controller));
            // A refusal is returned rather than thrown, so _filter still takes the filter the
            // radio actually holds.
            return done;
        });
}

void RadioSession::set_narrow() {
    if (!_radio || _busy || !_filter || !_filter->narrow) return;
    Controller controller = _radio;
    const std::optional<rig::FilterState> expected = _filter;
    const std::string failed = ui::tr(_lang, "radio_change_failed")
                                   .replace(QStringLiteral("{name}"), "NARROW")
                                   .toStdString();
    _radio_work(QStringLiteral("filter"), [controller, expected, failed]() -> RadioResult {
        // Narrow is switched to the opposite of the state last read.
        if (!controller->set_narrow(!*expected->narrow, expected))
            throw RadioFailure(worded_failure(failed, *controller));
        return radio_result::FilterSet{controller->read_filter(), std::nullopt};
    });
}

void RadioSession::tune_radio(std::int64_t hz) {
    if (!_radio || _busy) return;
    Controller controller = _radio;
    const std::string failed = ui::tr_utf8(_lang, "radio_frequency_failed");
    _radio_work(QStringLiteral("tune"), [controller, hz, failed]() -> RadioResult {
        if (!controller->set_frequency(hz)) throw RadioFailure(worded_failure(failed, *controller));
        // The frequency is read back after tuning; if that read fails, _radio_completed() keeps
        // the previous value.
        return radio_result::Tuned{controller->read_frequency()};
    });
}

void RadioSession::ptt_test() {
    if (!_radio || _busy) return;
    Controller controller = _radio;
    // The PTT method is taken from the configuration when the test starts.
    const std::string method = rig::rig_settings_of(_config).ptt;
    const std::string on_failed = ui::tr_utf8(_lang, "radio_ptt_on_failed");
    const std::string off_failed = ui::tr_utf8(_lang, "radio_ptt_off_failed");
    _radio_work(QStringLiteral("ptt"),
                [controller, method, on_failed, off_failed]() -> RadioResult {
                    // The close cancels the controller: the keyed half second ends with it.
                    const rig::PttTestResult test = rig::run_ptt_test(*controller, method);
                    const auto worded = [&](const std::string& message) {
                        return ui::with_reason(QString::fromStdString(message),
                                               controller->family(), test.reason)
                            .toStdString();
                    };
                    std::optional<std::string> failure;
                    if (!test.keyed) failure = worded(on_failed);
                    // When both halves fail, the key-off message is the one thrown.
                    if (!test.released) failure = worded(off_failed);
                    if (failure) throw RadioFailure(*failure);
                    return radio_result::PttTested{};
                });
}

bool RadioSession::standalone_ptt_test(const rig::RigSettings& settings) {
    // The test opens its own connection, so it runs only while no radio is connected and nothing
    // else is running.
    if (_radio || !idle()) return false;
    Controller controller;
    try {
        controller = rig::create_controller(settings);
    } catch (const rig::ValidationError& invalid) {
        // true also covers a refusal here, because the result is reported through completed() like
        // a finished test.
        emit completed(QStringLiteral("rig_test"),
                       problem_text(_lang, settings.family(), invalid.problem(), invalid.reason()));
        return true;
    }
    // _test_radio is kept so cancel_test() can interrupt the keyed wait.
    _test_radio = controller;
    _radio_work(QStringLiteral("rig_test"), [controller, settings, lang = _lang]() -> RadioResult {
        const rig::RadioFamily family = controller->family();
        const std::string test_failed = ui::tr_utf8(lang, "radio_test_failed");
        std::optional<QString> failure;
        try {
            const rig::RadioStatus status = controller->connect(settings.port, settings.baud);
            if (!status.connected) {
                failure = problem_text(lang, family, status.problem, status.reason);
            } else {
                // A cancel (the Settings window's close) ends the keyed wait at once.
                const rig::PttTestResult test = rig::run_ptt_test(*controller, settings.ptt);
                if (!test.ok())
                    failure = with_reason(ui::tr(lang, "ptt_test_failed"), family, test.reason);
            }
        } catch (const rig::ValidationError& invalid) {
            failure = QString::fromStdString(test_failed) +
                      problem_text(lang, family, invalid.problem(), invalid.reason());
        } catch (const std::exception& error) {
            failure = QString::fromStdString(test_failed + error.what());
        } catch (...) {
            failure = QString::fromStdString(test_failed + "unknown error");
        }
        // The controller is disconnected on every path, including after a failed connect or a
        // caught exception.
        controller->disconnect();
        if (failure) throw RadioFailure(failure->toStdString());
        return radio_result::RigTested{};
    });
    return true;
}

void RadioSession::_radio_completed(const QString& reported_kind, const RadioResult& result) {
    // _busy is cleared first so slots connected to the signals below can start new work. reap()
    // collects the finished worker thread.
    _busy = false;
    _workers.reap();
    QString kind = reported_kind;
    if (kind == QLatin1String("retry")) {
        _retry_radio.reset();
        const auto* made = std::get_if<radio_result::Connected>(&result);
        // std::exchange also resets the flag for the next try.
        if (std::exchange(_retry_abandoned, false)) {
            // Stopped by a Disconnect, new settings or the close: the silent connection was
            // already closed by the try, so the session ends disconnected.
            if (made) made->radio->disconnect();
            _radio_completed(QStringLiteral("disconnect"), radio_result::Disconnected{});
            return;
        }
        if (const auto* failed = std::get_if<radio_result::RetryFailed>(&result)) {
            ++_failed_retries;
            _plan_retry();
            // The wait is the interval _plan_retry() has just set, rounded up to whole seconds for
            // the text, so 2500 ms shows as 3.
            const auto wait = std::chrono::milliseconds(_retry->interval());
            const QString text = with_reason(_silent_text(), _radio->family(), failed->reason) +
                                 ui::tr(_lang, "radio_retry_in")
                                     .replace(QStringLiteral("{seconds}"),
                                              QString::number((wait.count() + 999) / 1000));
            emit status(text, 0);
            emit changed();
            emit completed(kind, text);
            return;
        }
        // It answers again: from here on as any connect.
        if (made) kind = QStringLiteral("connect");
    }
    const auto* failed = std::get_if<radio_result::Failed>(&result);
    std::optional<QString> shown = failed ? std::optional<QString>(failed->text) : std::nullopt;
    // A stand-alone test reports on the Settings window's page alone.
    const bool standalone = kind == QLatin1String("rig_test");
    if (standalone) _test_radio.reset();
    if (failed) {
        // A stand-alone test's failure reaches the caller only through completed(), not the status
        // line.
        if (!standalone) emit status(failed->text, 12000);
    } else if (const auto* made = std::get_if<radio_result::Connected>(&result)) {
        _radio = made->radio;
        _frequency_hz = made->status.frequency_hz;
        _unanswered_polls = 0;
        _not_answering = false;
        _retry->stop();
        _failed_retries = 0;
        // The port and baud that answered are kept for later tries, with "AUTO" where the radio
        // reported none.
        _answered_port = made->status.port.empty() ? std::string("AUTO") : made->status.port;
        _answered_baud = made->status.baud > 0 ? std::to_string(made->status.baud) : "AUTO";
        // A radio behind a network daemon has an address but no line speed.
        emit status(QString::fromStdString(made->status.port) +
                        (made->status.baud > 0
                             ? QStringLiteral(" / ") + QString::number(made->status.baud) +
                                   QStringLiteral(" bps")
                             : QString()),
                    6000);
    } else if (std::holds_alternative<radio_result::Disconnected>(result)) {
        _forget_radio();
    } else if (const auto* polled = std::get_if<radio_result::Polled>(&result)) {
        // A missed reply keeps the last frequency.
        if (polled->frequency_hz) _frequency_hz = polled->frequency_hz;
        // The last frequency stays for the log; only the state tells that it is old.
        _unanswered_polls = polled->frequency_hz ? 0 : _unanswered_polls + 1;
        const bool silent = _unanswered_polls >= RADIO_SILENT_POLLS;
        // Only the change into silence restarts the backoff and announces the first wait; further
        // misses leave the running plan alone.
        if (silent && !_not_answering) {
            _failed_retries = 0;
            _plan_retry();
            emit status(
                _silent_text() + ui::tr(_lang, "radio_retry_in")
                                     .replace(QStringLiteral("{seconds}"),
                                              QString::number((_retry_first.count() + 999) / 1000)),
                0);
        }
        if (!silent && _not_answering) {
            // The old connection answers again by itself: no try is needed any more.
            _retry->stop();
            _failed_retries = 0;
        }
        _not_answering = silent;
        // Features and filter are replaced only after a full poll; a frequency-only poll leaves
        // them as they were.
        if (polled->features) {
            _features = *polled->features;
            _filter = polled->filter;
        }
    } else if (const auto* feature = std::get_if<radio_result::FeatureSet>(&result)) {
        _features[feature->name] = feature->state;
    } else if (const auto* filter = std::get_if<radio_result::FilterSet>(&result)) {
        _filter = filter->filter;
        if (filter->refused) {
            // The refusal becomes the text passed on through completed().
            shown = filter->refused;
            emit status(*filter->refused, 12000);
        }
    } else if (const auto* tuned = std::get_if<radio_result::Tuned>(&result)) {
        if (tuned->frequency_hz) _frequency_hz = tuned->frequency_hz;
    } else if (std::holds_alternative<radio_result::PttTested>(result)) {
        emit status(ui::tr(_lang, "radio_ptt_confirmed"), 6000);
    }
    emit changed();
    emit completed(kind, shown);
    // If the controller still reports a key-off armed after the PTT test, listeners are told the
    // release is unconfirmed.
    if (kind == QLatin1String("ptt") && _radio && _radio->key_off_armed())
        emit key_off_unconfirmed();
    if (kind == QLatin1String("disconnect") && _reconnect_after_settings) {
        _reconnect_after_settings = false;
        // Deferring by a zero timer lets this handler finish first; toggle_connection() then finds
        // no radio and connects with the current configuration.
        QTimer::singleShot(0, this, &RadioSession::toggle_connection);
    }
    // After a connect with the viewer open, the first full reading is taken at once instead of up
    // to 2.5 s later.
    if (kind == QLatin1String("connect") && _viewer && _viewer->isVisible())
        QTimer::singleShot(0, this, &RadioSession::_poll_radio);
}

}  // namespace ui
