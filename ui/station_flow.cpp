// The station around the decode list: the log read for worked-before marks and the alert when a
// station calls me.
#include <QFontMetrics>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>

#include "modem/audio_io.h"
#include "ui/main_window.h"
#include "ui/station_marks.h"
#include "ui/translations.h"

namespace ui {

void MainWindow::_load_worked_index() {
    // A log of many years is read off the GUI thread; rows listed meanwhile show no log marks
    // ("★" would claim a station is new before the log has been read).
    _workers.start("MORIVANE log index", [this, log = paths.log_file] {
        auto load = std::make_shared<qso::WorkedLoad>(qso::load_worked_index(log));
        QMetaObject::invokeMethod(
            this, [this, load] { _worked_index_loaded(std::move(*load)); }, Qt::QueuedConnection);
    });
}

void MainWindow::_worked_index_loaded(qso::WorkedLoad load) {
    // Contacts recorded while the log was being read may or may not be in what was read; adding
    // them again is harmless.
    load.index.merge(worked_index);
    worked_index = std::move(load.index);
    worked_index_loaded = true;
    if (!load.error.empty())
        show_status(QStringLiteral("ADIF: ") + QString::fromStdString(load.error), 12000);
    _render_decode();
}

qso::RowMarks MainWindow::_row_marks(const qso::DecodeRow& row) {
    if (_message_marks_call != session.my_call || _message_marks.size() > 4 * MAX_DECODE_ROWS) {
        _message_marks.clear();
        _message_marks_call = session.my_call;
    }
    auto found = _message_marks.find(row.text);
    if (found == _message_marks.end())
        found =
            _message_marks.emplace(row.text, qso::message_marks(row.text, session.my_call)).first;
    qso::RowMarks marks = found->second;
    if (worked_index_loaded)
        marks.worked = qso::worked_mark(worked_index, row.call,
                                        qso::_band_for_frequency(radio_session->frequency_hz()));
    return marks;
}

void MainWindow::_alert_if_called(const qso::DecodeRow& row) {
    if (_row_marks(row).to_me && shell::config_bool(config, {"display", "alert_sound"}, false))
        _play_alert();
}

void MainWindow::_play_alert() {
    if (transmitting() || _alert_playing->exchange(true)) return;  // one chime at a time
    const std::string audio_out = shell::config_string(config, {"rig", "audio_out"}, "");
    _workers.start("MORIVANE alert", [this, audio_system = audio, audio_out,
                                      playing = _alert_playing] {
        bool refused = false;
        QString failure;
        try {
            // The computer's own output only: when Audio OUT is that same device, the chime
            // would go on the air, so it is not played at all.
            const int speaker = audio_system->check_output(modem::AUDIO_AUTO);
            const bool radio_there = audio_out.empty() || audio_out == modem::AUDIO_AUTO ||
                                     audio_system->check_output(audio_out) == speaker;
            if (radio_there)
                refused = true;
            else
                audio_system->play_samples(alert_tone_samples(), modem::AUDIO_AUTO, {});
        } catch (const std::exception& error) {
            // A missing or busy speaker costs only the chime; the row is marked all the same.
            failure = QString::fromUtf8(error.what());
        }
        *playing = false;
        if (refused || !failure.isEmpty())
            QMetaObject::invokeMethod(
                this,
                [this, failure] {
                    if (_alert_refused_shown) return;  // said once a run: the chime repeats
                    _alert_refused_shown = true;
                    show_status(failure.isEmpty()
                                    ? ui::tr(lang, "alert_on_radio")
                                    : ui::tr(lang, "alert_failed") + QStringLiteral(": ") + failure,
                                12000);
                },
                Qt::QueuedConnection);
    });
}

// The column beside the list's viewport where the marks are painted; the view paints it, as
// only the view knows where its text blocks lie.
class MarkColumn : public QWidget {
public:
    explicit MarkColumn(DecodeView* view) : QWidget(view), _view(view) {}

protected:
    void paintEvent(QPaintEvent* event) override { _view->_paint_marks(event); }

private:
    DecodeView* _view;
};

void DecodeView::_build_mark_column() {
    _mark_column = new MarkColumn(this);
    _mark_column->setFont(font());
    const int width = QFontMetrics(font()).horizontalAdvance(QStringLiteral("\u25B6\u2713")) + 8;
    setViewportMargins(width, 0, 0, 0);
    document()->setUndoRedoEnabled(false);  // the list is rewritten, never edited
    connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect& rect, int dy) {
        if (dy != 0)
            _mark_column->scroll(0, dy);
        else
            _mark_column->update(0, rect.y(), _mark_column->width(), rect.height());
    });
}

void DecodeView::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    const QRect inside = contentsRect();
    _mark_column->setGeometry(inside.left(), inside.top(), viewportMargins().left(),
                              inside.height());
}

void DecodeView::set_marks(std::vector<RowMark> marks) {
    _marks = std::move(marks);
    _mark_column->update();
}

void DecodeView::_paint_marks(QPaintEvent* event) {
    QPainter painter(_mark_column);
    painter.fillRect(event->rect(), QColor(0xff, 0xfd, 0xfd));
    painter.setFont(font());
    for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
        const QRectF box = blockBoundingGeometry(block).translated(contentOffset());
        if (box.top() > event->rect().bottom()) break;
        const int row = block.userState();
        if (row < 0 || static_cast<std::size_t>(row) >= _marks.size()) continue;
        const RowMark& mark = _marks[static_cast<std::size_t>(row)];
        const QRect line(0, static_cast<int>(box.top()), _mark_column->width(),
                         static_cast<int>(box.height()));
        if (mark.colours.background) painter.fillRect(line, *mark.colours.background);
        painter.setPen(palette().color(QPalette::Text));  // dark on every background
        painter.drawText(line.adjusted(4, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop, mark.symbols);
    }
}

void MainWindow::_mark_decode_rows(std::vector<DecodeView::RowMark> marks) {
    // The colours are the blocks' own formats: a block's background fills every line of a
    // wrapped row across the whole width, which a highlight of the text would not. Every block
    // is set, coloured or not: new text takes the format of the view's cursor, which the last
    // rendering left at the end of a coloured row.
    QTextCursor edit(decode->document());
    edit.beginEditBlock();
    for (QTextBlock block = decode->document()->begin(); block.isValid(); block = block.next()) {
        const int row = block.userState();
        const MarkColours colour = row >= 0 && static_cast<std::size_t>(row) < marks.size()
                                       ? marks[static_cast<std::size_t>(row)].colours
                                       : MarkColours{};
        QTextCursor at(block);
        QTextBlockFormat line;
        if (colour.background) line.setBackground(*colour.background);
        at.setBlockFormat(line);
        at.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        QTextCharFormat text;
        if (colour.foreground) text.setForeground(*colour.foreground);
        at.setCharFormat(text);
    }
    edit.endEditBlock();
    decode->set_marks(std::move(marks));
}

}  // namespace ui
