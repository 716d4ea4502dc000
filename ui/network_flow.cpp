// The station around the program: what the loggers and maps on the network are told (heartbeat,
// status, decodes, logged contacts, clear, close) and what they may ask for (select a row, stop,
// highlight a call, clear the list). Everything runs on the GUI thread and only queues datagrams.
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <string_view>

#include "modem/tone_profiles.h"
#include "qso/locator.h"
#include "shell/translations.h"
#include "shell/version.h"
#include "ui/main_window.h"
#include "ui/udp_link.h"

namespace ui {
namespace {

constexpr int HEARTBEAT_MS = 15'000;
// How often the status is compared with the one last sent; a change goes out within this.
constexpr int STATUS_CHECK_MS = 250;

std::string trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

QColor stream_color(const udp::StreamColor& c) {
    // Listeners give plain RGB colours; another spec is taken as no colour.
    if (c.spec != 1) return {};
    return QColor::fromRgba64(c.c1, c.c2, c.c3, c.alpha);
}

}  // namespace

UdpSettings udp_settings(const shell::ConfigTree& config) {
    UdpSettings s;
    s.enabled = shell::config_bool(config, {"network", "udp_enabled"}, false);
    s.address = shell::config_string(config, {"network", "udp_address"}, "127.0.0.1:2237");
    s.multicast = shell::config_bool(config, {"network", "udp_multicast"}, false);
    s.accept = shell::config_bool(config, {"network", "udp_accept"}, false);
    return s;
}

std::string MainWindow::_mode_text() const {
    const std::string text = shell::config_string(config, {"network", "mode_text"}, "TBSK");
    return text.empty() ? std::string("TBSK") : text;
}

std::string MainWindow::_grid() const {
    // Written the one way everywhere it goes (ADIF, the loggers' status, PSK Reporter); what is
    // no locator goes nowhere.
    return qso::normalize_locator(shell::config_string(config, {"grid"}, "")).value_or("");
}

void MainWindow::_check_grid() {
    if (!config.is_object() || !config.contains("grid") || config["grid"].is_null()) return;
    const shell::ConfigTree& value = config["grid"];
    const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
    if (text.empty()) return;
    const auto locator = qso::normalize_locator(text);
    if (locator && *locator == text) return;
    // Taken the way the Settings page would have written it; saved with the next save.
    config["grid"] = locator.value_or("");
    if (locator) return;
    QString shown = QString::fromStdString(text).simplified();
    if (shown.size() > 40) shown = shown.left(40) + QStringLiteral("…");
    show_status(shell::tr(lang, "grid_dropped") + QStringLiteral(": ") + shown, 15000);
}

void MainWindow::_apply_network_settings() {
    if (!udp_link) {
        udp_link = new UdpLink(std::string(shell::APP_NAME), this);
        udp_link->on_command = [this](const udp::Incoming& incoming) { _udp_command(incoming); };
        udp_link->on_problem = [this](const QString& text) {
            show_status(shell::tr(lang, "udp_problem") + QStringLiteral(": ") + text, 12000);
        };
        udp_heartbeat = new QTimer(this);
        udp_heartbeat->setInterval(HEARTBEAT_MS);
        connect(udp_heartbeat, &QTimer::timeout, this, &MainWindow::_udp_send_heartbeat);
        udp_status_timer = new QTimer(this);
        udp_status_timer->setInterval(STATUS_CHECK_MS);
        connect(udp_status_timer, &QTimer::timeout, this, &MainWindow::_udp_send_status);
    }
    const bool was_active = udp_link->active();
    const UdpSettings settings = udp_settings(config);
    udp_link->configure(settings);
    if (!udp_link->active()) {
        udp_heartbeat->stop();
        udp_status_timer->stop();
        return;
    }
    _udp_closed = false;
    if (!was_active || !udp_heartbeat->isActive()) {
        // A listener learns of the program at once, not 15 s later.
        _udp_send_heartbeat();
        udp_heartbeat->start();
        udp_status_timer->start();
    }
    _udp_status_sent.reset();  // the mode text or the grid may have changed
    _udp_send_status();
}

void MainWindow::_udp_send_heartbeat() {
    if (!udp_link || !udp_link->active()) return;
    udp_link->send(udp::encode_heartbeat(udp_link->id(), {shell::VERSION, ""}));
}

udp::Status MainWindow::_udp_status() const {
    udp::Status s;
    const std::optional<std::int64_t>& dial = radio_session->frequency_hz;
    s.dial_hz = dial && *dial > 0 ? static_cast<std::uint64_t>(*dial) : 0;
    s.mode = _mode_text();
    s.tx_mode = s.mode;
    s.dx_call = session.his_call;
    if (!session.his_call.empty() && session.current_rx_snr)
        s.report = qso::QsoSession::_snr_text(session.current_rx_snr);
    s.tx_enabled = transmitting() || (autocq_btn && autocq_btn->isChecked());
    s.transmitting = transmitting();
    s.decoding = _rx_active;
    s.rx_af_hz =
        session.his_call.empty() ? 0 : static_cast<std::uint32_t>(std::max(0, session.af_hz));
    s.tx_af_hz = modem::TX_AF_HZ;
    s.de_call = session.my_call;
    s.de_grid = _grid();
    s.tx_watchdog = _transmitter->cut();
    if (preview) s.tx_message = preview->toPlainText().toStdString();
    return s;
}

void MainWindow::_udp_send_status() {
    if (!udp_link || !udp_link->active()) return;
    udp::Status status = _udp_status();
    if (_udp_status_sent == status) return;
    udp_link->send(udp::encode_status(udp_link->id(), status));
    _udp_status_sent = std::move(status);
}

void MainWindow::_udp_decode(const qso::DecodeRow& row) {
    if (!udp_link || !udp_link->active()) return;
    udp::Decode d;
    d.time = row.when;
    d.snr_db = std::isfinite(row.snr_db) ? static_cast<std::int32_t>(std::lround(row.snr_db)) : 0;
    d.af_hz = static_cast<std::uint32_t>(std::max(0, row.af_hz));
    d.mode = _mode_text();
    d.message = row.text;
    udp_link->send(udp::encode_decode(udp_link->id(), d));
}

void MainWindow::_udp_logged(const qso::QsoRecord& record, const std::string& adif_record) {
    if (!udp_link || !udp_link->active()) return;
    udp::QsoLogged q;
    q.time_on = qso::_utc_time(record.qso_time_utc);
    q.time_off = qso::_utc_time(record.time_off_utc);
    q.dx_call = record.call;
    if (record.freq_mhz && std::isfinite(*record.freq_mhz) && *record.freq_mhz > 0)
        q.tx_frequency_hz = static_cast<std::uint64_t>(std::llround(*record.freq_mhz * 1e6));
    q.mode = _mode_text();
    q.report_sent = record.rst_sent;
    q.report_received = record.rst_rcvd;
    q.my_call = record.station_callsign;
    q.my_grid = record.my_gridsquare;
    // Loggers that read both take the contact from the first and the ADIF from the second.
    udp_link->send(udp::encode_qso_logged(udp_link->id(), q));
    udp_link->send(
        udp::encode_logged_adif(udp_link->id(), std::string(qso::ADIF_HEADER) + adif_record));
}

void MainWindow::_udp_clear() {
    if (!udp_link || !udp_link->active()) return;
    udp_link->send(udp::encode_clear(udp_link->id(), 0));
}

void MainWindow::_udp_close() {
    if (_udp_closed || !udp_link || !udp_link->active()) return;
    _udp_closed = true;
    udp_link->send(udp::encode_close(udp_link->id()));
}

void MainWindow::_udp_command(const udp::Incoming& incoming) {
    if (const auto* reply = std::get_if<udp::Reply>(&incoming.command)) {
        // The row the listener was sent; the latest one when the same text came again.
        const auto match = std::find_if(_rows.rbegin(), _rows.rend(), [&](const auto& row) {
            return row.text == reply->message && row.af_hz == static_cast<int>(reply->af_hz) &&
                   udp::ms_of_day(row.when) / 1000 == reply->time_ms / 1000;
        });
        if (match != _rows.rend()) _select_row(*match);
    } else if (const auto* halt = std::get_if<udp::HaltTx>(&incoming.command)) {
        if (halt->auto_only)
            stop_autocq(false);
        else
            stop_transmission();
    } else if (const auto* mark = std::get_if<udp::HighlightCallsign>(&incoming.command)) {
        // Only a call can ever match a row, and anything else would only be kept.
        const std::string call = qso::upper_ascii(trimmed(mark->call));
        if (!qso::is_station_call(call)) return;
        const RowHighlight highlight{stream_color(mark->background), stream_color(mark->foreground),
                                     mark->highlight_last};
        std::erase(_highlight_order, call);
        if (!highlight.background.isValid() && !highlight.foreground.isValid()) {
            _highlights.erase(call);
        } else {
            _highlights[call] = highlight;
            _highlight_order.push_back(call);
            if (_highlight_order.size() > MAX_HIGHLIGHTS) {
                _highlights.erase(_highlight_order.front());
                _highlight_order.pop_front();
            }
        }
        _apply_highlights();
    } else if (const auto* clear = std::get_if<udp::ClearRequest>(&incoming.command)) {
        // The decode list is the band activity; the listener's RX-frequency window has no
        // counterpart here.
        if (clear->window.value_or(2) != 1) clear_decodes();
    }
}

void MainWindow::_apply_highlights() {
    QList<QTextEdit::ExtraSelection> selections;
    if (!_highlights.empty()) {
        std::vector<QTextBlock> blocks(_rows.size());
        for (QTextBlock block = decode->document()->begin(); block.isValid();
             block = block.next()) {
            const int row = block.userState();
            if (row >= 0 && static_cast<std::size_t>(row) < blocks.size() &&
                !blocks[static_cast<std::size_t>(row)].isValid())
                blocks[static_cast<std::size_t>(row)] = block;
        }
        for (std::size_t i = 0; i < _rows.size(); ++i) {
            const auto found = _highlights.find(_rows[i].call);
            if (found == _highlights.end() || !blocks[i].isValid()) continue;
            const RowHighlight& h = found->second;
            if (h.last_only &&
                std::any_of(_rows.begin() + static_cast<std::ptrdiff_t>(i) + 1, _rows.end(),
                            [&](const auto& later) { return later.call == _rows[i].call; }))
                continue;
            QTextEdit::ExtraSelection selection;
            selection.cursor = QTextCursor(blocks[i]);
            selection.cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
            selection.format.setProperty(QTextFormat::FullWidthSelection, true);
            if (h.background.isValid()) selection.format.setBackground(h.background);
            if (h.foreground.isValid()) selection.format.setForeground(h.foreground);
            selections << selection;
        }
    }
    decode->setExtraSelections(selections);
}

}  // namespace ui
