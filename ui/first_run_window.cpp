/*
 * Builds and runs the first-run form: a header card, a language drop-down, a call-sign field and a
 * Continue button. The drop-down changes only this window's lang and texts. Continue checks the
 * call sign through clean_callsign and emits completed with the language and the call. Every close
 * goes through closeEvent, which schedules the main window's close while its config still holds no
 * call sign.
 */
#include "ui/first_run_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/callsign_entry.h"
#include "ui/main_window.h"
#include "ui/style.h"
#include "ui/translations.h"
#include "ui/window_parts.h"

namespace ui {
namespace {

// The item texts also serve as the language choice: _lang_changed and set_language map them to and
// from "en" and "ja".
const QString ENGLISH = QStringLiteral("English");
const QString JAPANESE = QStringLiteral("日本語");

}  // namespace

FirstRunWindow::FirstRunWindow(MainWindow* main_)
    : ManagedWindow(main_->store, main_->lang, main_->windowIcon(), "first_run", QSize(620, 440),
                    QSize(360, 280)),
      main(main_) {
    QWidget* page = scrolling_page(this);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(28, 24, 28, 24);
    layout->setSpacing(16);

    QFrame* header = make_card(20, 18, 20, 18, 6);
    title = plain_label(
        QStringLiteral("color:%1;font-size:24px;font-weight:800;").arg(QLatin1String(BURGUNDY)));
    title->setWordWrap(true);
    sub = plain_label(QStringLiteral("color:#666;"));
    sub->setText(QString::fromUtf8(MAKER_CREDIT));
    card_layout(header)->addWidget(title);
    card_layout(header)->addWidget(sub);
    layout->addWidget(header);

    auto* form_card = new QFrame;
    form_card->setObjectName(QStringLiteral("card"));
    auto* form = new QFormLayout(form_card);
    form->setContentsMargins(20, 18, 20, 18);
    form->setSpacing(12);
    lang_label = plain_label();
    lang_combo = new QComboBox;
    lang_combo->addItems({JAPANESE, ENGLISH});
    lang_combo->setCurrentText(lang == "en" ? ENGLISH : JAPANESE);
    call_label = plain_label();
    call_edit = new QLineEdit;
    // Prefilled with the configured call sign, or empty when none is stored.
    call_edit->setText(
        QString::fromStdString(shell::config_string(main->config, {"callsign"}, "")));
    error = plain_label(QStringLiteral("color:#a00020;font-weight:700;"), true);
    form->addRow(lang_label, lang_combo);
    form->addRow(call_label, call_edit);
    // An empty label fills the left column so the error text lines up under the fields.
    form->addRow(new QLabel, error);
    layout->addWidget(form_card);

    layout->addStretch(1);
    go = new QPushButton;
    go->setObjectName(QStringLiteral("primary"));
    go->setMinimumWidth(150);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(go);
    layout->addLayout(row);

    connect(lang_combo, &QComboBox::currentTextChanged, this, &FirstRunWindow::_lang_changed);
    connect(go, &QPushButton::clicked, this, &FirstRunWindow::_complete);
    // Sets every text in the current language, since the labels and button were created without
    // text.
    retranslate();
}

void FirstRunWindow::set_language(const std::string& lang_) {
    ManagedWindow::set_language(lang_);
    // Blocks currentTextChanged so that setting the drop-down does not run _lang_changed, which
    // would retranslate a second time.
    const QSignalBlocker quiet(lang_combo);
    lang_combo->setCurrentText(lang == "en" ? ENGLISH : JAPANESE);
    retranslate();
}

void FirstRunWindow::retranslate() {
    setWindowTitle(ui::tr(lang, "first_title"));
    title->setText(ui::tr(lang, "first_title"));
    lang_label->setText(ui::tr(lang, "language_select"));
    call_label->setText(ui::tr(lang, "first_callsign"));
    go->setText(ui::tr(lang, "continue"));
    // The error is rewritten only while it is shown, so switching the language never makes a
    // hidden error appear.
    if (_error_shown) error->setText(ui::tr(lang, "callsign_required"));
}

void FirstRunWindow::_lang_changed(const QString& text) {
    // Only this window's language changes here; the main window receives it through completed.
    lang = text == ENGLISH ? "en" : "ja";
    retranslate();
}

void FirstRunWindow::_complete() {
    const QString call = clean_callsign(call_edit->text());
    // An empty cleaned call sign keeps the window open and sets _error_shown, so that retranslate
    // can redraw the error text.
    if (call.isEmpty()) {
        _error_shown = true;
        error->setText(ui::tr(lang, "callsign_required"));
        return;
    }
    _error_shown = false;
    error->clear();
    emit completed(QString::fromStdString(lang), call);
    close();
}

void FirstRunWindow::closeEvent(QCloseEvent* event) {
    ManagedWindow::closeEvent(event);
    if (!shell::config_string(main->config, {"callsign"}, "").empty()) return;
    // Without a call sign the program cannot be used: it ends. The main window's own close
    // closes this window too, and must not be started a second time from here.
    MainWindow* owner = main;
    // The main window is the timer's context, so the call is dropped if the main window is
    // destroyed first. Deferring the call lets this close finish before the main window's close
    // begins.
    QTimer::singleShot(0, owner, [owner] {
        if (owner->isVisible()) owner->close();
    });
}

}  // namespace ui
