// The QSO sequence panel: the four step buttons that only select, the one Send button, the
// information card, the free-text preview and AutoCQ.
#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "shell/number_text.h"
#include "tx/listen_before_talk.h"
#include "ui/main_window.h"
#include "ui/sequence_rules.h"
#include "ui/style.h"
#include "ui/translations.h"

namespace ui {
namespace {

const char* const STEPS[] = {"cq", "report", "qsl", "final"};
// Between two looks at a radio operation that holds up an AutoCQ call.
constexpr std::chrono::milliseconds AUTOCQ_RADIO_RECHECK{100};
// The auto-sequence answers a moment after the other station's message: its radio needs that
// long to go back to receive after its transmission.
constexpr std::chrono::milliseconds SEQUENCE_ANSWER_DELAY{1000};
// Times an unanswered step is sent again before the contact is given up, and the minutes the
// window may stay untouched before the program stops transmitting on its own.
constexpr long long DEFAULT_SEQUENCE_REPEATS = 3;
constexpr long long DEFAULT_UNTOUCHED_MINUTES = 10;

tx::FrameKind frame_kind_of(std::string_view step) {
    if (step == "cq") return tx::FrameKind::cq;
    if (step == "report") return tx::FrameKind::report;
    if (step == "qsl") return tx::FrameKind::qsl;
    return tx::FrameKind::final;
}

QString upper(const std::string& kind) {
    return QString::fromStdString(kind).toUpper();
}

}  // namespace

QWidget* MainWindow::_seq_heading(QRadioButton*& radio_button, QLabel*& label,
                                  const std::string& kind) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 0);
    radio_button = new QRadioButton;
    radio_button->setAccessibleName(upper(kind));
    sequence_select->addButton(radio_button);
    label = new QLabel;
    label->setStyleSheet(QStringLiteral("color:%1;font-weight:800;").arg(QLatin1String(BURGUNDY)));
    layout->addWidget(radio_button);
    layout->addWidget(label);
    layout->addStretch();
    return row;
}

QsoTextButton* MainWindow::_sequence_button(QVBoxLayout* layout) {
    auto* button = new QsoTextButton;
    layout->addWidget(button);
    return button;
}

void MainWindow::_select_sequence(const std::string& kind) {
    QRadioButton* radios[] = {cq_radio, report_radio, qsl_radio, final_radio};
    for (std::size_t i = 0; i < 4; ++i)
        if (kind == STEPS[i]) radios[i]->setChecked(true);
    _sequence_changed(kind);
}

void MainWindow::_sequence_changed(const std::string& kind) {
    _sequence_kind = kind;
    _preview_source = "sequence";
    if (preview != nullptr) _refresh_sequence_buttons();
}

void MainWindow::_refresh_sequence_buttons() {
    if (preview == nullptr) return;  // still being built
    const std::string a = free_a->text().toStdString();
    const std::string b = free_b->text().toStdString();
    QsoTextButton* buttons[] = {cq_btn, report_btn, qsl_btn, final_btn};
    for (std::size_t i = 0; i < 4; ++i) {
        buttons[i]->set_text(QString::fromStdString(session.sequence_preview(STEPS[i], a, b)));
        buttons[i]->set_template_pending(i != 0 && session.his_call.empty());
    }
    const bool target_missing = _sequence_kind != "cq" && session.his_call.empty();
    sequence_send->setEnabled(!transmitting() && !target_missing);
    // A greyed button says what it waits for.
    sequence_send->setToolTip(transmitting()   ? ui::tr(lang, "tx_busy")
                              : target_missing ? ui::tr(lang, "no_target")
                                               : QString());
    if (_preview_source == "sequence")
        preview->setPlainText(
            QString::fromStdString(session.sequence_preview(_sequence_kind, a, b)));
    free_de->setText(QStringLiteral("DE ") + QString::fromStdString(session.my_call));
    _refresh_free_text();
}

void MainWindow::_refresh_free_text() {
    const std::string text =
        free_text_to_send(session, free->text().toStdString(), free_de->isChecked());
    if (_preview_source == "free") preview->setPlainText(QString::fromStdString(text));
    const TxSize size = tx_size(text);
    free_size->setText(
        ui::tr(lang, "free_size")
            .replace(QStringLiteral("{bytes}"), QString::number(size.bytes))
            .replace(QStringLiteral("{seconds}"), QString::number(size.seconds, 'f', 1)));
    free_size->setStyleSheet(size.bytes > 512 ? QStringLiteral("color:#b00020;font-weight:700;")
                                              : QStringLiteral("color:#666;"));
}

void MainWindow::_send_free_text() {
    const std::string text =
        free_text_to_send(session, free->text().toStdString(), free_de->isChecked());
    if (text.empty()) {
        show_status(ui::tr(lang, "free_empty"), 5000);
        return;
    }
    tx(text, tx::FrameKind::free, true);
}

void MainWindow::_free_de_changed(bool value) {
    if (!config["tx"].is_object()) config["tx"] = shell::ConfigTree::object();
    config["tx"]["free_de_prefix"] = value;
    _save_config();
    _refresh_free_text();
}

void MainWindow::_forget_progress() {
    _they_reported_first = false;
    _qsl_rcvd = false;
}

void MainWindow::_advance_step() {
    ContactProgress progress;
    progress.target = !session.his_call.empty();
    progress.report_sent = !session.report_sent.empty();
    progress.report_rcvd = !session.report_rcvd.empty();
    progress.they_reported_first = _they_reported_first;
    progress.qsl_rcvd = _qsl_rcvd;
    const std::string step = needed_step(progress);
    if (step == _sequence_kind) return;
    QRadioButton* radios[] = {cq_radio, report_radio, qsl_radio, final_radio};
    for (std::size_t i = 0; i < 4; ++i) {
        const QSignalBlocker quiet(radios[i]);
        radios[i]->setChecked(step == STEPS[i]);
    }
    _sequence_kind = step;
    _refresh_sequence_buttons();
}

void MainWindow::_note_peer_message(const qso::DecodeRow& row, bool answered) {
    if (session.his_call.empty() ||
        QString::fromStdString(row.call).compare(QString::fromStdString(session.his_call),
                                                 Qt::CaseInsensitive) != 0)
        return;
    const std::string step = peer_step(session, row.text);
    if (step == "report" && session.report_sent.empty()) _they_reported_first = true;
    if (step == "qsl") _qsl_rcvd = true;
    const std::string armed = _sequence_kind;
    if (!step.empty() || answered) _advance_step();
    // Their QSL again after our final: they did not hear it, and the auto-sequence, which
    // ended with that final, sends it once more.
    if (step == "qsl" && !_sequencing && _final_sent_to == session.his_call &&
        auto_sequence->isChecked()) {
        _sequencing = true;
        _sequence_resumes_autocq = false;
        _sequence_sends = 0;
    }
    if (_sequencing && !step.empty()) {
        // Their answer: the next step goes out, and the count of tries starts again.
        _sequence_sends = 0;
        if (step == "final") {
            _end_sequence();  // the contact is complete on their side
        } else {
            _sequence_awaiting_answer = false;
            sequence_timer->start(static_cast<int>(SEQUENCE_ANSWER_DELAY.count()));
        }
    }
    // Their answer arms the next step: the TX box stops showing what we sent before it, so that
    // it reads what Send sends now. Free text being typed keeps the box.
    if (_sequence_kind != armed && _preview_source == "sent") {
        _preview_source = "sequence";
        _refresh_sequence_buttons();
    }
}

void MainWindow::_refresh_session() {
    his->setText(session.his_call.empty() ? QStringLiteral("--")
                                          : QString::fromStdString(session.his_call));
    af->setText(QString::number(session.af_hz) + QStringLiteral(" Hz"));
    if (session.current_rx_snr) {
        snr->setText(QString::fromStdString(shell::fixed_text(*session.current_rx_snr, 1, true)) +
                     QStringLiteral(" dB"));
    } else {
        snr->setText(QStringLiteral("-- dB"));
    }
    sent->setText(session.report_sent.empty() ? QStringLiteral("--")
                                              : QString::fromStdString(session.report_sent));
    rcvd->setText(session.report_rcvd.empty() ? QStringLiteral("--")
                                              : QString::fromStdString(session.report_rcvd));
    _refresh_sequence_buttons();
}

void MainWindow::_preview_free_text(const QString&) {
    _preview_source = "free";
    _refresh_free_text();
}

void MainWindow::_send_selected_sequence() {
    if (_sequence_kind == "report")
        _send_report();
    else
        tx(_step_text(_sequence_kind), frame_kind_of(_sequence_kind), _sequence_kind == "cq");
}

void MainWindow::_send_report() {
    if (session.his_call.empty()) {
        show_status(ui::tr(lang, "no_target"), 5000);
        return;
    }
    tx(_step_text("report"), tx::FrameKind::report);
}

void MainWindow::clear_session(bool keep_autocq) {
    _end_sequence();
    if (!keep_autocq) stop_autocq(false);
    session = qso::QsoSession(_own_call());
    _forget_progress();
    free_a->clear();
    free_b->clear();
    free->clear();
    _preview_source = "sequence";
    _refresh_session();
}

void MainWindow::_toggle_autocq(bool checked) {
    _style_autocq();
    if (!checked) {
        autocq_timer->stop();
        _autocq_listen_until.reset();
        _transmitter->stop();
        show_status(ui::tr(lang, "autocq_stopped"), 3000);
        return;
    }
    if (transmitting() || radio_session->busy()) {
        stop_autocq(false);
        show_status(ui::tr(lang, "tx_busy"), 6000);
        return;
    }
    if (!radio_session->radio() && !allow_disconnected->isChecked()) {
        stop_autocq(false);
        show_status(ui::tr(lang, "tx_need_connection"), 10000);
        return;
    }
    clear_session(true);
    _autocq_sent = 0;
    _autocq_listen_until.reset();
    _autocq_waiting_shown = false;
    _transmitter->reset_automatic_wait();
    _autocq_tick();
    if (autocq_btn->isChecked() && !_autocq_waiting_shown)
        show_status(ui::tr(lang, "autocq_started"), 5000);
}

void MainWindow::_autocq_tick() {
    if (!autocq_btn->isChecked() || !session.his_call.empty() ||
        _autocq_sent >= autocq_count->value()) {
        stop_autocq(false);
        return;
    }
    if (!_automatic_allowed()) return;
    // A station on the air may be answering: calling over it would lose the reply, which is
    // only decoded while we listen.
    if (const auto wait = _transmitter->automatic_wait(std::chrono::steady_clock::now())) {
        if (!_autocq_waiting_shown) show_status(ui::tr(lang, "autocq_waiting_rx"), 0);
        _autocq_waiting_shown = true;
        autocq_timer->start(static_cast<int>(wait->count()));
        return;
    }
    _autocq_waiting_shown = false;
    // The routine poll takes a moment; the call comes right after it instead of ending AutoCQ.
    if (radio_session->busy() && !transmitting()) {
        autocq_timer->start(static_cast<int>(AUTOCQ_RADIO_RECHECK.count()));
        return;
    }
    if (!tx(session.cq_text(), tx::FrameKind::cq, true, true)) stop_autocq(false);
}

modem::ChannelState MainWindow::channel_state() const {
    if (!_rx_active || !_rx_decoder) return {};
    return _rx_decoder->channel_state();
}

void MainWindow::stop_autocq(bool reply) {
    if (autocq_btn->isChecked()) {
        const bool blocked = autocq_btn->blockSignals(true);
        autocq_btn->setChecked(false);
        autocq_btn->blockSignals(blocked);
    }
    _style_autocq();
    autocq_timer->stop();
    _autocq_waiting_shown = false;
    _autocq_listen_until.reset();
    // An automatic CQ is cut off; a step of the auto-sequence is that sequence's to end.
    if (_transmitter->automatic() && !_sequencing) _transmitter->stop();
    if (reply) show_status(ui::tr(lang, "autocq_reply"), 6000);
}

void MainWindow::_style_autocq() {
    autocq_btn->setStyleSheet(
        autocq_btn->isChecked()
            ? QStringLiteral("QPushButton{background:#c52234;color:white;border:2px solid #9b1424;"
                             "border-radius:6px;font-weight:800;}"
                             "QPushButton:hover{background:#a91629;color:white;}")
            : QStringLiteral("QPushButton{background:#f1e5e8;color:#2b2b2b;border:1px solid "
                             "#bc9fa6;border-radius:6px;}"
                             "QPushButton:hover{background:#e7cbd2;}"));
}

void MainWindow::_autocq_interval_changed(int value) {
    if (!config["autocq"].is_object()) config["autocq"] = shell::ConfigTree::object();
    config["autocq"]["interval_sec"] = value;
    _save_config();
}

void MainWindow::_autocq_count_changed(int value) {
    if (!config["autocq"].is_object()) config["autocq"] = shell::ConfigTree::object();
    config["autocq"]["repeat_count"] = value;
    _save_config();
}

// ---------------------------------------------------------------------------------------------
// Auto-sequence

void MainWindow::_auto_sequence_changed(bool value) {
    if (!config["autocq"].is_object()) config["autocq"] = shell::ConfigTree::object();
    config["autocq"]["auto_sequence"] = value;
    _save_config();
    if (!value) _end_sequence();
}

void MainWindow::_begin_sequence(bool resume_autocq, bool step_sent) {
    if (!auto_sequence->isChecked() || session.his_call.empty()) return;
    _sequencing = true;
    _sequence_resumes_autocq = resume_autocq;
    _sequence_sends = step_sent ? 1 : 0;
    _sequence_awaiting_answer = step_sent;
    sequence_timer->start(step_sent ? autocq_interval->value() * 1000
                                    : static_cast<int>(SEQUENCE_ANSWER_DELAY.count()));
}

void MainWindow::_end_sequence(const char* reason_key) {
    const bool was_running = _sequencing;
    _sequencing = false;
    _sequence_awaiting_answer = false;
    _sequence_sends = 0;
    _sequence_resumes_autocq = false;
    sequence_timer->stop();
    if (!was_running) return;
    if (transmitting() && _transmitter->automatic()) _transmitter->stop();
    if (reason_key != nullptr) show_status(ui::tr(lang, reason_key), 10000);
}

void MainWindow::_sequence_send_step() {
    if (!_sequencing) return;
    _sequence_awaiting_answer = false;
    if (session.his_call.empty() || _sequence_kind == "cq") {
        _end_sequence();
        return;
    }
    // Listen before talk, as AutoCQ does: their next message may be on the air already.
    if (const auto wait = _transmitter->automatic_wait(std::chrono::steady_clock::now())) {
        show_status(ui::tr(lang, "sequence_waiting_rx"), 0);
        sequence_timer->start(static_cast<int>(wait->count()));
        return;
    }
    if (transmitting() || radio_session->busy()) {
        sequence_timer->start(static_cast<int>(AUTOCQ_RADIO_RECHECK.count()));
        return;
    }
    if (!_automatic_allowed()) return;
    if (!tx(_step_text(_sequence_kind), frame_kind_of(_sequence_kind), false, true)) {
        _end_sequence();  // tx has said why in the status bar; the contact is the operator's
        return;
    }
    ++_sequence_sends;
}

void MainWindow::_sequence_timeout() {
    if (!_sequencing) return;
    if (!_sequence_awaiting_answer) {
        _sequence_send_step();
        return;
    }
    const long long repeats = std::clamp<long long>(
        shell::config_int(config, {"autocq", "sequence_repeats"}, DEFAULT_SEQUENCE_REPEATS), 1, 9);
    if (_sequence_sends <= repeats) {
        _sequence_send_step();  // no answer: the same step again
        return;
    }
    const QString call = QString::fromStdString(session.his_call);
    const bool resume = _sequence_resumes_autocq;
    _end_sequence();
    if (resume) {
        autocq_btn->setChecked(true);          // calls again, as the operator's AutoCQ would
        if (!autocq_btn->isChecked()) return;  // refused: the status bar says why
    }
    show_status(ui::tr(lang, resume ? "sequence_given_up_autocq" : "sequence_given_up")
                    .replace(QStringLiteral("{call}"), call),
                0);
}

void MainWindow::_sequence_sent(const tx::Outcome& outcome) {
    if (!outcome.sent) {
        // Stopped, cut or failed: the status bar says which, and the operator takes over.
        _end_sequence();
        return;
    }
    if (outcome.kind == tx::FrameKind::final) {
        _final_sent_to = outcome.contact;
        _end_sequence();
        return;
    }
    if (!_sequencing) {
        // A step sent by hand starts the auto-sequence for the rest of the contact.
        if (!outcome.automatic) _begin_sequence(false, true);
        return;
    }
    _sequence_awaiting_answer = true;
    sequence_timer->start(autocq_interval->value() * 1000);
}

bool MainWindow::_automatic_allowed() {
    const long long minutes = std::max<long long>(
        1, shell::config_int(config, {"tx", "untouched_limit_min"}, DEFAULT_UNTOUCHED_MINUTES));
    const double now = monotonic();
    if (!_last_touch) _last_touch = now;
    if (now - *_last_touch < static_cast<double>(minutes) * 60.0) return true;
    stop_autocq(false);
    _end_sequence();
    show_status(ui::tr(lang, "auto_tx_untouched")
                    .replace(QStringLiteral("{minutes}"), QString::number(minutes)),
                0);
    return false;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // A key or a button pressed anywhere in this window: the operator is at the station.
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress) {
        const auto* widget = qobject_cast<QWidget*>(watched);
        if (widget != nullptr && widget->window() == this) _last_touch = monotonic();
    }
    // A greyed Send takes no click: the status bar says what it waits for, when it is clicked
    // or the pointer rests on it.
    if (watched == sequence_send && !sequence_send->isEnabled() &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::Enter) &&
        !sequence_send->toolTip().isEmpty())
        show_status(sequence_send->toolTip(), 5000);
    return QMainWindow::eventFilter(watched, event);
}

std::string MainWindow::_step_text(const std::string& step) const {
    return step_text(session, step, free_a->text().toStdString(), free_b->text().toStdString());
}

}  // namespace ui
