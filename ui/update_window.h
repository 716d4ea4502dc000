// The update window: the operator picks a release package, which is inspected at once; the
// result label gives the exact refusal or the version change, and only an accepted package
// enables Upgrade, which stages it, starts the update helper and closes the program.
//
// Refusals and errors appear only in the result label (the updater's texts are Japanese in both
// languages); no dialog opens apart from the file chooser.
#pragma once

#include <QString>
#include <filesystem>
#include <optional>

#include "ui/managed_window.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace updater {
class Platform;
}

namespace ui {

class MainWindow;

class UpdateWindow : public ManagedWindow {
    Q_OBJECT
public:
    explicit UpdateWindow(MainWindow* main);

    MainWindow* const main;  // the owner: the station, its folders and its services

    void set_language(const std::string& lang) override;  // and sets every text again
    void retranslate();

    // Choose: asks for a ZIP file, then inspects it (inspect_zip). Cancelling changes nothing.
    void select_zip();
    // Inspects a chosen package: the steps after the file dialog. An earlier selection is
    // dropped first; on success the package is selected and Upgrade is enabled.
    void inspect_package(const QString& file);
    // Upgrade: stages the selected package, starts the helper and closes the main window.
    void start_update();

    // The accepted package, absent until one is accepted.
    std::optional<std::filesystem::path> selected;
    // The operating system as the updater sees it; tests put a double here.
    updater::Platform* platform;

    QLabel* head = nullptr;
    QLabel* body = nullptr;
    QLabel* path_label = nullptr;
    QLineEdit* path = nullptr;
    QLabel* result = nullptr;
    QPushButton* choose = nullptr;
    QPushButton* apply = nullptr;
    QPushButton* cancel = nullptr;
};

}  // namespace ui
