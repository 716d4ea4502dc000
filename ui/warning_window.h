// The operating note: reminds the operator to transmit only where the licence and the band plan
// allow data communication. "I understand" records the acknowledgement (`warning_ack`) so that
// the note no longer opens at start; closing it any other way records nothing.
#pragma once

#include "ui/managed_window.h"

class QLabel;
class QPushButton;

namespace ui {

class MainWindow;

class WarningWindow : public ManagedWindow {
    Q_OBJECT
public:
    explicit WarningWindow(MainWindow* main);

    MainWindow* const main;  // the owner: the station, its folders and its services

    void set_language(const std::string& lang) override;  // and retranslates
    void retranslate();
    // "I understand": stores the acknowledgement, saves the configuration and closes.
    void _ack();

    QLabel* title = nullptr;
    QLabel* body = nullptr;
    QPushButton* ok = nullptr;
};

}  // namespace ui
