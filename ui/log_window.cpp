#include "ui/log_window.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>
#include <filesystem>
#include <system_error>

#include "ui/main_window.h"
#include "ui/translations.h"

namespace ui {
namespace {

QString native(const std::filesystem::path& path) {
    return QString::fromStdU16String(path.u16string());
}

struct LogRead {
    QString text;  // the file as text, or the system's reason why it cannot be read
    LogEntries entries = std::make_shared<const std::vector<LogEntry>>();
};

LogRead read_log(const QString& file) {
    QFile log(file);
    if (!log.open(QIODevice::ReadOnly)) return {file + QStringLiteral(": ") + log.errorString()};
    const QByteArray bytes = log.readAll();
    if (log.error() != QFileDevice::NoError)
        return {file + QStringLiteral(": ") + log.errorString()};
    return {log_text(bytes), std::make_shared<const std::vector<LogEntry>>(
                                 log_entries(std::string_view(bytes.constData(), bytes.size())))};
}

}  // namespace

QString log_text(const QByteArray& bytes) {
    // Line ends are plain ASCII bytes, so they are settled before decoding.
    QByteArray lines;
    lines.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r') {
            lines.append('\n');
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
        } else {
            lines.append(c);
        }
    }
    return QString::fromUtf8(lines);  // each invalid sequence becomes U+FFFD
}

LogWindow::LogWindow(MainWindow* main_)
    : ManagedWindow(main_->store, main_->lang, main_->windowIcon(), "log_view", QSize(900, 600),
                    QSize(400, 300)),
      main(main_) {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("pageRoot"));
    setCentralWidget(page);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(10);

    text = new QPlainTextEdit;
    text->setReadOnly(true);
    // One record per line, as the file has them; a long line scrolls sideways.
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    // A view that is never edited keeps no undo history: for a large log that history would
    // cost as much as the text again and slow every piece handed to the view.
    text->setUndoRedoEnabled(false);
    QFont font(QStringLiteral("Consolas"), 10);
    font.setStyleHint(QFont::Monospace);  // Consolas is a Windows face
    text->setFont(font);
    qRegisterMetaType<ui::LogEntries>();
    model = new LogTableModel(this);
    table = new QTableView;
    table->setModel(model);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setAlternatingRowColors(true);
    table->verticalHeader()->setVisible(false);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setFont(font);
    tabs = new QTabWidget;
    tabs->addTab(table, QString());
    tabs->addTab(text, QString());
    layout->addWidget(tabs, 1);

    refresh_btn = new QPushButton;
    folder_btn = new QPushButton;
    close_btn = new QPushButton;
    close_btn->setObjectName(QStringLiteral("primary"));
    auto* row = new QHBoxLayout;
    row->addWidget(refresh_btn);
    row->addWidget(folder_btn);
    row->addStretch(1);
    row->addWidget(close_btn);
    layout->addLayout(row);

    connect(refresh_btn, &QPushButton::clicked, this, &LogWindow::refresh);
    connect(folder_btn, &QPushButton::clicked, this,
            [this] { main->open_folder(main->paths.log_dir); });
    connect(close_btn, &QPushButton::clicked, this, &QWidget::close);
    connect(this, &LogWindow::_read_finished, this, &LogWindow::_show_read, Qt::QueuedConnection);
    retranslate();
    refresh();
}

LogWindow::~LogWindow() {
    _workers.join_all();  // a read ends on its own; nothing it touches is gone before this
}

void LogWindow::set_language(const std::string& lang_) {
    ManagedWindow::set_language(lang_);
    retranslate();
}

void LogWindow::retranslate() {
    setWindowTitle(ui::tr(lang, "log_window"));
    refresh_btn->setText(ui::tr(lang, "refresh"));
    folder_btn->setText(ui::tr(lang, "open_folder"));
    close_btn->setText(ui::tr(lang, "close"));
    tabs->setTabText(0, ui::tr(lang, "log_table"));
    tabs->setTabText(1, ui::tr(lang, "log_raw"));
    model->set_language(lang);
    table->resizeColumnsToContents();
}

void LogWindow::refresh() {
    const quint64 generation = ++_generation;  // supersedes a read or a fill under way
    _pending.clear();
    _pending_at = 0;
    _loading = false;
    _workers.reap();
    const std::filesystem::path path = main->paths.log_file;
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        text->clear();
        model->set_entries(nullptr);
        return;
    }
    const QString file = native(path);
    const auto size = std::filesystem::file_size(path, error);
    if (error || size <= static_cast<std::uintmax_t>(LARGE_LOG_BYTES)) {
        const LogRead read = read_log(file);
        text->setPlainText(read.text);
        model->set_entries(read.entries);
        table->resizeColumnsToContents();
        return;
    }
    _loading = true;
    _workers.start("MORIVANE log read", [this, generation, file] {
        LogRead read = read_log(file);
        emit _read_finished(generation, read.text, read.entries);
    });
}

void LogWindow::_show_read(quint64 generation, const QString& content,
                           const ui::LogEntries& entries) {
    _workers.reap();
    if (generation != _generation) return;
    model->set_entries(entries);
    table->resizeColumnsToContents();
    // Emptying a view that holds a large log takes a moment of its own; the first slice
    // follows on the next turn.
    text->clear();
    _pending = content;
    _pending_at = 0;
    QTimer::singleShot(0, this, [this, generation] { _feed(generation); });
}

void LogWindow::_feed(quint64 generation) {
    if (generation != _generation) return;
    // Pieces go in until this turn has had its share of time; how long a piece takes depends
    // on the text (fonts for other scripts cost more) and on the machine.
    QElapsedTimer turn;
    turn.start();
    QTextCursor cursor(text->document());
    cursor.movePosition(QTextCursor::End);
    while (_pending_at < _pending.size() && turn.elapsed() < TURN_BUDGET_MS) {
        qsizetype end = std::min(_pending_at + SLICE_CHARS, _pending.size());
        // Never between the two halves of a character outside the basic plane.
        if (end < _pending.size() && _pending.at(end - 1).isHighSurrogate()) ++end;
        cursor.insertText(_pending.mid(_pending_at, end - _pending_at));
        _pending_at = end;
    }
    if (_pending_at < _pending.size()) {
        QTimer::singleShot(0, this, [this, generation] { _feed(generation); });
        return;
    }
    _pending.clear();
    _pending_at = 0;
    _loading = false;
}

}  // namespace ui
