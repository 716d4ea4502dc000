// The About window: the program's name, version and purpose, who makes it with a button for the
// program's own licence, and the credit of the TBSK modem library whose on-air format the modem
// implements, with buttons for its project page and the notice kept in the installation's
// licences folder.
#pragma once

#include <QString>
#include <filesystem>

#include "ui/managed_window.h"

class QLabel;
class QPushButton;

namespace ui {

class MainWindow;

// The TBSK modem library's project page, opened by the `github` button.
inline constexpr const char* TBSK_MODEM_PAGE = "https://github.com/nyatla/TBSKmodem";
// The program's own licence text in the installation's licences folder.
inline constexpr const char* OWN_LICENSE_NAME = "MORIVANE_LICENSE.txt";

class AboutWindow : public ManagedWindow {
    Q_OBJECT
public:
    explicit AboutWindow(MainWindow* main);

    MainWindow* const main;  // the owner: the station, its folders and its services

    void set_language(const std::string& lang) override;  // and retranslates
    void retranslate();
    // TBSKmodem_LICENSE.txt in the installation's licence folder (the notice about the TBSK
    // modem), opened by the `license` button.
    std::filesystem::path license_file() const;
    // licenses/MORIVANE_LICENSE.txt, opened by `project_license` on the project card.
    std::filesystem::path own_license_file() const;

    QLabel* icon = nullptr;  // absent without the icon file
    QLabel* name = nullptr;
    QLabel* version = nullptr;
    QLabel* tagline = nullptr;
    QLabel* intro_heading = nullptr;
    QLabel* intro_body = nullptr;
    QLabel* project_heading = nullptr;
    QLabel* project_body = nullptr;
    QPushButton* project_license = nullptr;
    QLabel* third_heading = nullptr;
    QLabel* third_body = nullptr;
    QPushButton* github = nullptr;
    QPushButton* license = nullptr;
    QPushButton* close_btn = nullptr;
};

}  // namespace ui
