/*
 * Builds the About window once, in its constructor: a coloured header with an optional icon, name,
 * version and tagline, then three cards, a row of link buttons and a Close button. Widgets are
 * created without translatable text; retranslate(), called last in the constructor and again by
 * set_language() after the base class switches language, fills every such text from the current
 * language. The name, version and credit line are set once and never retranslated. The licence
 * buttons open files under the main window's licences folder, the link button a web page, each
 * through the desktop's default handler.
 */
#include "ui/about_window.h"

#include <QDesktopServices>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "shell/version.h"
#include "ui/main_window.h"
#include "ui/style.h"
#include "ui/translations.h"
#include "ui/window_parts.h"
#include "updater/release.h"

namespace ui {
namespace {

// A heading over a wrapped body, in a card.
QFrame* about_card(QLabel*& heading, QLabel*& body) {
    // Returns the card with heading above body in its layout; a caller may pull body back out to
    // rearrange it, as the project card does.
    QFrame* card = make_card(16, 13, 16, 13, 6);
    heading = plain_label(
        QStringLiteral("color:%1;font-size:14px;font-weight:800;").arg(QLatin1String(BURGUNDY)),
        true);
    body = plain_label(QString(), true);
    card_layout(card)->addWidget(heading);
    card_layout(card)->addWidget(body);
    return card;
}

}  // namespace

// Every widget that retranslate() touches must be assigned before its call at the end of this
// constructor, or it would dereference a null pointer.
AboutWindow::AboutWindow(MainWindow* main_)
    : ManagedWindow(main_->store, main_->lang, main_->windowIcon(), "about", QSize(650, 600),
                    QSize(360, 280)),
      main(main_) {
    QWidget* page = scrolling_page(this);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(12);

    auto* header = new QFrame;
    header->setObjectName(QStringLiteral("aboutHeader"));
    header->setStyleSheet(QStringLiteral("QFrame#aboutHeader{background:%1;border-radius:14px;}"
                                         "QFrame#aboutHeader QLabel{background:transparent;}")
                              .arg(QLatin1String(BURGUNDY)));
    auto* head = new QVBoxLayout(header);
    head->setContentsMargins(22, 18, 22, 18);
    head->setSpacing(4);
    const QString icon_file = shell::resource_file(QStringLiteral("morivane.png"));
    // Without the icon file, icon stays nullptr and the header simply starts with the name.
    if (QFile::exists(icon_file)) {
        icon = new QLabel;
        icon->setPixmap(
            QPixmap(icon_file).scaled(82, 82, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        icon->setFixedSize(82, 82);
        head->addWidget(icon, 0, Qt::AlignHCenter);
    }
    name = plain_label(QStringLiteral("color:white;font-size:27px;font-weight:800;"));
    name->setText(QString::fromUtf8(shell::APP_NAME));
    version = plain_label(QStringLiteral("color:#f5d9de;font-weight:700;"));
    version->setText(QStringLiteral("Ver ") + QString::fromUtf8(shell::VERSION));
    tagline = plain_label(QStringLiteral("color:#f9edf0;"), true);
    // Only the tagline's text is missing here; retranslate() supplies it.
    for (QLabel* label : {name, version, tagline}) {
        label->setAlignment(Qt::AlignHCenter);
        head->addWidget(label);
    }
    layout->addWidget(header);

    layout->addWidget(about_card(intro_heading, intro_body));
    QFrame* project_card = about_card(project_heading, project_body);
    project_body->setText(QString::fromUtf8(MAKER_CREDIT));
    // The program's own licence beside its credit line, so the card grows by no extra row.
    project_license = new QPushButton;
    // The body is taken out of the card's vertical layout and put into a horizontal row, with
    // stretch 1 so it takes the width and the button keeps to its bottom right.
    card_layout(project_card)->removeWidget(project_body);
    auto* project_row = new QHBoxLayout;
    project_row->addWidget(project_body, 1);
    project_row->addWidget(project_license, 0, Qt::AlignBottom);
    card_layout(project_card)->addLayout(project_row);
    layout->addWidget(project_card);
    layout->addWidget(about_card(third_heading, third_body));

    github = new QPushButton;
    license = new QPushButton;
    auto* links = new QHBoxLayout;
    links->addStretch(1);
    links->addWidget(github);
    links->addWidget(license);
    layout->addLayout(links);

    layout->addStretch(1);
    close_btn = new QPushButton;
    close_btn->setObjectName(QStringLiteral("primary"));
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(close_btn);
    layout->addLayout(bottom);

    connect(github, &QPushButton::clicked, this,
            [] { QDesktopServices::openUrl(QUrl(QString::fromUtf8(TBSK_MODEM_PAGE))); });
    // The path is built at each click, so it follows main->paths as it is then.
    connect(license, &QPushButton::clicked, this, [this] {
        QDesktopServices::openUrl(
            QUrl::fromLocalFile(QString::fromStdU16String(license_file().u16string())));
    });
    connect(project_license, &QPushButton::clicked, this, [this] {
        QDesktopServices::openUrl(
            QUrl::fromLocalFile(QString::fromStdU16String(own_license_file().u16string())));
    });
    connect(close_btn, &QPushButton::clicked, this, &QWidget::close);
    retranslate();
}

// filename() keeps only the last part of updater::LICENSE, so any folders in that value give way
// to licenses_dir.
std::filesystem::path AboutWindow::license_file() const {
    return main->paths.licenses_dir / std::filesystem::path(updater::LICENSE).filename();
}

std::filesystem::path AboutWindow::own_license_file() const {
    return main->paths.licenses_dir / OWN_LICENSE_NAME;
}

void AboutWindow::set_language(const std::string& lang_) {
    ManagedWindow::set_language(lang_);
    retranslate();
}

// Both licence buttons share the "license" key; project_body is left out because the credit line
// is not translated.
void AboutWindow::retranslate() {
    const auto t = [this](std::string_view key) { return ui::tr(lang, key); };
    setWindowTitle(t("about"));
    tagline->setText(t("about_tagline"));
    intro_heading->setText(t("about_intro_heading"));
    intro_body->setText(t("about_intro_body"));
    project_heading->setText(t("about_project_heading"));
    third_heading->setText(t("about_third_heading"));
    third_body->setText(t("about_third_body"));
    github->setText(t("github"));
    license->setText(t("license"));
    project_license->setText(t("license"));
    close_btn->setText(t("close"));
}

}  // namespace ui
