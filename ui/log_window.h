// The log viewer: the ADIF log file shown as a table of its contacts (UTC date and time, call,
// band, frequency, mode, reports; newest first) and, one tab away, as its plain, read-only text. It
// re-reads the whole file when it is created, when Refresh is pressed, each time it is opened from
// the menu and after every logged contact; it does not follow the file on disk in between.
//
// A log up to LARGE_LOG_BYTES is read at once. A larger one is read and decoded on a worker and
// then handed to the view in slices, for a few milliseconds per turn of the event loop, so
// that the window keeps answering while a log of tens of megabytes fills in; a later refresh
// supersedes a read still under way. A log that exists but cannot be read shows the system's reason
// in the view.
#pragma once

#include <QString>
#include <cstdint>

#include "rig/worker_threads.h"
#include "ui/log_table.h"
#include "ui/managed_window.h"

class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTableView;

namespace ui {

class MainWindow;

// The log's bytes as text: invalid UTF-8 becomes U+FFFD, and CR LF, CR and LF all become one
// line break.
QString log_text(const QByteArray& bytes);

class LogWindow : public ManagedWindow {
    Q_OBJECT
public:
    static constexpr std::int64_t LARGE_LOG_BYTES = 1 << 20;
    static constexpr int SLICE_CHARS = 1 << 14;  // handed to the view at a time
    static constexpr int TURN_BUDGET_MS = 12;    // of filling per turn of the event loop

    explicit LogWindow(MainWindow* main);

    MainWindow* const main;  // the owner: the station, its folders and its services
    ~LogWindow() override;

    void set_language(const std::string& lang) override;  // and sets the title and buttons
    void retranslate();
    // Reads the log file again into the view (an empty view when there is no file).
    void refresh();
    // A read of a large log is still running or filling the view.
    bool loading() const { return _loading; }

    QTabWidget* tabs = nullptr;
    QTableView* table = nullptr;  // first tab
    LogTableModel* model = nullptr;
    QPlainTextEdit* text = nullptr;  // second tab: the file as it is
    QPushButton* refresh_btn = nullptr;
    QPushButton* folder_btn = nullptr;
    QPushButton* close_btn = nullptr;

signals:
    // Worker to GUI thread: the text read by refresh number `generation`.
    void _read_finished(quint64 generation, const QString& content, const ui::LogEntries& entries);

private:
    void _show_read(quint64 generation, const QString& content, const ui::LogEntries& entries);
    void _feed(quint64 generation);

    quint64 _generation = 0;
    bool _loading = false;
    QString _pending;  // the text still being handed to the view
    qsizetype _pending_at = 0;
    rig::WorkerThreads _workers;  // last: joined before the rest goes
};

}  // namespace ui
