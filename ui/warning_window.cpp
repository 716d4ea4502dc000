/*
 * Builds the operating note as a single card with a title and a wrapped body, plus one confirm
 * button aligned right. All texts come from the translation table and are set again whenever the
 * language changes. Only the button's _ack path writes to the configuration.
 */
#include "ui/warning_window.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/main_window.h"
#include "ui/style.h"
#include "ui/translations.h"
#include "ui/window_parts.h"

namespace ui {

WarningWindow::WarningWindow(MainWindow* main_)
    : ManagedWindow(main_->store, main_->lang, main_->windowIcon(), "operating_note",
                    QSize(650, 430), QSize(360, 280)),
      main(main_) {
    QWidget* page = scrolling_page(this);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(28, 24, 28, 24);
    layout->setSpacing(14);

    QFrame* card = make_card(22, 20, 22, 20, 14);
    title = plain_label(
        QStringLiteral("color:%1;font-size:22px;font-weight:800;").arg(QLatin1String(BURGUNDY)),
        true);
    // Rich text only for the line height; the text itself is escaped.
    body = new QLabel;
    body->setTextFormat(Qt::RichText);
    body->setWordWrap(true);
    body->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    body->setStyleSheet(QStringLiteral("font-size:13px;"));
    card_layout(card)->addWidget(title);
    // Stretch factor 1 gives the body the card's spare height, so the title stays compact at the
    // top.
    card_layout(card)->addWidget(body, 1);
    // The card also takes the page's spare height, leaving the button row at the bottom.
    layout->addWidget(card, 1);

    ok = new QPushButton;
    ok->setObjectName(QStringLiteral("primary"));
    ok->setMinimumWidth(150);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(ok);
    layout->addLayout(row);

    connect(ok, &QPushButton::clicked, this, &WarningWindow::_ack);
    retranslate();
}

void WarningWindow::set_language(const std::string& lang_) {
    ManagedWindow::set_language(lang_);
    retranslate();
}

void WarningWindow::retranslate() {
    setWindowTitle(ui::tr(lang, "warning_title"));
    title->setText(ui::tr(lang, "warning_title"));
    // Escaped before newlines become <br>, so markup in a translation is shown as text while its
    // line breaks still apply.
    QString text = ui::tr(lang, "warning").toHtmlEscaped();
    text.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    body->setText(QStringLiteral("<div style=\"line-height:140%;\">") + text +
                  QStringLiteral("</div>"));
    ok->setText(ui::tr(lang, "confirm"));
}

void WarningWindow::_ack() {
    // Set before _save_config, so the saved file already carries the acknowledgement when the
    // window closes.
    main->config["warning_ack"] = true;
    main->_save_config();
    close();
}

}  // namespace ui
