/*
 * Fills the decode list with rows chosen to show each mark: calls from stations worked on this
 * band, worked on another band and never worked, a reply to the station's own configured call, and
 * a reply to someone else. The session and the list are cleared first, and the window is tuned to
 * 40 m, so the worked marks are judged against that band.
 */
#include <QLabel>

#include "tools/screenshots/scenes.h"
#include "ui/main_window.h"

namespace screenshots {
namespace {

// The time is built from fixed parts plus second, so the times shown do not depend on the clock
// the tool runs under.
qso::DecodeRow row(int second, int af_hz, double snr, const std::string& call,
                   const std::string& text) {
    qso::DecodeRow r;
    r.when = shell::UtcTime(std::chrono::sys_days(std::chrono::year(2026) / 12 / 16) +
                            std::chrono::hours(12) + std::chrono::seconds(second));
    r.af_hz = af_hz;
    r.snr_db = snr;
    r.call = call;
    r.text = text;
    return r;
}

}  // namespace

void station_scenes(Studio& studio, ui::MainWindow& window) {
    window.resize(1280, 800);
    window.clear_session();
    window.clear_decodes();
    // A completed tune to 7.041 MHz puts the window on the band that the first worked entry below
    // is recorded on.
    window.radio_session->_radio_completed(QStringLiteral("tune"),
                                           ui::radio_result::Tuned{7'041'000});  // 40 m
    window.worked_index.add("JA2AAA", "40m");
    window.worked_index.add("JR3BBB", "20m");
    window.add_decode(row(4, 1500, 6.3, "JA2AAA", "CQ CQ DE JA2AAA JA2AAA K"));
    window.add_decode(row(19, 1180, -3.1, "JR3BBB", "CQ CQ DE JR3BBB JR3BBB K"));
    window.add_decode(row(33, 1720, 1.4, "JH4CCC", "CQ CQ DE JH4CCC JH4CCC K"));
    window.add_decode(row(47, 1500, -8.0, "JE5DDD", "R JA1ZZZ DE JE5DDD UR -05 K"));
    window.add_decode(row(58, 900, 2.2, "JF6EEE", "R JA9XXX DE JF6EEE UR +01 K"));
    // Gives the new rows time to be painted before the picture is taken.
    studio.wait(500);
    studio.shoot(&window, "main_station_marks");
}

}  // namespace screenshots
