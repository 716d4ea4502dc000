/*
 * Builds the update page: a heading with the running version, instructions, the chosen path, a
 * result label, and a row with choose, Upgrade and close buttons. A picked file goes through
 * inspect_package, which checks the build, the ZIP and the current install before it stores the
 * path and enables Upgrade. start_update uses only that stored path. It waits while the radio
 * session is testing or busy, then stages and launches the helper and closes the main window.
 * Every exception message ends up in the result label.
 */
#include "ui/update_window.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>
#include <system_error>

#include "shell/version.h"
#include "ui/main_window.h"
#include "ui/settings_window.h"
#include "ui/style.h"
#include "ui/translations.h"
#include "ui/window_parts.h"
#include "updater/platform.h"
#include "updater/release.h"
#include "updater/update.h"

namespace ui {
namespace {

namespace fs = std::filesystem;

// Builds the path from UTF-16 text rather than from a narrow, locale-dependent string, so
// non-ASCII folder names are kept.
fs::path to_path(const QString& text) {
    return fs::path(text.toStdU16String());
}

}  // namespace

UpdateWindow::UpdateWindow(MainWindow* main_)
    : ManagedWindow(main_->store, main_->lang, main_->windowIcon(), "update", QSize(620, 430),
                    QSize(420, 320)),
      main(main_),
      platform(&updater::system_platform()) {
    QWidget* page = scrolling_page(this);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(22, 22, 22, 22);
    layout->setSpacing(12);

    head = plain_label(
        QStringLiteral("color:%1;font-size:20px;font-weight:800;").arg(QLatin1String(BURGUNDY)));
    head->setText(QStringLiteral("MORIVANE Ver ") + QString::fromUtf8(shell::VERSION));
    body = plain_label(QString(), true);
    path_label = plain_label();
    path = new QLineEdit;
    path->setReadOnly(true);
    result = plain_label(QString(), true);
    layout->addWidget(head);
    layout->addWidget(body);
    layout->addWidget(path_label);
    layout->addWidget(path);
    layout->addWidget(result);
    layout->addStretch(1);

    choose = new QPushButton;
    apply = new QPushButton;
    apply->setObjectName(QStringLiteral("primary"));
    // Stays disabled until inspect_package accepts a package.
    apply->setEnabled(false);
    cancel = new QPushButton;
    auto* row = new QHBoxLayout;
    row->addWidget(choose);
    row->addWidget(apply);
    row->addStretch(1);
    row->addWidget(cancel);
    layout->addLayout(row);

    connect(choose, &QPushButton::clicked, this, &UpdateWindow::select_zip);
    connect(apply, &QPushButton::clicked, this, &UpdateWindow::start_update);
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);
    // Fills every text once, since the widgets are created empty.
    retranslate();
}

void UpdateWindow::set_language(const std::string& lang_) {
    ManagedWindow::set_language(lang_);
    retranslate();
}

void UpdateWindow::retranslate() {
    // Every language other than "ja" gets the English texts.
    const bool ja = lang == "ja";
    const auto pick = [ja](const char* japanese, const char* english) {
        return QString::fromUtf8(ja ? japanese : english);
    };
    setWindowTitle(ui::tr(lang, "update_menu"));
    body->setText(pick(
        "Windows配布用 MORIVANE_0.xx_win64.zip "
        "を展開せずに指定してください。更新前に実行ファイルと設定・ログ・バックアップを退避します。"
        "成功後は自動再起動します。ソースZIP・差分ZIPは使用できません。",
        "Select an unextracted MORIVANE_0.xx_win64.zip Windows release. The EXE, settings, log "
        "and backups are saved before replacement. The app restarts after success. Source and "
        "diff ZIPs cannot be used."));
    path_label->setText(pick("選択した更新ZIP", "Selected release ZIP"));
    path->setPlaceholderText(pick("更新ZIPはまだ選択されていません", "No release ZIP selected"));
    choose->setText(pick("更新ZIPを選択…", "Select release ZIP…"));
    apply->setText(pick("バージョンアップ", "Upgrade"));
    cancel->setText(ui::tr(lang, "close"));
}

void UpdateWindow::select_zip() {
    const QString file = QFileDialog::getOpenFileName(this, ui::tr(lang, "update_menu"), QString(),
                                                      QStringLiteral("ZIP (*.zip)"));
    if (file.isEmpty()) return;  // cancelled: an earlier selection stays
    inspect_package(file);
}

void UpdateWindow::inspect_package(const QString& file) {
    // Cleared before any check, so a refused package leaves nothing selected and Upgrade off, even
    // if an earlier package had been accepted.
    selected.reset();
    apply->setEnabled(false);
    path->setText(file);
    path->setToolTip(file);
    const fs::path package = to_path(file);
    QString version;
    try {
        // Checked before the ZIP is opened, so a build that is not the packaged executable refuses
        // every package.
        if (!platform->runs_as_packaged_executable())
            throw updater::UpdateError("Windows EXE版から更新してください");
        const updater::Manifest manifest =
            updater::inspect_zip(package, shell::VERSION, main->paths.base);
        // Runs only after inspect_zip succeeds, so a faulty ZIP's error is reported before a
        // problem with the current install.
        if (!fs::is_regular_file(main->paths.base / updater::MANIFEST))
            throw updater::UpdateError("現在の配布物に更新用情報がありません");
        // An exception while reading the version is caught below like the others, and selected
        // stays empty.
        version = QString::fromStdString(manifest.at("version").get<std::string>());
    } catch (const std::exception& error) {
        result->setText(QString::fromUtf8(error.what()));
        return;
    }
    // Reached only when every check above passed.
    selected = package;
    result->setText(QStringLiteral("Ver ") + QString::fromUtf8(shell::VERSION) +
                    QStringLiteral(" → Ver ") + version);
    apply->setEnabled(true);
}

void UpdateWindow::start_update() {
    // The button is disabled without a selection, but this guards direct calls to the public
    // method.
    if (!selected) return;
    // A running test is checked before general busyness, so the operator sees the more specific
    // message.
    if (main->radio_session->testing()) {
        result->setText(ui::tr(lang, "test_wait"));
        return;
    }
    if (main->radio_session->busy()) {  // connecting, or a routine poll of the radio
        result->setText(ui::tr(lang, "radio_wait"));
        return;
    }
    const fs::path& root = main->paths.base;
    // Declared outside the try so the catch can tell whether staging made a folder; it stays empty
    // when prepare_update throws.
    fs::path stage;
    try {
        stage = updater::prepare_update(*selected, root, shell::VERSION);
        updater::launch_updater(stage, root, *platform);
    } catch (const std::exception& error) {
        result->setText(QString::fromUtf8(error.what()));
        // No helper will use a staging folder it was never started for.
        if (!stage.empty()) {
            // Removal errors are ignored so that the label keeps the original error.
            std::error_code ignored;
            fs::remove_all(stage, ignored);
        }
        return;
    }
    // Both buttons stay off while the program closes, so no second update can start.
    apply->setEnabled(false);
    choose->setEnabled(false);
    // The helper waits for this program to end before it touches anything.
    main->close();
}

}  // namespace ui
