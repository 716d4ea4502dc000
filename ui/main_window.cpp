#include "ui/main_window.h"

#include <QFile>
#include <QIcon>
#include <QStatusBar>
#include <cstdio>
#include <stdexcept>

#include "shell/version.h"

namespace ui {
namespace {

shell::AppPaths ensured(const std::filesystem::path& base_dir) {
    shell::AppPaths paths(base_dir);
    paths.ensure();
    return paths;
}

bool test_hook(const char* name) {
    return qEnvironmentVariable(name) == QStringLiteral("1");
}

}  // namespace

MainWindow::MainWindow(const std::filesystem::path& base_dir_)
    : base_dir(base_dir_),
      paths(ensured(base_dir_)),
      store(paths),
      first_launch(!std::filesystem::exists(paths.config_file)),
      config(store.load()),
      lang(shell::config_string(config, {"language"}, "ja")) {
    if (test_hook("MORIVANE_TEST_FAIL_MAIN_WINDOW"))
        throw std::runtime_error(
            "main window construction failed (MORIVANE_TEST_FAIL_MAIN_WINDOW)");

    setWindowTitle(shell::window_title());
    const QString icon = shell::resource_file(QStringLiteral("morivane.png"));
    if (QFile::exists(icon)) setWindowIcon(QIcon(icon));

    QStatusBar* status = statusBar();
    if (test_hook("MORIVANE_TEST_ECHO_STATUS")) {
        connect(status, &QStatusBar::messageChanged, this, [](const QString& text) {
            if (text.isEmpty()) return;  // a message timing out
            std::fprintf(stdout, "status: %s\n", text.toUtf8().constData());
            std::fflush(stdout);
        });
    }
}

void MainWindow::show_status(const QString& text, int timeout_ms) {
    statusBar()->showMessage(text, timeout_ms);
}

}  // namespace ui
