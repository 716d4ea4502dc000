// The confirmation window of the logging workflow: shows, read-only, exactly the record that
// Record will append to the ADIF log. The record and the contact are a snapshot taken when the
// offer was made; later decodes or a cleared contact do not change what this window writes.
#pragma once

#include <optional>

#include "qso/adif.h"
#include "qso/qso.h"
#include "ui/managed_window.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace ui {

class MainWindow;

// The nine lines of the details: "UTC       2025-01-31 09:30:05", "CALL      ...", ...
QString qso_record_details(const qso::QsoRecord& record);

class QsoLogWindow : public ManagedWindow {
    Q_OBJECT
public:
    explicit QsoLogWindow(MainWindow* main);

    MainWindow* const main;  // the owner: the station, its folders and its services

    // Stores the record and the contact, shows them, and brings the window to the front.
    // worked_today: the start of a contact with the same station on the same band earlier
    // today, which the window points out.
    void offer(const qso::QsoRecord& offered, const qso::QsoSession& contact,
               std::optional<shell::UtcTime> worked_today = std::nullopt);
    void set_language(const std::string& lang) override;

    std::optional<qso::QsoRecord> record;    // absent until the first offer
    std::optional<qso::QsoSession> session;  // the contact as it was offered
    std::optional<shell::UtcTime> worked_today;

    QLabel* heading = nullptr;
    QLabel* note = nullptr;
    QLabel* worked_before = nullptr;  // "Worked before today on 20 m at 08:01 UTC"
    QPlainTextEdit* details = nullptr;
    QPushButton* close_btn = nullptr;
    QPushButton* record_btn = nullptr;

private:
    void _retranslate();
    void _render();
    void _save();
};

}  // namespace ui
