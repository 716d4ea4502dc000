// The transmit workflow: the checks before a transmission, the worker that frames, modulates,
// keys, plays and unkeys, and the completion on the GUI thread.
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "modem/audio_io.h"
#include "modem/frame.h"
#include "modem/signal_view.h"
#include "modem/tone_profiles.h"
#include "rig/keying.h"
#include "shell/translations.h"
#include "ui/listen_before_talk.h"
#include "ui/main_window.h"
#include "ui/spectrum_widget.h"

namespace ui {
namespace {

constexpr std::size_t MAX_TX_BYTES = 512;
constexpr std::chrono::milliseconds PTT_PREROLL{200};  // keyed before the burst
constexpr std::chrono::milliseconds PTT_TAIL{200};     // keyed after the burst

// Everything the worker needs, copied on the GUI thread: the worker reads no window field.
struct TxJob {
    std::string text;
    QString kind;
    std::shared_ptr<rig::CIVController> controller;  // absent: transmitting disconnected
    std::string ptt;
    std::string audio_out;
    std::string profile;
    modem::TxWaveform waveform = modem::TxWaveform::shaped;
    std::string lang;
    std::stop_source stop_source;  // the watchdog's way to stop it
    std::stop_token stop;
    std::uint16_t sequence = 0;
    int frame_type = modem::TYPE_TEXT;
    std::optional<QString> report;
    double af_hz = modem::TX_AF_HZ;
};

int frame_type_of(const QString& kind) {
    if (kind == QLatin1String("cq")) return modem::TYPE_CQ;
    if (kind == QLatin1String("report")) return modem::TYPE_REPORT;
    if (kind == QLatin1String("qsl")) return modem::TYPE_QSL;
    if (kind == QLatin1String("final")) return modem::TYPE_FINAL;
    return modem::TYPE_TEXT;
}

// Until the stream reports its own, the watchdog allows this much for what it holds.
constexpr std::chrono::duration<double> ASSUMED_OUTPUT_LATENCY{1.0};

// Sleeps up to duration; true when the stop came first.
bool stopped_during(std::stop_token stop, std::chrono::milliseconds duration) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    woken.wait_for(lock, stop, duration, [] { return false; });
    return stop.stop_requested();
}

class TxFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace

bool MainWindow::tx(const std::string& text, const QString& kind, bool allow_no_target,
                    bool automatic) {
    const auto refuse = [this](const char* key, int ms) {
        show_status(shell::tr(lang, key), ms);
        return false;
    };
    if (text.empty()) return false;
    if (!allow_no_target && session.his_call.empty()) return refuse("no_target", 5000);
    const RadioSession& rig = *radio_session;
    if (_tx_busy || rig.radio_busy) return refuse("tx_busy", 5000);
    if (!rig.radio && !allow_disconnected->isChecked()) return refuse("tx_need_connection", 8000);
    // Keying a radio that does not answer would only fail at PTT, reported as an audio error.
    if (rig.radio && rig.radio_not_answering) return refuse("tx_radio_not_answering", 8000);
    if (_monitor_playing()) return refuse("monitor_playing", 5000);
    if (text.size() > MAX_TX_BYTES) return refuse("tx_too_long", 8000);
    if (!automatic && !_clear_to_send_manually()) return false;

    // The TX box shows what goes out, and keeps it after the transmission.
    preview->setPlainText(QString::fromStdString(text));
    _preview_source = "sent";
    _tx_busy = true;
    _tx_stop = std::stop_source();
    _tx_auto = automatic;
    _tx_call = session.his_call;
    _tx_cut = false;
    _tx_cut_released = false;
    spectrum->clear();
    _spectrum_title();
    rx_meter->setValue(0);
    sq_state->setStyleSheet(QStringLiteral("color:#777;"));
    connect_btn->setEnabled(false);
    sequence_send->setEnabled(false);
    free_btn->setEnabled(false);
    sequence_send->setToolTip(shell::tr(lang, "tx_busy"));
    free_btn->setToolTip(shell::tr(lang, "tx_busy"));
    show_status(shell::tr(lang, "tx_starting"), 0);

    TxJob job;
    job.text = text;
    job.kind = kind;
    job.controller = rig.radio;
    job.ptt = shell::config_string(config, {"rig", "ptt"}, "CI-V");
    job.audio_out = shell::config_string(config, {"rig", "audio_out"}, "");
    if (job.audio_out.empty()) job.audio_out = "AUTO";
    job.profile = shell::config_string(config, {"tbsk", "tone_profile"}, "");
    job.waveform = shell::config_bool(config, {"tbsk", "compatible_waveform"}, false)
                       ? modem::TxWaveform::unshaped
                       : modem::TxWaveform::shaped;
    job.lang = lang;
    job.stop_source = _tx_stop;
    job.stop = _tx_stop.get_token();
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    job.sequence = static_cast<std::uint16_t>(now_ms.count() & 0xFFFF);
    job.frame_type = frame_type_of(kind);
    if (kind == QLatin1String("report"))
        job.report = QString::fromStdString(qso::QsoSession::_snr_text(session.current_rx_snr));

    _workers.start("MORIVANE TX", [this, job = std::move(job), audio_system = audio,
                                   watchdog = _tx_watchdog.get()] {
        bool keyed = false;
        // Released on every way out of this worker, exceptions included.
        std::optional<rig::KeyedScope> key;
        bool success = false;
        std::string error;
        std::optional<double> width;
        std::chrono::steady_clock::time_point keyed_at;
        std::chrono::duration<double> burst{0.0};
        // What the watchdog sends from its own thread if this worker holds the radio too long.
        TxWatchdog::Release release;
        if (job.controller)
            release = [controller = job.controller, ptt = job.ptt] {
                return rig::release_transmitter_within(*controller, ptt, WATCHDOG_KEY_OFF_LIMIT);
            };
        try {
            const std::vector<std::uint8_t> frame =
                modem::pack_frame(job.frame_type, job.sequence, job.text);
            const std::vector<float> samples =
                modem::modulate_profile(job.profile, job.af_hz, frame, job.waveform);
            burst = std::chrono::duration<double>(static_cast<double>(samples.size()) /
                                                  modem::SAMPLE_RATE);
            width = modem::audio_occupied_bandwidth(samples).width_hz;
            if (*width > modem::AF_OBW_TARGET_HZ)
                throw TxFailure(
                    shell::with_width_hz(shell::tr(job.lang, "tx_audio_bandwidth_error"), *width)
                        .toStdString());
            audio_system->check_output(job.audio_out);
            bool go = !job.stop.stop_requested();
            if (go && job.controller) {
                key.emplace(*job.controller, job.ptt);
                if (!key->keyed()) {
                    // A key-on that was sent but not confirmed may still have keyed the radio.
                    (void)key->release();
                    throw TxFailure(key->reason().empty()
                                        ? std::string("PTT ON failed")
                                        : "PTT ON failed (Hamlib: " + key->reason() + ")");
                }
                keyed = true;
                keyed_at = std::chrono::steady_clock::now();
                watchdog->arm(keyed_at, keyed_limit(burst, ASSUMED_OUTPUT_LATENCY), job.stop_source,
                              release);
                go = !stopped_during(job.stop, PTT_PREROLL);
            }
            if (go) {
                success = audio_system->play_samples(
                    samples, job.audio_out, job.stop,
                    [this](std::span<const float> chunk) {
                        // The burst goes on while the receiver plans its transforms: a chunk
                        // whose spectrum cannot be had without waiting is not shown.
                        if (const auto measure = modem::measure_audio_without_waiting(chunk))
                            emit tx_data(measure->spectrum_db);
                    },
                    [&](double latency_s) {
                        if (keyed)
                            watchdog->arm(
                                keyed_at,
                                keyed_limit(burst, std::chrono::duration<double>(latency_s)),
                                job.stop_source, release);
                    });
                if (keyed && !job.stop.stop_requested()) stopped_during(job.stop, PTT_TAIL);
            }
        } catch (const std::exception& failure) {
            success = false;
            error = failure.what();
        } catch (...) {
            success = false;
            error = "unexpected failure";
        }
        if (keyed) {
            // The key-off below is bounded by itself, retries included; a watchdog still armed
            // would cut in on a refusal the operator is about to be told of anyway.
            watchdog->disarm();
            bool released = false;
            try {
                released = key->release();
            } catch (...) {
            }
            if (!released) {
                success = false;
                const std::string off = key->reason().empty()
                                            ? std::string("PTT OFF failed")
                                            : "PTT OFF failed (Hamlib: " + key->reason() + ")";
                error = error.empty() ? off : error + "; " + off;
            }
        }
        emit tx_done(job.kind, success && !job.stop.stop_requested(), QString::fromStdString(error),
                     job.report, width);
    });
    return true;
}

bool MainWindow::_clear_to_send_manually() {
    if (!channel_wait(channel_state())) return true;
    return confirm(shell::tr(lang, "tx_confirm_busy_channel"));
}

void MainWindow::_tx_watchdog_fired(std::chrono::milliseconds keyed_for, bool released) {
    _tx_cut = true;
    _tx_cut_released = released;
    // Said at once: a worker held by the sound driver may not report for a long time.
    show_status(shell::tr(lang, released ? "tx_cut_status" : "tx_cut_status_unconfirmed"), 0);
    QString text = shell::tr(lang, released ? "tx_cut" : "tx_cut_unconfirmed");
    text.replace(QStringLiteral("{seconds}"),
                 QString::number(static_cast<double>(keyed_for.count()) / 1000.0, 'f', 1));
    _warn(shell::tr(lang, "tx_cut_title"), text);
}

void MainWindow::stop_transmission() {
    stop_autocq(false);
    if (_tx_busy) _tx_stop.request_stop();
}

void MainWindow::_transmitted_audio(const ui::Spectrum& values) {
    if (_tx_busy) spectrum->set_samples(values);
}

void MainWindow::_allow_disconnected_changed(bool value) {
    if (!config["tx"].is_object()) config["tx"] = shell::ConfigTree::object();
    config["tx"]["allow_disconnected"] = value;
    _save_config();
}

void MainWindow::_transmission_completed(const QString& kind, bool success, const QString& error,
                                         const std::optional<QString>& report_value,
                                         const std::optional<double>& audio_width) {
    _tx_busy = false;
    _workers.reap();
    connect_btn->setEnabled(!radio_session->radio_busy);
    spectrum->clear();
    _spectrum_title();
    if (_audio_in_setting() == modem::AUDIO_UNSET)
        _spectrum_notice("select_audio_in");
    else if (!_rx_active)
        _spectrum_notice("rx_audio_error");
    free_btn->setEnabled(true);
    free_btn->setToolTip(QString());
    _refresh_sequence_buttons();

    // A reply taken up while this went out (a double-click, a logger's Reply) may have made
    // another station the contact: what was sent belongs to the one it was sent to.
    const bool same_contact = session.his_call == _tx_call;
    if (success && same_contact && kind == QLatin1String("report") && report_value) {
        session.report_sent = report_value->toStdString();
        sent->setText(*report_value);
    }
    QString message;
    if (_tx_cut) {
        // The worker's own key-off, once it returned, may have been confirmed where the
        // watchdog's was not.
        const bool released =
            _tx_cut_released || !radio_session->radio || !radio_session->radio->key_off_armed();
        message = shell::tr(lang, released ? "tx_cut_status" : "tx_cut_status_unconfirmed");
    } else if (!error.isEmpty()) {
        message = shell::tr(lang, "audio_error") + QStringLiteral(": ") + error;
    } else {
        message = shell::tr(lang, success ? "tx_complete" : "tx_stopped");
        if (success && audio_width)
            message += QStringLiteral("  ") +
                       shell::with_width_hz(shell::tr(lang, "tx_audio_bandwidth"), *audio_width);
    }
    show_status(message, 10000);
    if (success && same_contact && kind != QLatin1String("free")) _advance_step();
    // Kept only while no key-off was confirmed: the radio may still be on the air, and only the
    // operator can make sure it is not.
    if (radio_session->radio && radio_session->radio->key_off_armed())
        _warn(shell::tr(lang, "ptt_release_failed_title"), shell::tr(lang, "ptt_release_failed"));

    if (_tx_auto && autocq_btn->isChecked()) {
        if (!success) {
            stop_autocq(false);
        } else if (++_autocq_sent >= autocq_count->value()) {
            stop_autocq(false);
            // A station answering the last call is not lost for being late by a few seconds.
            _autocq_listen_until = monotonic() + autocq_interval->value();
        } else {
            autocq_timer->start(autocq_interval->value() * 1000);
        }
    }
}

}  // namespace ui
