/*
 * Parses ADIF text into LogEntry rows and shows them through a read-only table model. log_entries
 * scans tags from left to right, fills the eight known fields of the current record, ends records
 * at EOR and sorts the result newest first. date_text and time_text format the first two columns.
 * LogTableModel keeps the entries in a shared vector that is never null; set_entries replaces it
 * inside a model reset.
 */
#include "ui/log_table.h"

#include <algorithm>
#include <cctype>

#include "ui/translations.h"

namespace ui {
namespace {

// Compares names ASCII case-insensitively, so call and CALL match; names of different lengths
// never match.
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::vector<LogEntry> log_entries(std::string_view adif) {
    std::vector<LogEntry> entries;
    std::size_t at = 0;
    // A header is the text before the first field unless that text is itself a field.
    if (!adif.empty() && adif.front() != '<') {
        const std::size_t first = adif.find('<');
        // Text with no '<' at all counts as header only and yields no entries.
        at = first == std::string_view::npos ? adif.size() : first;
    }
    LogEntry entry;
    bool any = false;
    while (at < adif.size()) {
        const std::size_t open = adif.find('<', at);
        if (open == std::string_view::npos) break;
        const std::size_t close = adif.find('>', open);
        if (close == std::string_view::npos) break;
        const std::string_view tag = adif.substr(open + 1, close - open - 1);
        at = close + 1;
        const std::size_t colon = tag.find(':');
        const std::string_view name = tag.substr(0, colon);
        // A tag without a length is a marker. EOH drops anything read in the header. EOR closes a
        // record that holds at least one known field. Any other marker is skipped.
        if (colon == std::string_view::npos) {
            if (same_name(name, "EOH")) {
                entry = {};
                any = false;
            } else if (same_name(name, "EOR")) {
                if (any) entries.push_back(entry);
                entry = {};
                any = false;
            }
            continue;
        }
        std::size_t length = 0;
        // The length is the digits after the colon, up to the first non-digit. For example,
        // <CALL:6:S>N0CALL gives 6 and the type letter is ignored. No digits give 0 and an empty
        // value.
        for (std::size_t i = colon + 1;
             i < tag.size() && std::isdigit(static_cast<unsigned char>(tag[i])); ++i)
            length = length * 10 + static_cast<std::size_t>(tag[i] - '0');
        // Clamped to the bytes left: <CALL:6>N0C at the very end yields "N0C".
        const std::string value(adif.substr(at, std::min(length, adif.size() - at)));
        // The value is consumed even for unknown fields, so a '<' or '>' inside it is never taken
        // as a tag.
        at += value.size();
        std::string* field = nullptr;
        if (same_name(name, "QSO_DATE"))
            field = &entry.date;
        else if (same_name(name, "TIME_ON"))
            field = &entry.time;
        else if (same_name(name, "CALL"))
            field = &entry.call;
        else if (same_name(name, "BAND"))
            field = &entry.band;
        else if (same_name(name, "FREQ"))
            field = &entry.freq;
        else if (same_name(name, "MODE"))
            field = &entry.mode;
        else if (same_name(name, "RST_SENT"))
            field = &entry.rst_sent;
        else if (same_name(name, "RST_RCVD"))
            field = &entry.rst_rcvd;
        // A repeated field overwrites the earlier value within the same record.
        if (field) {
            *field = value;
            any = true;
        }
    }
    if (any) entries.push_back(entry);
    // Reversing first makes the stable sort put later file records before earlier ones with equal
    // date and time. For example, two records that are both 20260102 1234 come out second, then
    // first.
    std::reverse(entries.begin(), entries.end());
    std::stable_sort(entries.begin(), entries.end(), [](const LogEntry& a, const LogEntry& b) {
        // Date and time are compared as one concatenated string, for example 202601021234 against
        // 202601020930.
        return a.date + a.time > b.date + b.time;
    });
    return entries;
}

QString date_text(const std::string& date) {
    const QString text = QString::fromStdString(date);
    // Only a date of exactly 8 characters is reformatted; its digits are not checked.
    if (date.size() != 8) return text;
    return text.left(4) + QLatin1Char('-') + text.mid(4, 2) + QLatin1Char('-') + text.mid(6, 2);
}

QString time_text(const std::string& time) {
    const QString text = QString::fromStdString(time);
    if (time.size() == 6)
        return text.left(2) + QLatin1Char(':') + text.mid(2, 2) + QLatin1Char(':') + text.mid(4, 2);
    if (time.size() == 4) return text.left(2) + QLatin1Char(':') + text.mid(2, 2);
    return text;
}

void LogTableModel::set_entries(LogEntries entries) {
    beginResetModel();
    // A null argument becomes an empty vector, so _entries is never null. rowCount, data and
    // entries() rely on this and dereference it without checks.
    _entries = entries ? std::move(entries) : std::make_shared<const std::vector<LogEntry>>();
    endResetModel();
}

void LogTableModel::set_language(const std::string& lang) {
    _lang = lang;
    // Only the header texts depend on the language, so no data change is signalled.
    emit headerDataChanged(Qt::Horizontal, 0, COLUMNS - 1);
}

const std::vector<LogEntry>& LogTableModel::entries() const {
    return *_entries;
}

int LogTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_entries->size());
}

int LogTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : COLUMNS;
}

QVariant LogTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || role != Qt::DisplayRole ||
        static_cast<std::size_t>(index.row()) >= _entries->size())
        return {};
    const LogEntry& e = (*_entries)[static_cast<std::size_t>(index.row())];
    switch (index.column()) {
        case DATE:
            return date_text(e.date);
        case TIME:
            return time_text(e.time);
        case CALL:
            return QString::fromStdString(e.call);
        case BAND:
            return QString::fromStdString(e.band);
        case FREQ:
            return QString::fromStdString(e.freq);
        case MODE:
            return QString::fromStdString(e.mode);
        case SENT:
            return QString::fromStdString(e.rst_sent);
        case RCVD:
            return QString::fromStdString(e.rst_rcvd);
        default:
            return {};
    }
}

QVariant LogTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Vertical) return section + 1;
    static const char* const KEYS[COLUMNS] = {"log_date",    "log_time",      "his_call",
                                              "log_band",    "log_frequency", "log_mode",
                                              "sent_report", "rcvd_report"};
    if (section < 0 || section >= COLUMNS) return {};
    return ui::tr(_lang, KEYS[section]);
}

}  // namespace ui
