/*
 * Builds the QSO confirmation window and the text of its details pane. qso_record_details() writes
 * each record field as a label padded to ten columns followed by its value, with "--" for most
 * absent values. offer() takes copies of the record, the session and the worked_today time, then
 * calls _render(), which refreshes the details and the worked-before notice. _retranslate() sets
 * every text and renders again, both at construction and on a language change. The Record button
 * hands the stored copies to MainWindow::_log_session and closes the window only when that call
 * returns true.
 */
#include "ui/qso_log_window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <chrono>
#include <cstdio>

#include "shell/number_text.h"
#include "ui/main_window.h"
#include "ui/style.h"
#include "ui/translations.h"

namespace ui {
namespace {

QString line(const char* label, const QString& value) {
    // The label is padded to 10 columns so the values line up in the monospace pane, e.g. "UTC"
    // gets seven spaces and "RST_SENT" gets two.
    return QString::fromLatin1(label).leftJustified(10, QLatin1Char(' ')) + value;
}

QString utc_text(const std::optional<shell::TimeStamp>& when) {
    // The time is floored to whole seconds, split into whole days (turned into a calendar date)
    // and the time of day. It is printed as "YYYY-MM-DD hh:mm:ss".
    const auto utc = std::chrono::floor<std::chrono::seconds>(qso::_utc_time(when));
    const auto days = std::chrono::floor<std::chrono::days>(utc);
    const std::chrono::year_month_day date(days);
    const std::chrono::hh_mm_ss time(utc - days);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return QString::fromLatin1(text);
}

QString or_dashes(const std::string& text) {
    return text.empty() ? QStringLiteral("--") : QString::fromStdString(text);
}

}  // namespace

QString qso_record_details(const qso::QsoRecord& record) {
    QStringList lines;
    lines << line("UTC", utc_text(record.qso_time_utc));
    lines << line("CALL", QString::fromStdString(record.call));
    // The frequency is shown with six decimals, so 14.0815 becomes "14.081500 MHz".
    lines << line("FREQ", record.freq_mhz
                              ? QString::number(*record.freq_mhz, 'f', 6) + QStringLiteral(" MHz")
                              : QStringLiteral("--"));
    lines << line("BAND", or_dashes(record.band));
    lines << line("MODE", QString::fromStdString(record.mode));
    lines << line("RST_SENT", or_dashes(record.rst_sent));
    lines << line("RST_RCVD", or_dashes(record.rst_rcvd));
    // Unlike the other fields, an absent audio offset is shown as "0 Hz" rather than dashes.
    lines << line("RX AF", QString::number(record.af_hz.value_or(0)) + QStringLiteral(" Hz"));
    QString snr = QStringLiteral("--");
    if (record.rx_snr) {
        // The S/N is shown with one decimal place, then " dB".
        snr = QString::fromStdString(shell::fixed_text(*record.rx_snr, 1, true)) +
              QStringLiteral(" dB");
    }
    lines << line("RX S/N", snr);
    return lines.join(QLatin1Char('\n'));
}

QsoLogWindow::QsoLogWindow(MainWindow* main_window)
    : ManagedWindow(main_window->store, main_window->lang, main_window->windowIcon(), "qso_confirm",
                    QSize(520, 410), QSize(380, 300)),
      main(main_window) {
    // The layout runs top to bottom: heading, note, the hidden worked-before notice, the details,
    // and a button row. The details get stretch factor 1, so they take any extra height; the
    // leading stretch in the button row pushes the buttons to the right.
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("pageRoot"));
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(20, 18, 20, 18);
    layout->setSpacing(12);
    heading = new QLabel;
    heading->setStyleSheet(
        QStringLiteral("color:%1;font-size:18px;font-weight:800;").arg(QLatin1String(BURGUNDY)));
    note = new QLabel;
    note->setWordWrap(true);
    worked_before = new QLabel;
    worked_before->setObjectName(QStringLiteral("worked_before"));
    worked_before->setWordWrap(true);
    worked_before->setStyleSheet(QStringLiteral("color:#b34700;font-weight:700;"));
    worked_before->hide();
    details = new QPlainTextEdit;
    details->setReadOnly(true);
    // A monospace style hint goes with the family name, so a fixed-pitch font is still chosen
    // where Consolas is absent and the padded columns stay aligned.
    QFont mono(QStringLiteral("Consolas"), 10);
    mono.setStyleHint(QFont::Monospace);
    details->setFont(mono);
    close_btn = new QPushButton;
    record_btn = new QPushButton;
    record_btn->setObjectName(QStringLiteral("primary"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(close_btn);
    buttons->addWidget(record_btn);
    layout->addWidget(heading);
    layout->addWidget(note);
    layout->addWidget(worked_before);
    layout->addWidget(details, 1);
    layout->addLayout(buttons);
    setCentralWidget(root);
    connect(close_btn, &QPushButton::clicked, this, &QWidget::close);
    connect(record_btn, &QPushButton::clicked, this, &QsoLogWindow::_save);
    _retranslate();
}

void QsoLogWindow::set_language(const std::string& new_lang) {
    // The base class updates lang first, because _retranslate() reads lang.
    ManagedWindow::set_language(new_lang);
    _retranslate();
}

void QsoLogWindow::_retranslate() {
    const QString title = ui::tr(lang, "qso_log_title");
    setWindowTitle(title);
    heading->setText(title);
    note->setText(ui::tr(lang, "qso_log_note"));
    close_btn->setText(ui::tr(lang, "close"));
    record_btn->setText(ui::tr(lang, "record"));
    _render();
}

void QsoLogWindow::offer(const qso::QsoRecord& offered, const qso::QsoSession& contact,
                         std::optional<shell::UtcTime> worked) {
    // These copies are what _save() writes, whatever happens to the caller's objects afterwards.
    record = offered;
    session = contact;
    worked_today = worked;
    _render();
    show();
    raise();
    activateWindow();
}

void QsoLogWindow::_render() {
    // Before the first offer the details keep their empty text.
    if (record) details->setPlainText(qso_record_details(*record));
    worked_before->setVisible(record && worked_today);
    // The notice is built only when both a record and an earlier contact today exist.
    if (!record || !worked_today) return;
    // "20m" as it reads aloud, "20 m"; the time as the log keeps it, in UTC.
    QString band = QString::fromStdString(record->band);
    // Worked example: in "20m" the first letter is at index 2, so a space is inserted to give "20
    // m"; "70cm" becomes "70 cm". A band that starts with a letter (index 0) or has no letter (-1)
    // stays as it is.
    const qsizetype unit = band.indexOf(QRegularExpression(QStringLiteral("[a-zA-Z]")));
    if (unit > 0) band.insert(unit, QLatin1Char(' '));
    // The time of day is cut to whole minutes, so 08:01:59 shows as "08:01".
    const auto day = std::chrono::floor<std::chrono::days>(*worked_today);
    const std::chrono::hh_mm_ss clock(
        std::chrono::floor<std::chrono::minutes>(*worked_today - day));
    const QString time = QStringLiteral("%1:%2")
                             .arg(clock.hours().count(), 2, 10, QLatin1Char('0'))
                             .arg(clock.minutes().count(), 2, 10, QLatin1Char('0'));
    worked_before->setText(ui::tr(lang, "worked_before_today")
                               .replace(QStringLiteral("{band}"), band)
                               .replace(QStringLiteral("{time}"), time));
}

void QsoLogWindow::_save() {
    // Nothing is written before the first offer.
    if (!record || !session) return;
    // When logging fails, the window stays open with the same record, so Record can be pressed
    // again.
    if (main->_log_session(*record, *session)) close();
}

}  // namespace ui
