/*
 * Builds the Settings page for the network feeds, with a UDP group for the loggers and a PSK
 * Reporter group. The constructor only lays out empty widgets, and their texts come from
 * retranslate. load fills the fields from the configuration, problem checks them, and store writes
 * them back. set_station_complete decides whether PSK Reporter may be turned on at all, and store
 * honours that decision as well.
 */
#include "ui/network_page.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "net/endpoint.h"
#include "ui/style.h"
#include "ui/translations.h"
#include "ui/window_parts.h"

namespace ui {
namespace {

const QString NOTE_STYLE = QStringLiteral("color:#666;");
constexpr const char* DEFAULT_ADDRESS = "127.0.0.1:2237";
constexpr const char* DEFAULT_COLLECTOR = "report.pskreporter.info:4739";

// setAddress fails for a host name, so only a literal multicast address such as 239.x.x.x passes,
// and a name never counts as multicast.
bool is_multicast(const std::string& host) {
    QHostAddress address;
    return address.setAddress(QString::fromStdString(host)) && address.isMulticast();
}

}  // namespace

NetworkPage::NetworkPage(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 18, 20, 18);
    column->setSpacing(10);

    udp_title = plain_label(
        QStringLiteral("font-size:15px;font-weight:800;color:%1;").arg(QLatin1String(BURGUNDY)));
    udp_enabled = new QCheckBox;
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    address_label = plain_label();
    address = new QLineEdit;
    mode_label = plain_label();
    mode_text = new QLineEdit;
    // The mode text goes out to the listeners as it stands, so its length is capped here rather
    // than cut later.
    mode_text->setMaxLength(32);
    form->addRow(address_label, address);
    form->addRow(mode_label, mode_text);
    multicast = new QCheckBox;
    accept = new QCheckBox;
    accept_note = plain_label(NOTE_STYLE, true);
    mode_note = plain_label(NOTE_STYLE, true);
    column->addWidget(udp_title);
    column->addWidget(udp_enabled);
    column->addLayout(form);
    column->addWidget(mode_note);
    column->addWidget(multicast);
    column->addWidget(accept);
    column->addWidget(accept_note);

    psk_group = new QGroupBox;
    auto* psk = new QVBoxLayout(psk_group);
    psk_enabled = new QCheckBox;
    psk_needs = plain_label(NOTE_STYLE, true);
    auto* psk_form = new QFormLayout;
    psk_form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    collector_label = plain_label();
    collector = new QLineEdit;
    psk_form->addRow(collector_label, collector);
    psk->addWidget(psk_enabled);
    psk->addWidget(psk_needs);
    psk->addLayout(psk_form);
    column->addSpacing(6);
    column->addWidget(psk_group);
    column->addStretch(1);
}

void NetworkPage::retranslate(const std::string& lang) {
    const auto t = [&](std::string_view key) { return ui::tr(lang, key); };
    udp_title->setText(t("udp_title"));
    udp_enabled->setText(t("udp_enabled"));
    address_label->setText(t("udp_address"));
    multicast->setText(t("udp_multicast"));
    accept->setText(t("udp_accept"));
    accept_note->setText(t("udp_accept_note"));
    mode_label->setText(t("mode_text"));
    mode_note->setText(t("mode_text_note"));
    psk_group->setTitle(t("psk_title"));
    psk_enabled->setText(t("psk_enabled"));
    psk_needs->setText(t("psk_needs"));
    collector_label->setText(t("psk_collector"));
}

void NetworkPage::load(const shell::ConfigTree& config) {
    udp_enabled->setChecked(shell::config_bool(config, {"network", "udp_enabled"}, false));
    address->setText(QString::fromStdString(
        shell::config_string(config, {"network", "udp_address"}, DEFAULT_ADDRESS)));
    multicast->setChecked(shell::config_bool(config, {"network", "udp_multicast"}, false));
    accept->setChecked(shell::config_bool(config, {"network", "udp_accept"}, false));
    mode_text->setText(
        QString::fromStdString(shell::config_string(config, {"network", "mode_text"}, "TBSK")));
    psk_enabled->setChecked(shell::config_bool(config, {"pskreporter", "enabled"}, false));
    collector->setText(QString::fromStdString(
        shell::config_string(config, {"pskreporter", "collector"}, DEFAULT_COLLECTOR)));
    // Refilling the checkbox can tick it again, so the last known completeness is applied again to
    // keep it greyed and the hint shown while the station lacks a call sign or locator.
    set_station_complete(_station_complete);
}

std::string NetworkPage::problem() const {
    const auto endpoint = net::parse_endpoint(address->text().trimmed().toStdString());
    if (!endpoint) return "udp_address_invalid";
    if (multicast->isChecked() && !is_multicast(endpoint->host)) return "udp_multicast_invalid";
    if (mode_text->text().trimmed().isEmpty()) return "mode_text_required";
    if (!net::parse_endpoint(collector->text().trimmed().toStdString()))
        return "psk_collector_invalid";
    return {};
}

// A "network" or "pskreporter" entry that is not an object is replaced whole before keys are set.
// Text fields are stored trimmed, as problem judged them.
void NetworkPage::store(shell::ConfigTree& config) const {
    shell::ConfigTree& network = config["network"];
    if (!network.is_object()) network = shell::ConfigTree::object();
    network["udp_enabled"] = udp_enabled->isChecked();
    network["udp_address"] = address->text().trimmed().toStdString();
    network["udp_multicast"] = multicast->isChecked();
    network["udp_accept"] = accept->isChecked();
    network["mode_text"] = mode_text->text().trimmed().toStdString();
    shell::ConfigTree& psk = config["pskreporter"];
    if (!psk.is_object()) psk = shell::ConfigTree::object();
    // Reports name the station: without a call sign and a locator there is nothing to send.
    psk["enabled"] = _station_complete && psk_enabled->isChecked();
    psk["collector"] = collector->text().trimmed().toStdString();
}

// A disabled checkbox keeps its tick, so store, not this method, is what keeps a ticked box from
// enabling reports.
void NetworkPage::set_station_complete(bool complete) {
    _station_complete = complete;
    psk_enabled->setEnabled(complete);
    psk_needs->setVisible(!complete);
}

}  // namespace ui
