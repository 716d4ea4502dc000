// The transmit workflow in the window: the checks before a transmission, what the window shows
// while it runs, and the outcome once the transmitter has released the radio.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include "rig/rig_settings.h"
#include "ui/main_window.h"
#include "ui/radio_words.h"
#include "ui/sequence_rules.h"
#include "ui/spectrum_widget.h"
#include "ui/translations.h"

namespace ui {
namespace {

// The worker's failures in the operator's words, in the order they happened.
QString failure_text(const tx::Outcome& outcome, const std::string& lang) {
    QStringList parts;
    for (const tx::Failure& failure : outcome.failures) {
        const auto with_reason = [&](const char* key) {
            // A key failure only comes from a radio, so the family is there whenever it gave a
            // reason.
            return ui::with_reason(ui::tr(lang, key),
                                   outcome.family.value_or(rig::RadioFamily::icom), failure.reason);
        };
        switch (failure.what) {
            case tx::Failure::What::too_wide:
                parts << ui::with_width_hz(ui::tr(lang, "tx_audio_bandwidth_error"),
                                           outcome.width_hz.value_or(0.0));
                break;
            case tx::Failure::What::audio:
                parts << QString::fromStdString(failure.reason);
                break;
            case tx::Failure::What::key_on:
                parts << with_reason("radio_ptt_on_failed");
                break;
            case tx::Failure::What::key_off:
                parts << with_reason("radio_ptt_off_failed");
                break;
        }
    }
    return parts.join(QStringLiteral("; "));
}

}  // namespace

bool MainWindow::tx(const std::string& text, tx::FrameKind kind, bool allow_no_target,
                    bool automatic) {
    const auto refuse = [this](const char* key, int ms) {
        show_status(ui::tr(lang, key), ms);
        return false;
    };
    if (text.empty()) return false;
    if (!allow_no_target && session.his_call.empty()) return refuse("no_target", 5000);
    const RadioSession& rig = *radio_session;
    if (transmitting() || rig.busy()) return refuse("tx_busy", 5000);
    if (!rig.radio() && !allow_disconnected->isChecked()) return refuse("tx_need_connection", 8000);
    // Keying a radio that does not answer would only fail at PTT, reported as an audio error.
    if (rig.radio() && rig.not_answering()) return refuse("tx_radio_not_answering", 8000);
    if (_monitor_playing()) return refuse("monitor_playing", 5000);
    if (text.size() > tx::MAX_TX_BYTES) return refuse("tx_too_long", 8000);
    if (!automatic && !_clear_to_send_manually()) return false;

    tx::Job job;
    job.text = text;
    job.kind = kind;
    job.controller = rig.radio();
    job.ptt = rig::rig_settings_of(config).ptt;
    job.audio_out = shell::config_string(config, {"rig", "audio_out"}, "");
    if (job.audio_out.empty()) job.audio_out = "AUTO";
    job.profile = shell::config_string(config, {"tbsk", "tone_profile"}, "");
    job.waveform = shell::config_bool(config, {"tbsk", "compatible_waveform"}, false)
                       ? modem::TxWaveform::unshaped
                       : modem::TxWaveform::shaped;
    job.contact = session.his_call;
    job.automatic = automatic;
    if (kind == tx::FrameKind::report)
        job.report = qso::QsoSession::_snr_text(session.current_rx_snr);
    if (!_transmitter->start(std::move(job))) return refuse("tx_busy", 5000);

    _tx_started = shell::ensure_utc();
    // The TX box shows what goes out, and keeps it after the transmission.
    preview->setPlainText(QString::fromStdString(text));
    _preview_source = "sent";
    spectrum->clear();
    _spectrum_title();
    rx_meter->setValue(0);
    sq_state->setStyleSheet(QStringLiteral("color:#777;"));
    connect_btn->setEnabled(false);
    sequence_send->setEnabled(false);
    free_btn->setEnabled(false);
    sequence_send->setToolTip(ui::tr(lang, "tx_busy"));
    free_btn->setToolTip(ui::tr(lang, "tx_busy"));
    show_status(ui::tr(lang, "tx_starting"), 0);
    return true;
}

bool MainWindow::transmitting() const {
    return _transmitter && _transmitter->busy();
}

bool MainWindow::_clear_to_send_manually() {
    if (!_transmitter->channel_busy()) return true;
    return confirm(ui::tr(lang, "tx_confirm_busy_channel"));
}

void MainWindow::_transmission_cut(std::chrono::milliseconds keyed_for, bool released) {
    // Said at once: a worker held by the sound driver may not report for a long time.
    show_status(ui::tr(lang, released ? "tx_cut_status" : "tx_cut_status_unconfirmed"), 0);
    QString text = ui::tr(lang, released ? "tx_cut" : "tx_cut_unconfirmed");
    text.replace(QStringLiteral("{seconds}"),
                 QString::number(static_cast<double>(keyed_for.count()) / 1000.0, 'f', 1));
    _warn(ui::tr(lang, "tx_cut_title"), text);
}

void MainWindow::stop_transmission() {
    _end_sequence();
    stop_autocq(false);
    _transmitter->stop();
}

void MainWindow::_transmitted_audio(const ui::Spectrum& values) {
    if (transmitting()) spectrum->set_samples(values);
}

void MainWindow::_allow_disconnected_changed(bool value) {
    if (!config["tx"].is_object()) config["tx"] = shell::ConfigTree::object();
    config["tx"]["allow_disconnected"] = value;
    _save_config();
}

void MainWindow::_transmission_completed(const tx::Outcome& outcome) {
    connect_btn->setEnabled(!radio_session->busy());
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
    const bool same_contact = session.his_call == outcome.contact;
    if (outcome.sent && same_contact && outcome.kind == tx::FrameKind::report && outcome.report) {
        session.report_sent = *outcome.report;
        sent->setText(QString::fromStdString(*outcome.report));
    }
    QString message;
    const QString error = failure_text(outcome, lang);
    if (outcome.cut) {
        // The worker's own key-off, once it returned, may have been confirmed where the
        // watchdog's was not.
        const bool released = outcome.cut_released || !radio_session->radio() ||
                              !radio_session->radio()->key_off_armed();
        message = ui::tr(lang, released ? "tx_cut_status" : "tx_cut_status_unconfirmed");
    } else if (!error.isEmpty()) {
        message = ui::tr(lang, "audio_error") + QStringLiteral(": ") + error;
    } else {
        message = ui::tr(lang, outcome.sent ? "tx_complete" : "tx_stopped");
        if (outcome.sent && outcome.width_hz)
            message += QStringLiteral("  ") +
                       ui::with_width_hz(ui::tr(lang, "tx_audio_bandwidth"), *outcome.width_hz);
    }
    show_status(message, 10000);
    if (outcome.sent) _list_own_transmission(outcome);
    if (outcome.sent && same_contact && outcome.kind != tx::FrameKind::free) _advance_step();
    const bool step = outcome.kind == tx::FrameKind::report || outcome.kind == tx::FrameKind::qsl ||
                      outcome.kind == tx::FrameKind::final;
    if (same_contact && step) _sequence_sent(outcome);
    // Our final ends the contact on our side: it is offered for the log as theirs would be.
    if (outcome.sent && same_contact && outcome.kind == tx::FrameKind::final) _contact_finished();
    // Kept only while no key-off was confirmed: the radio may still be on the air, and only the
    // operator can make sure it is not.
    if (radio_session->radio() && radio_session->radio()->key_off_armed())
        _warn(ui::tr(lang, "ptt_release_failed_title"), ui::tr(lang, "ptt_release_failed"));

    if (outcome.automatic && autocq_btn->isChecked()) {
        if (!outcome.sent) {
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

void MainWindow::_list_own_transmission(const tx::Outcome& outcome) {
    // Read with what was heard, the list shows the whole exchange. The row is ours: it is not
    // a decode for the loggers, nor anything received for the journal.
    qso::DecodeRow row;
    row.when = _tx_started;
    row.af_hz = modem::TX_AF_HZ;
    row.call = "--";
    row.text = outcome.text;
    row.own = true;
    append_row(_rows, row);
    _render_decode();
}

std::string MainWindow::_tx_message() const {
    // What Send would put on the air now, as it would go out: no template markers, and
    // nothing that would be refused.
    std::string text;
    if (transmitting() || _preview_source == "sent") {
        text = preview->toPlainText().toStdString();
    } else if (_preview_source == "free") {
        text = free_text_to_send(session, free->text().toStdString(), free_de->isChecked());
    } else if (_sequence_kind == "cq" || !session.his_call.empty()) {
        text = _step_text(_sequence_kind);
    }
    return text.size() > tx::MAX_TX_BYTES ? std::string() : text;
}

}  // namespace ui
