// The Settings window's "Network" page: the datagrams for loggers and maps (on or off, address,
// multicast, whether listeners may send commands, the mode text they are given) and the
// reception reports to PSK Reporter (on or off, the collector's address). The report option
// can be turned on only while the station page holds a call sign and a locator.
//
// The page holds unsaved values; the Settings window loads it from the configuration, asks it
// to check its values and stores them on Save.
#pragma once

#include <QString>
#include <QWidget>
#include <string>

#include "shell/config_store.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;

namespace ui {

class NetworkPage : public QWidget {
    Q_OBJECT
public:
    explicit NetworkPage(QWidget* parent = nullptr);

    void retranslate(const std::string& lang);
    void load(const shell::ConfigTree& config);
    // The translation key of the first value that cannot be stored, or empty when all can.
    std::string problem() const;
    void store(shell::ConfigTree& config) const;  // after problem() came back empty
    // Whether the station page holds a call sign and a valid locator now.
    void set_station_complete(bool complete);

    QLabel* udp_title = nullptr;
    QCheckBox* udp_enabled = nullptr;
    QLabel* address_label = nullptr;
    QLineEdit* address = nullptr;
    QCheckBox* multicast = nullptr;
    QCheckBox* accept = nullptr;
    QLabel* accept_note = nullptr;
    QLabel* mode_label = nullptr;
    QLineEdit* mode_text = nullptr;
    QLabel* mode_note = nullptr;
    QGroupBox* psk_group = nullptr;
    QCheckBox* psk_enabled = nullptr;
    QLabel* psk_needs = nullptr;
    QLabel* collector_label = nullptr;
    QLineEdit* collector = nullptr;

private:
    bool _station_complete = false;
};

}  // namespace ui
