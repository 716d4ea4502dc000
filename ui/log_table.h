// The log viewer's table: the contacts of an ADIF log, one row each, newest first.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

// One contact as the table shows it; fields the record lacks are empty.
struct LogEntry {
    std::string date;  // QSO_DATE, YYYYMMDD
    std::string time;  // TIME_ON, HHMMSS or HHMM
    std::string call, band, freq, mode, rst_sent, rst_rcvd;
    bool operator==(const LogEntry&) const = default;
};
using LogEntries = std::shared_ptr<const std::vector<LogEntry>>;

// The records of ADIF text ("<NAME:len>value" fields, lengths in UTF-8 bytes, "<EOR>" ending a
// record, an optional header up to "<EOH>"), newest first by date and time; records of the
// same minute keep the file's order reversed (the later line is the later contact). A field
// whose length runs past the end takes what is there; a record without "<EOR>" at the end of
// the text (a torn last write) is still listed.
std::vector<LogEntry> log_entries(std::string_view adif);

// "20260102" -> "2026-01-02", "123456" -> "12:34:56", "1234" -> "12:34"; anything else as it is.
QString date_text(const std::string& date);
QString time_text(const std::string& time);

class LogTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { DATE, TIME, CALL, BAND, FREQ, MODE, SENT, RCVD, COLUMNS };
    using QAbstractTableModel::QAbstractTableModel;

    void set_entries(LogEntries entries);        // replaces the rows
    void set_language(const std::string& lang);  // the header texts
    const std::vector<LogEntry>& entries() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    LogEntries _entries = std::make_shared<const std::vector<LogEntry>>();
    std::string _lang = "ja";
};

}  // namespace ui

Q_DECLARE_METATYPE(ui::LogEntries)
