// The receive workflow: the capture thread feeding the burst decoder and the display, the
// 10-second recording, and on the GUI thread the meter, the stage display and the decode list.
#include <QFileDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTextBlock>
#include <QTextCursor>
#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "modem/audio_io.h"
#include "modem/signal_view.h"
#include "modem/wav.h"
#include "net/network_feeds.h"
#include "ui/main_window.h"
#include "ui/qt_paths.h"
#include "ui/spectrum_widget.h"
#include "ui/station_marks.h"
#include "ui/translations.h"

namespace ui {
namespace {

// Each display update measures the newest 4096 samples and keeps the last 2048 of them, so two
// updates in a row overlap by half.
constexpr std::size_t DISPLAY_WINDOW = 4096;           // samples measured for each display update
constexpr std::size_t DISPLAY_STEP = 2048;             // samples between display updates
// 480000 samples are kept for a recording; it is written at modem::SAMPLE_RATE.
constexpr std::size_t RECORDING_SAMPLES = 10 * 48000;  // the 10-s recording
const QString SQ_CLOSED_STYLE = QStringLiteral("color:#777;");
const QString SQ_OPEN_STYLE = QStringLiteral("color:#228048;");

// Maps the SQ control to the decoder's threshold in dB: 0 gives -85.0, and the reset value 12
// gives -85.0 + 7.2 = -77.8.
double threshold_for(int sq) {
    return -85.0 + 0.6 * sq;
}

// Compares two calls letter by letter ignoring case; lengths must match, so "ja1abc" equals
// "JA1ABC" but "JA1AB" does not. The cast keeps std::toupper defined for bytes above 127.
bool same_call(const std::string& a, const std::string& b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::toupper(static_cast<unsigned char>(x)) ==
               std::toupper(static_cast<unsigned char>(y));
    });
}

}  // namespace

void MainWindow::_show_rx_stage(const std::string& stage) {
    _rx_diag_stage = stage;
    rx_diag_label->setText(ui::tr(lang, "rx_diag_" + stage));
}

// The int argument is unused: both values are read back from the widgets. A running decoder's
// threshold follows SQ at once, without a restart.
void MainWindow::_rx_control_changed(int, bool save) {
    spectrum->set_sensitivity(sensitivity->value());
    sensitivity_value->setText(QString::number(sensitivity->value()));
    if (save) {
        // A missing or non-object section is replaced by an empty object first, so the two keys
        // below can be set.
        if (!config["rx_display"].is_object()) config["rx_display"] = shell::ConfigTree::object();
        config["rx_display"]["sq"] = sq_value->value();
        config["rx_display"]["sensitivity"] = sensitivity->value();
        _save_config();
    }
    if (_rx_decoder) _rx_decoder->threshold_db = threshold_for(sq_value->value());
    spectrum->update();
}

void MainWindow::_reset_rx_controls() {
    // With signals blocked, setting the two values starts no handler connected to them; the
    // explicit call below then applies and saves both at once.
    for (QWidget* widget : {static_cast<QWidget*>(sq_value), static_cast<QWidget*>(sensitivity)})
        widget->blockSignals(true);
    sq_value->setValue(12);
    sensitivity->setValue(50);
    for (QWidget* widget : {static_cast<QWidget*>(sq_value), static_cast<QWidget*>(sensitivity)})
        widget->blockSignals(false);
    _rx_control_changed(sq_value->value(), true);
}

std::string MainWindow::_audio_in_setting() const {
    std::string value = shell::config_string(config, {"rig", "audio_in"}, "");
    // An empty setting means no input is chosen, the same as modem::AUDIO_UNSET.
    return value.empty() ? std::string(modem::AUDIO_UNSET) : value;
}

void MainWindow::_start_rx_if_changed() {
    const std::string wanted = _audio_in_setting();
    // Nothing happens when the wanted device already runs, or when no input is chosen and none is
    // wanted. A capture that failed (_rx_active false) is started again even on the same device.
    if (_rx_device == wanted && (_rx_active || wanted == modem::AUDIO_UNSET)) return;

    // The old capture is stopped, its unclaimed recording request dropped so the new thread cannot
    // take it, and its decoder closed before anything new starts.
    _rx_stop.request_stop();
    {
        std::lock_guard lock(_capture_request_mutex);
        _rx_capture_path.reset();
    }
    if (_rx_decoder) _rx_decoder->close();
    _rx_decoder.reset();  // the old capture thread holds it until it has ended

    // Every report from the decoder and the capture thread carries this number; each handler drops
    // those whose number is no longer current, so a stopping thread's late reports never reach the
    // new display.
    const int generation = ++_rx_generation;
    _rx_stop = std::stop_source();
    _rx_device = wanted;
    _rx_active = false;
    rx_meter->setValue(0);
    sq_state->setStyleSheet(SQ_CLOSED_STYLE);
    spectrum->clear();
    // Workers that have already ended are cleared from the list before a new one starts.
    _workers.reap();

    if (wanted == modem::AUDIO_UNSET) {
        _show_rx_stage("idle");
        _spectrum_notice("select_audio_in");
        return;
    }
    _rx_active = true;
    // Frames and stage names come from the decoder's side and reach the GUI thread only as signals
    // tagged with the generation.
    auto decoder = std::make_shared<modem::BurstDecoder>(
        [this, generation](const modem::ReceivedFrame& frame) { emit rx_frame(frame, generation); },
        modem::SAMPLE_RATE, threshold_for(sq_value->value()),
        [this, generation](std::string_view stage) {
            emit rx_diagnostic(
                QString::fromUtf8(stage.data(), static_cast<qsizetype>(stage.size())), generation);
        });
    // The decoder's own failures come with their reason, shown in the status bar as well.
    decoder->on_error = [this, generation](std::string_view reason) {
        emit rx_decoder_error(
            QString::fromUtf8(reason.data(), static_cast<qsizetype>(reason.size())), generation);
    };
    // Cleared so the new decoder's first failure is shown even if it repeats the old one's text.
    _rx_decoder_error.clear();
    _show_rx_stage("listening");
    _rx_decoder = decoder;
    decoder->start();

    // Everything the capture thread uses is its own copy or owned jointly with it; of the
    // window it reaches only the recording request (under its lock) and the signals.
    _workers.start("MORIVANE Audio IN", [this, decoder, wanted, generation,
                                         stop = _rx_stop.get_token(), audio_system = audio] {
        std::vector<float> pending;
        std::vector<float> recording;
        std::optional<std::filesystem::path> recording_path;
        try {
            // Each captured block passes through this function; an exception thrown in it ends the
            // capture and is handled by the catch below.
            audio_system->capture_input(wanted, stop, [&](std::span<const float> block) {
                // A refused block means the decoder has fallen behind; the capture then ends and
                // is reported as an audio error.
                if (!decoder->feed(block))
                    throw std::runtime_error("TBSK decoder could not keep up with Audio IN");
                std::optional<std::filesystem::path> request;
                {
                    std::lock_guard lock(_capture_request_mutex);
                    // The swap takes the request and leaves the shared slot empty, so each request
                    // starts one recording; a request that arrives during a recording restarts it
                    // with the new path.
                    request.swap(_rx_capture_path);
                }
                if (request) {
                    recording_path = std::move(request);
                    recording.clear();
                    recording.reserve(RECORDING_SAMPLES + DISPLAY_STEP);
                }
                if (recording_path) {
                    recording.insert(recording.end(), block.begin(), block.end());
                    // The last block usually overshoots; the recording is cut to exactly
                    // RECORDING_SAMPLES before it is handed over.
                    if (recording.size() >= RECORDING_SAMPLES) {
                        recording.resize(RECORDING_SAMPLES);
                        // The samples are moved into the save; assigning an empty vector
                        // afterwards gives the moved-from buffer a known state for the next
                        // request.
                        _save_recording(std::move(*recording_path), std::move(recording),
                                        generation);
                        recording_path.reset();
                        recording = {};
                    }
                }
                pending.insert(pending.end(), block.begin(), block.end());
                if (pending.size() >= DISPLAY_WINDOW) {
                    // The capture never waits for the decoder's planning: the display skips.
                    const auto measure = modem::measure_audio_without_waiting(
                        std::span<const float>(pending).last(DISPLAY_WINDOW));
                    // For example, with 5000 samples pending the newest 4096 are measured, then
                    // the first 2952 are erased, leaving 2048; the next update comes once 2048
                    // more have arrived.
                    pending.erase(pending.begin(),
                                  pending.end() - static_cast<std::ptrdiff_t>(DISPLAY_STEP));
                    // An absent measurement is a skipped update, not an error.
                    if (measure)
                        emit rx_data(measure->spectrum_db, measure->level_dbfs, generation);
                }
            });
        } catch (const std::exception& error) {
            // Failures after a stop was requested come from the shutdown itself and are not
            // reported.
            if (!stop.stop_requested()) emit rx_error(QString::fromUtf8(error.what()), generation);
        }
        // The decoder is closed when the thread ends, whether the capture stopped or failed.
        decoder->close();
    });
}

void MainWindow::_save_recording(std::filesystem::path path, std::vector<float> samples,
                                 int generation) {
    // Called on the capture thread: the saving thread is started from the GUI thread, which
    // owns the worker list.
    QMetaObject::invokeMethod(
        this,
        [this, path = std::move(path), samples = std::move(samples), generation]() mutable {
            // Exactly one of the two texts below ends up set: the saved path on success, the
            // failure's text otherwise.
            _workers.start("MORIVANE RX capture save", [this, path = std::move(path),
                                                        samples = std::move(samples), generation] {
                QString saved;
                QString error;
                try {
                    modem::write_wav_mono16(path, samples, modem::SAMPLE_RATE);
                    saved = path_text(path);
                } catch (const std::exception& failure) {
                    error = QString::fromUtf8(failure.what());
                }
                emit rx_capture_done(saved, error, generation);
            });
        },
        Qt::QueuedConnection);
}

// A request that the capture thread has not yet taken is replaced, so only the latest path is
// recorded.
void MainWindow::_request_rx_capture(const std::filesystem::path& path) {
    std::lock_guard lock(_capture_request_mutex);
    _rx_capture_path = path;
}

// The recording begins at the capture thread's next block after a path is chosen; cancelling the
// dialog requests nothing.
void MainWindow::_capture_rx_input() {
    if (!_rx_active) {
        show_status(ui::tr(lang, "capture_no_input"), 10000);
        return;
    }
    const QString proposed = path_text(base_dir / "MORIVANE_RX_input.wav");
    const QString chosen = QFileDialog::getSaveFileName(this, ui::tr(lang, "capture_rx"), proposed,
                                                        QStringLiteral("WAV (*.wav)"));
    if (chosen.isEmpty()) return;
    _request_rx_capture(text_path(chosen));
    show_status(ui::tr(lang, "capture_started"), 12000);
}

void MainWindow::_rx_capture_finished(const QString& path, const QString& error, int generation) {
    // A save that finishes after the input was restarted is not reported; an empty path means the
    // save failed.
    if (generation != _rx_generation) return;
    if (path.isEmpty())
        show_status(ui::tr(lang, "capture_failed") +
                        (error.isEmpty() ? QString() : QStringLiteral(" ") + error),
                    20000);
    else
        show_status(ui::with_path(ui::tr(lang, "capture_saved"), path), 20000);
}

void MainWindow::_received_audio(const ui::Spectrum& values, double level, int generation) {
    // Readings are ignored while transmitting, after a failure or from an old capture.
    if (generation != _rx_generation || transmitting() || !_rx_active) return;
    const int meter = modem::meter_percent(level);
    rx_meter->setValue(meter);
    // SQ opens only with a nonzero meter, so with SQ at 0 silence still shows as closed.
    const bool open = meter >= sq_value->value() && meter > 0;
    sq_state->setStyleSheet(open ? SQ_OPEN_STYLE : SQ_CLOSED_STYLE);
    sq_state->setToolTip(ui::tr(lang, open ? "sq_open" : "sq_closed"));
    spectrum->set_samples(values);
}

void MainWindow::_received_diagnostic(const QString& stage, int generation) {
    if (generation != _rx_generation) return;
    const std::string name = stage.toStdString();
    const double now = monotonic();
    // stage_visible decides from the time of the last decode whether this stage may replace the
    // one shown; a decoded stage refreshes that time.
    if (!stage_visible(name, now, _rx_last_decoded)) return;
    if (name == modem::STAGE_DECODED) _rx_last_decoded = now;
    _show_rx_stage(name);
}

void MainWindow::_rx_failed(const QString& error, int generation) {
    if (generation != _rx_generation) return;
    // Marking the capture inactive lets the next _start_rx_if_changed start it again on the same
    // device.
    _rx_active = false;
    _show_rx_stage("error");
    rx_meter->setValue(0);
    _spectrum_notice("rx_audio_error");
    show_status(ui::tr(lang, "rx_audio_error") + QStringLiteral(": ") + error, 12000);
}

void MainWindow::_rx_decoder_failed(const QString& reason, int generation) {
    if (generation != _rx_generation || reason == _rx_decoder_error) return;
    _rx_decoder_error = reason;  // a failure that repeats on every burst is shown once
    show_status(ui::tr(lang, "rx_diag_error") + QStringLiteral(": ") + reason, 12000);
}

void MainWindow::_received_frame(const modem::ReceivedFrame& frame, int generation) {
    // Frames from an old capture, after a failure or during a transmission are dropped; each frame
    // that remains still shows the decoded stage, but admit_message decides by the frame's key and
    // the time whether it is listed.
    if (generation != _rx_generation || !_rx_active || transmitting()) return;
    const double now = monotonic();
    _rx_last_decoded = now;
    _show_rx_stage(std::string(modem::STAGE_DECODED));
    if (!admit_message(_received_ids, message_key(frame), now)) return;

    qso::DecodeRow row;
    // The time column says when the burst was heard, not when its decode was reported.
    row.when = frame.burst_time != decltype(frame.burst_time){} ? frame.burst_time : frame.when;
    row.af_hz = frame.af_hz;
    row.snr_db = frame.snr_db;
    row.call = frame.call;
    // Plain-text frames have no sender: they are listed under "--" with RAW_PREFIX. A frame merged
    // into an earlier line is not journalled again, and only a newly appended line goes to the
    // feeds.
    if (frame.source == "raw") {
        row.call = "--";
        row.text = std::string(RAW_PREFIX) + frame.text;
        const RawListing listing = list_plain_text(_rows, row, now, _raw_last_time);
        _raw_last_time = now;
        if (listing != RawListing::merged) _journal(_rows.back(), frame);
        _render_decode();
        if (listing == RawListing::appended) feeds->decoded(_rows.back());
        return;
    }
    row.text = frame.text;
    _journal(row, frame);
    add_decode(row);
}

void MainWindow::_journal(const qso::DecodeRow& row, const modem::ReceivedFrame& frame) {
    // An empty error string means the line was written.
    const std::string error = _rx_journal->append(journal_line(row, frame));
    if (error.empty()) {
        _rx_journal_failed = false;
        return;
    }
    if (_rx_journal_failed) return;  // shown once until a write succeeds again
    _rx_journal_failed = true;
    show_status(path_text(_rx_journal->path().filename()) + QStringLiteral(": ") +
                    QString::fromStdString(error),
                12000);
}

void MainWindow::add_decode(const qso::DecodeRow& row) {
    append_row(_rows, row);
    // A reply whose sender could not be told (a CQ-type frame holding someone else's exchange)
    // can neither end AutoCQ nor become the target: Send would address "--".
    const bool reply = qso::is_call(row.call) && session.reply_call_to_me(row.text).has_value();
    const bool listening_after_run = _autocq_listen_until && monotonic() <= *_autocq_listen_until;
    const bool calling = autocq_btn->isChecked();
    const bool answered = reply && (calling || listening_after_run);
    if (answered) {
        _autocq_listen_until.reset();
        stop_autocq(true);
        if (session.select_decode(row)) _forget_progress();
    } else {
        session.observe_decode(row);
    }
    _note_peer_message(row, answered);
    // The sequence starts only after the peer's message has been noted, and continues the call
    // only if AutoCQ was still calling.
    if (answered) _begin_sequence(calling, false);
    feeds->heard(row);
    _alert_if_called(row);
    _render_decode();
    feeds->decoded(row);
    _refresh_session();
    // Checked last, against the session's partner as it stands after the steps above: a final
    // message from that partner ends the contact, once only, until it is logged.
    if (!session.his_call.empty() && same_call(row.call, session.his_call) &&
        session.is_final_from_peer(row.text) && !session.logged)
        _contact_finished();
}

void MainWindow::_render_decode() {
    QStringList lines;
    lines.reserve(static_cast<qsizetype>(_rows.size()));
    std::vector<int> starts;  // where each row's line begins in the text
    starts.reserve(_rows.size());
    std::vector<DecodeView::RowMark> marks;
    marks.reserve(_rows.size());
    // Offsets count each line plus its newline separator: rows of 2 and 3 characters start at 0
    // and 3.
    int length = 0;
    for (const qso::DecodeRow& row : _rows) {
        starts.push_back(length);
        if (row.own) {
            marks.push_back({QStringLiteral("  "), own_transmission_colours()});
        } else {
            const qso::RowMarks row_marks = _row_marks(row);
            marks.push_back(
                {QString::fromStdString(mark_symbols(row_marks)), mark_colours(row_marks)});
        }
        lines << QString::fromStdString(decode_line(row));
        length += static_cast<int>(lines.back().size()) + 1;
    }
    decode->setPlainText(lines.join(QLatin1Char('\n')));
    // Each text block carries the row it shows, so that a click finds its row even if a line
    // ever took more than one block.
    for (QTextBlock block = decode->document()->begin(); block.isValid(); block = block.next()) {
        // The row is the last one starting at or before the block: with starts 0 and 3, a block at
        // 3 gets row 1. With no rows the one empty block gets -1.
        const auto after = std::ranges::upper_bound(starts, block.position());
        block.setUserState(after == starts.begin() ? -1
                                                   : static_cast<int>(after - starts.begin()) - 1);
    }
    _mark_decode_rows(std::move(marks));
    // The view always scrolls to the newest row after a redraw.
    decode->moveCursor(QTextCursor::End);
    decode->ensureCursorVisible();
    _apply_highlights();
}

void MainWindow::clear_decodes() {
    _rows.clear();
    _render_decode();
    feeds->cleared();
}

void MainWindow::_decode_double_click(QMouseEvent* event) {
    const int line = decode->cursorForPosition(event->position().toPoint()).block().userState();
    // A block with no row (-1) or a row beyond the current list is ignored.
    if (line < 0 || static_cast<std::size_t>(line) >= _rows.size()) return;
    _select_row(_rows[static_cast<std::size_t>(line)]);
}

void MainWindow::_select_row(const qso::DecodeRow& selected) {
    // The copy is taken first because the steps below may change _rows, which the argument may
    // refer to.
    const qso::DecodeRow row = selected;  // the list may change under a reference
    if (row.own) return;                  // our own transmission: nobody to answer
    if (row.call == "--") {
        show_status(ui::tr(lang, "unknown_sender"), 5000);
        return;
    }
    // Any running sequence and AutoCQ end before the new partner is chosen; a changed partner
    // forgets the old contact's progress.
    _end_sequence();
    stop_autocq(false);
    if (session.select_decode(row)) _forget_progress();
    // Entering the sequence from the list is touching it: the TX box shows the step that Send
    // now sends, not the text of the last transmission or the free-text line.
    _preview_source = "sequence";
    _note_peer_message(row, true);
    _refresh_session();
    show_status(ui::tr(lang, "selected") + QStringLiteral(": ") + QString::fromStdString(row.call),
                5000);
}

}  // namespace ui
