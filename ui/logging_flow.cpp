// The logging workflow: the contact offered for confirmation, then appended to the ADIF log,
// counted toward the periodic backup.
#include <algorithm>

#include "net/network_feeds.h"
#include "ui/main_window.h"
#include "ui/qso_log_window.h"
#include "ui/translations.h"

namespace ui {
namespace {

// Two sessions are the same contact when they have the same station and the same start.
bool same_contact(const qso::QsoSession& a, const qso::QsoSession& b) {
    return a.his_call == b.his_call && a.started_utc == b.started_utc && a.my_call == b.my_call;
}

}  // namespace

void MainWindow::offer_qso_log() {
    if (session.his_call.empty() || session.logged) {
        show_status(ui::tr(lang, session.logged ? "already_logged" : "no_target"), 6000);
        return;
    }
    QsoLogWindow* window = _secondary(qso_log_window);
    const qso::QsoRecord record = _record_now();
    // A station already logged on this band today is worth a look before it is logged again.
    std::optional<shell::UtcTime> today;
    if (const auto last = worked_index.last_contact(record.call, record.band)) {
        const auto day = [](shell::UtcTime t) { return std::chrono::floor<std::chrono::days>(t); };
        if (day(*last) == day(shell::ensure_utc())) today = last;
    }
    window->offer(record, session, today);
}

void MainWindow::_contact_finished() {
    if (session.his_call.empty() || session.logged) return;
    if (shell::config_bool(config, {"log", "log_without_asking"}, false))
        (void)_log_session(_record_now(), session);
    else
        offer_qso_log();
}

qso::QsoRecord MainWindow::_record_now() const {
    qso::QsoRecord record;
    record.call = session.his_call;
    const std::optional<std::int64_t>& frequency_hz = radio_session->frequency_hz();
    if (frequency_hz && *frequency_hz != 0)
        record.freq_mhz = static_cast<double>(*frequency_hz) / 1e6;
    record.band = qso::_band_for_frequency(frequency_hz);
    const qso::AdifMode mode =
        qso::adif_mode(shell::config_bool(config, {"log", "adif_registered_mode"}, false));
    record.mode = mode.mode;
    record.submode = mode.submode;
    record.station_callsign = session.my_call == "NOCALL" ? std::string() : session.my_call;
    record.my_gridsquare = _grid();
    record.rst_sent = session.report_sent;
    record.rst_rcvd = session.report_rcvd;
    record.rx_snr = session.current_rx_snr;
    record.af_hz = session.af_hz;
    record.qso_time_utc = session.started_utc;
    return record;
}

bool MainWindow::_log_session(const qso::QsoRecord& offered_record, qso::QsoSession& offered) {
    if (offered.logged) return false;
    qso::QsoRecord rec = offered_record;
    rec.time_off_utc = shell::ensure_utc();  // the contact ends when it is recorded
    try {
        qso::append_adif(paths.log_file, rec);
    } catch (const std::exception& error) {
        show_status(QStringLiteral("ADIF: ") + QString::fromUtf8(error.what()), 12000);
        return false;
    }
    offered.logged = true;
    worked_index.add(
        rec.call, rec.band,
        rec.qso_time_utc ? std::optional(shell::ensure_utc(*rec.qso_time_utc)) : std::nullopt);
    _render_decode();
    if (same_contact(session, offered)) session.logged = true;
    show_status(ui::tr(lang, "log_written"), 10000);
    feeds->logged(rec, qso::make_adif_record(rec));

    if (!config["backup"].is_object()) config["backup"] = shell::ConfigTree::object();
    const long long pending = shell::config_int(config, {"backup", "pending_qsos"}, 0) + 1;
    config["backup"]["pending_qsos"] = pending;
    _save_config();
    const long long every = std::max(1LL, shell::config_int(config, {"backup", "every_count"}, 30));
    if (shell::config_bool(config, {"backup", "every_enabled"}, false) && pending >= every)
        backup_now(false);
    _refresh_log_window();
    return true;
}

}  // namespace ui
