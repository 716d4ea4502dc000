/*
 * Joins the window's events to two outward links: a UDP link to loggers and maps, and a PSK
 * Reporter link. Each method that writes to the loggers returns at once while the UDP link is
 * inactive; otherwise it encodes a datagram under the link's id and hands it to the link.
 * configure() copies the mode, reconfigures both links and starts or stops the heartbeat and
 * status timers. The status timer calls send_status(), which compares against `_status_sent`, so
 * only changes go out. Listener commands arrive through `_udp.on_command` and come out as signals,
 * except highlight marks, which are stored in `_highlights` with `_highlight_order` bounding their
 * number.
 */
#include "net/network_feeds.h"

#include <QTimer>
#include <algorithm>
#include <cmath>
#include <string_view>

namespace net {
namespace {

// Blank-only or empty text gives an empty string. Once a non-blank is found, find_last_not_of
// cannot miss, so the length is at least 1: " k1abc \r\n" gives "k1abc".
std::string trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

// Listeners give plain RGB colours; another spec is taken as no colour.
std::optional<StreamColor> rgb(const StreamColor& colour) {
    // Spec 0 (invalid) also becomes absent, which _highlight reads as "remove this colour".
    if (colour.spec != 1) return std::nullopt;
    return colour;
}

}  // namespace

// Matching is to the whole second: a reply with time_ms 45296789 (45296 s) names a row whose time
// of day falls anywhere in 12:34:56.000 to 12:34:56.999.
bool replies_to(const Reply& reply, const qso::DecodeRow& row) {
    return row.text == reply.message && row.af_hz == static_cast<int>(reply.af_hz) &&
           ms_of_day(row.when) / 1000 == reply.time_ms / 1000;
}

NetworkFeeds::NetworkFeeds(std::string id, std::string version, std::size_t max_highlights,
                           QObject* parent)
    : QObject(parent),
      _version(std::move(version)),
      _max_highlights(max_highlights),
      _udp(std::move(id)),
      _heartbeat(new QTimer(this)),
      _status_timer(new QTimer(this)) {
    // Both callbacks capture this; link problems are tagged with the feed they came from, so the
    // window can tell the two links apart.
    _udp.on_command = [this](const Incoming& incoming) { _command(incoming); };
    _udp.on_problem = [this](const TargetProblem& p) { emit problem(Feed::loggers, p); };
    connect(&_pskr, &PskReporterLink::problem, this,
            [this](const TargetProblem& p) { emit problem(Feed::psk_reporter, p); });
    // The timers were created with this as parent, so Qt deletes them with it; they only start in
    // configure().
    _heartbeat->setInterval(HEARTBEAT_MS);
    connect(_heartbeat, &QTimer::timeout, this, &NetworkFeeds::send_heartbeat);
    _status_timer->setInterval(STATUS_CHECK_MS);
    connect(_status_timer, &QTimer::timeout, this, &NetworkFeeds::send_status);
}

NetworkFeeds::~NetworkFeeds() = default;

void NetworkFeeds::configure(const FeedsSettings& settings) {
    _mode = settings.mode;
    PskReporterSettings reporting = settings.psk_reporter;
    // The feeds' mode overrides whatever mode the PSK Reporter settings carried, so both feeds
    // name the same mode.
    reporting.mode = settings.mode;
    _pskr.configure(reporting);

    const bool was_active = _udp.active();
    _udp.configure(settings.udp);
    // A closed link stops both timers; `_closed` is left as it is, and close() returns early on an
    // inactive link anyway.
    if (!_udp.active()) {
        _heartbeat->stop();
        _status_timer->stop();
        return;
    }
    // A link that is open again may send its close datagram again at the program's end.
    _closed = false;
    // Reconfiguring a link that stays active keeps the timers' phase and sends no extra heartbeat.
    if (!was_active || !_heartbeat->isActive()) {
        // A listener learns of the program at once, not 15 s later.
        send_heartbeat();
        _heartbeat->start();
        _status_timer->start();
    }
    _status_sent.reset();  // the mode text or the grid may have changed
    send_status();
}

void NetworkFeeds::send_heartbeat() {
    if (!_udp.active()) return;
    _udp.send(encode_heartbeat(_udp.id(), {_version, ""}));
}

Status NetworkFeeds::status() const {
    // Without a `station` callback, a default Station gives a status with no radio, no station and
    // every flag false.
    const Station now = station ? station() : Station{};
    Status s;
    // An absent or non-positive dial becomes 0, which Status reads as "no frequency known". Fields
    // not set here keep their defaults: dx_grid and sub_mode stay empty, and the tolerance and
    // period stay NOT_APPLICABLE.
    s.dial_hz = now.dial_hz && *now.dial_hz > 0 ? static_cast<std::uint64_t>(*now.dial_hz) : 0;
    s.mode = _mode;
    s.tx_mode = _mode;
    s.dx_call = now.dx_call;
    s.report = now.report;
    s.tx_enabled = now.tx_enabled;
    s.transmitting = now.transmitting;
    s.decoding = now.decoding;
    s.rx_af_hz = now.rx_af_hz;
    s.tx_af_hz = now.tx_af_hz;
    s.de_call = now.de_call;
    s.de_grid = now.de_grid;
    s.tx_watchdog = now.tx_watchdog;
    s.tx_message = now.tx_message;
    return s;
}

void NetworkFeeds::send_status() {
    if (!_udp.active()) return;
    Status now = status();
    // An empty `_status_sent` never equals a Status, so the first call after configure() always
    // sends; later calls every STATUS_CHECK_MS send only when a field changed.
    if (_status_sent == now) return;
    _udp.send(encode_status(_udp.id(), now));
    _status_sent = std::move(now);
}

void NetworkFeeds::decoded(const qso::DecodeRow& row) {
    if (!_udp.active()) return;
    Decode d;
    d.time = row.when;
    // A non-finite SNR is sent as 0. lround rounds halves away from zero, so -7.5 becomes -8. A
    // negative audio offset is sent as 0.
    d.snr_db = std::isfinite(row.snr_db) ? static_cast<std::int32_t>(std::lround(row.snr_db)) : 0;
    d.af_hz = static_cast<std::uint32_t>(std::max(0, row.af_hz));
    d.mode = _mode;
    d.message = row.text;
    _udp.send(encode_decode(_udp.id(), d));
}

void NetworkFeeds::heard(const qso::DecodeRow& row) {
    // This depends on the PSK Reporter link only, not on the loggers' link.
    if (!qso::is_call(row.call) || !_pskr.active()) return;
    const std::optional<std::int64_t> dial = station ? station().dial_hz : std::nullopt;
    // Sub-second parts are dropped: a burst at 12:00:03.9 is reported as 12:00:03.
    _pskr.heard(row.call, dial, row.af_hz, row.snr_db,
                std::chrono::floor<std::chrono::seconds>(row.when));
}

void NetworkFeeds::logged(const qso::QsoRecord& record, const std::string& adif_record) {
    if (!_udp.active()) return;
    QsoLogged q;
    q.time_on = qso::_utc_time(record.qso_time_utc);
    q.time_off = qso::_utc_time(record.time_off_utc);
    q.dx_call = record.call;
    // Only a positive, finite frequency is sent; 14.074 MHz becomes 14074000 Hz, and anything else
    // leaves 0.
    if (record.freq_mhz && std::isfinite(*record.freq_mhz) && *record.freq_mhz > 0)
        q.tx_frequency_hz = static_cast<std::uint64_t>(std::llround(*record.freq_mhz * 1e6));
    q.mode = _mode;
    q.report_sent = record.rst_sent;
    q.report_received = record.rst_rcvd;
    q.my_call = record.station_callsign;
    q.my_grid = record.my_gridsquare;
    // Loggers that read both take the contact from the first and the ADIF from the second.
    _udp.send(encode_qso_logged(_udp.id(), q));
    // Prepending the ADIF header turns the single record into a complete ADIF text.
    _udp.send(encode_logged_adif(_udp.id(), std::string(qso::ADIF_HEADER) + adif_record));
}

void NetworkFeeds::cleared() {
    if (!_udp.active()) return;
    _udp.send(encode_clear(_udp.id(), 0));
}

bool NetworkFeeds::flush_reports() {
    return _pskr.flush();
}

void NetworkFeeds::close() {
    // A close on an inactive link does not set `_closed`, so a later close on a reopened link can
    // still send.
    if (_closed || !_udp.active()) return;
    _closed = true;
    _udp.send(encode_close(_udp.id()));
}

void NetworkFeeds::_command(const Incoming& incoming) {
    if (const auto* reply = std::get_if<Reply>(&incoming.command)) {
        emit reply_requested(*reply);
    } else if (const auto* halt = std::get_if<HaltTx>(&incoming.command)) {
        emit halt_requested(halt->auto_only);
    } else if (const auto* mark = std::get_if<HighlightCallsign>(&incoming.command)) {
        _highlight(*mark);
    } else if (const auto* clear = std::get_if<ClearRequest>(&incoming.command)) {
        // The decode list is the band activity; the listener's RX-frequency window has no
        // counterpart here.
        if (clear->window.value_or(2) != 1) emit clear_requested();
    }
}

void NetworkFeeds::_highlight(const HighlightCallsign& mark) {
    // Only a call can ever match a row, and anything else would only be kept.
    const std::string call = qso::upper_ascii(trimmed(mark.call));
    if (!qso::is_station_call(call)) return;
    const Highlight highlight{rgb(mark.background), rgb(mark.foreground), mark.highlight_last};
    // Removing the call from the order first means a re-marked call appears once and moves to the
    // back as the newest.
    std::erase(_highlight_order, call);
    // Both colours absent, whether invalid or not RGB, drops the call's entry.
    if (!highlight.background && !highlight.foreground) {
        _highlights.erase(call);
    } else {
        // The list never shows more rows than the cap, so no more calls than that can be
        // coloured at once; a listener that goes on marking new calls pushes out the ones it
        // marked longest ago.
        _highlights[call] = highlight;
        _highlight_order.push_back(call);
        // With a cap of 2, marking A, B, then C gives the order A, B, C; A is then erased from
        // both containers, leaving B and C.
        if (_highlight_order.size() > _max_highlights) {
            _highlights.erase(_highlight_order.front());
            _highlight_order.pop_front();
        }
    }
    // Emitted for every mark that names a call, even when nothing was stored before.
    emit highlights_changed();
}

}  // namespace net
