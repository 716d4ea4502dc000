// The window's side of the network feeds (net/network_feeds.h): their settings read from the
// configuration, the snapshot of what the station shows, the listeners' commands carried out,
// the colours they gave painted over the decode list, and their problems put into words.
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <algorithm>

#include "modem/tone_profiles.h"
#include "net/network_feeds.h"
#include "qso/locator.h"
#include "shell/version.h"
#include "ui/main_window.h"
#include "ui/translations.h"

namespace ui {
namespace {

// With no colour this gives a default QColor, which is invalid. Otherwise c1, c2, c3 and alpha go
// to fromRgba64 as its red, green, blue and alpha channels, each 16 bits wide.
QColor qcolor(const std::optional<net::StreamColor>& c) {
    if (!c) return {};
    return QColor::fromRgba64(c->c1, c->c2, c->c3, c->alpha);
}

// Said in the status bar, after the name of the feed.
QString problem_text(const std::string& lang, net::Feed feed, const net::TargetProblem& p) {
    // The loggers' problems begin with the translated "udp_problem" text, and PSK Reporter's with
    // its plain name.
    const bool loggers = feed == net::Feed::loggers;
    QString text = loggers ? ui::tr(lang, "udp_problem") + QStringLiteral(": ")
                           : QStringLiteral("PSK Reporter: ");
    // A target that is not host:port is shown in a feed-specific way. For loggers, the bad text is
    // followed by "host:port?". For PSK Reporter, the translated collector-invalid text comes
    // first and is then followed by the bad text.
    if (p.kind == net::TargetProblem::not_host_port)
        return text + (loggers ? p.subject + QStringLiteral(": host:port?")
                               : ui::tr(lang, "pskr_collector_invalid") + QStringLiteral(": ") +
                                     p.subject);
    // Only the loggers name the target of a failed lookup. PSK Reporter's lookups, and every other
    // kind of problem, give just the reason.
    if (p.kind == net::TargetProblem::lookup_failed && loggers)
        return text + p.subject + QStringLiteral(": ") + p.reason;
    return text + p.reason;
}

}  // namespace

net::UdpSettings udp_settings(const shell::ConfigTree& config) {
    net::UdpSettings s;
    s.enabled = shell::config_bool(config, {"network", "udp_enabled"}, false);
    s.address = shell::config_string(config, {"network", "udp_address"}, "127.0.0.1:2237");
    s.multicast = shell::config_bool(config, {"network", "udp_multicast"}, false);
    s.accept = shell::config_bool(config, {"network", "udp_accept"}, false);
    return s;
}

// The emptiness check covers a stored empty string, which the default would not replace, so
// listeners never get a blank mode.
std::string MainWindow::_mode_text() const {
    const std::string text = shell::config_string(config, {"network", "mode_text"}, "TBSK");
    return text.empty() ? std::string("TBSK") : text;
}

std::string MainWindow::_grid() const {
    // Written the one way everywhere it goes (ADIF, the loggers' status, PSK Reporter); what is
    // no locator goes nowhere.
    return qso::normalize_locator(shell::config_string(config, {"grid"}, "")).value_or("");
}

// Leaves a missing, null or empty grid alone, and leaves alone a grid that is already exactly its
// normalized form. Any other grid is rewritten to that form, or to an empty string when it is no
// locator at all. Only the dropped case is reported, in the status bar for 15 seconds.
void MainWindow::_check_grid() {
    if (!config.is_object() || !config.contains("grid") || config["grid"].is_null()) return;
    const shell::ConfigTree& value = config["grid"];
    // A non-string value, such as a number, is judged by its serialized text, as if it had been
    // typed.
    const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
    if (text.empty()) return;
    const auto locator = qso::normalize_locator(text);
    if (locator && *locator == text) return;
    // Taken the way the Settings page would have written it; saved with the next save.
    config["grid"] = locator.value_or("");
    if (locator) return;
    QString shown = QString::fromStdString(text).simplified();
    // Only the message is cut, at 40 characters plus an ellipsis; the grid itself is already
    // cleared.
    if (shown.size() > 40) shown = shown.left(40) + QStringLiteral("…");
    show_status(ui::tr(lang, "grid_dropped") + QStringLiteral(": ") + shown, 15000);
}

// The feeds object is parented to this window. It pulls the station snapshot on demand through the
// callback instead of being pushed updates.
void MainWindow::_build_feeds() {
    feeds =
        new net::NetworkFeeds(std::string(shell::APP_NAME), shell::VERSION, MAX_DECODE_ROWS, this);
    feeds->station = [this] { return _station_now(); };
    connect(feeds, &net::NetworkFeeds::reply_requested, this, &MainWindow::_listener_reply);
    connect(feeds, &net::NetworkFeeds::halt_requested, this, [this](bool auto_only) {
        // A listener's halt can ask to stop only the automatic sequence and AutoCQ, leaving a
        // transmission already under way to finish; without that request it stops transmission
        // outright.
        if (auto_only) {
            _end_sequence();
            stop_autocq(false);
        } else {
            stop_transmission();
        }
    });
    connect(feeds, &net::NetworkFeeds::highlights_changed, this, &MainWindow::_apply_highlights);
    connect(feeds, &net::NetworkFeeds::clear_requested, this, &MainWindow::clear_decodes);
    connect(feeds, &net::NetworkFeeds::problem, this,
            [this](net::Feed feed, const net::TargetProblem& problem) {
                show_status(problem_text(lang, feed, problem), 12000);
            });
}

// Builds the complete settings each time and hands them over in one configure call. It runs from
// apply_settings, so every settings change reaches the feeds.
void MainWindow::_apply_network_settings() {
    net::FeedsSettings settings;
    settings.udp = udp_settings(config);
    settings.mode = _mode_text();
    net::PskReporterSettings& reporting = settings.psk_reporter;
    reporting.enabled = shell::config_bool(config, {"pskreporter", "enabled"}, false);
    reporting.call = qso::upper_ascii(shell::config_string(config, {"callsign"}, ""));
    // A call sign that fails is_call is cleared, so no report carries a malformed call.
    if (!qso::is_call(reporting.call)) reporting.call.clear();
    reporting.locator = _grid();
    reporting.collector =
        shell::config_string(config, {"pskreporter", "collector"}, "report.pskreporter.info:4739");
    reporting.software = std::string(shell::APP_NAME) + " " + shell::VERSION;
    feeds->configure(settings);
}

net::Station MainWindow::_station_now() const {
    net::Station s;
    s.dial_hz = radio_session->frequency_hz();
    s.dx_call = session.his_call;
    // The report is only given when there is a DX call and a received SNR for it.
    if (!session.his_call.empty() && session.current_rx_snr)
        s.report = qso::QsoSession::_snr_text(session.current_rx_snr);
    s.tx_enabled = transmitting() || (autocq_btn && autocq_btn->isChecked());
    s.transmitting = transmitting();
    s.decoding = _rx_active;
    // Without a DX call the receive offset is 0, and a negative offset is clamped to 0 so the
    // unsigned field never wraps.
    s.rx_af_hz =
        session.his_call.empty() ? 0 : static_cast<std::uint32_t>(std::max(0, session.af_hz));
    s.tx_af_hz = modem::TX_AF_HZ;
    s.de_call = session.my_call;
    s.de_grid = _grid();
    s.tx_watchdog = _transmitter->cut();
    if (preview) s.tx_message = _tx_message();
    return s;
}

// Searches from the newest row back and skips own transmissions. When no row matches, the
// selection is left as it is.
void MainWindow::_listener_reply(const net::Reply& reply) {
    // The row the listener was sent; the latest one when the same text came again.
    const auto match = std::find_if(_rows.rbegin(), _rows.rend(), [&](const auto& row) {
        return !row.own && net::replies_to(reply, row);
    });
    if (match != _rows.rend()) _select_row(*match);
}

// Always replaces the whole set of extra selections, so an empty highlight map clears earlier
// colours.
void MainWindow::_apply_highlights() {
    QList<QTextEdit::ExtraSelection> selections;
    const auto& highlights = feeds->highlights();
    if (!highlights.empty()) {
        // Maps each row index to the first block whose userState holds it; blocks with a state
        // outside the rows, such as -1, are ignored.
        std::vector<QTextBlock> blocks(_rows.size());
        for (QTextBlock block = decode->document()->begin(); block.isValid();
             block = block.next()) {
            const int row = block.userState();
            if (row >= 0 && static_cast<std::size_t>(row) < blocks.size() &&
                !blocks[static_cast<std::size_t>(row)].isValid())
                blocks[static_cast<std::size_t>(row)] = block;
        }
        for (std::size_t i = 0; i < _rows.size(); ++i) {
            const auto found = highlights.find(_rows[i].call);
            if (found == highlights.end() || !blocks[i].isValid()) continue;
            const net::Highlight& h = found->second;
            // A last_only highlight paints only the newest row of that call. For example, with
            // rows 0 and 2 both from the same call, only row 2 is painted.
            if (h.last_only &&
                std::any_of(_rows.begin() + static_cast<std::ptrdiff_t>(i) + 1, _rows.end(),
                            [&](const auto& later) { return later.call == _rows[i].call; }))
                continue;
            QTextEdit::ExtraSelection selection;
            selection.cursor = QTextCursor(blocks[i]);
            selection.cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
            selection.format.setProperty(QTextFormat::FullWidthSelection, true);
            if (h.background) selection.format.setBackground(qcolor(h.background));
            if (h.foreground) selection.format.setForeground(qcolor(h.foreground));
            selections << selection;
        }
    }
    decode->setExtraSelections(selections);
}

}  // namespace ui
