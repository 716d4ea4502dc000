#include <QComboBox>
#include <memory>

#include "tools/screenshots/scenes.h"
#include "ui/control_window.h"
#include "ui/main_window.h"
#include "ui/qso_log_window.h"

#if MORIVANE_SCREENSHOTS_RIGSIM
#include "tools/rigsim/icom_sim.h"
#include "tools/rigsim/pty_simulator.h"
#endif

namespace screenshots {
namespace {

void wait_for_radio(Studio& studio, const ui::MainWindow& window) {
    for (int waited = 0; window.radio_session->busy() && waited < 15000; waited += 50)
        studio.wait(50);
}

// The control window without a radio, then (where the simulator is built in) connected to a
// simulated IC-7300 with a feature on and the second filter chosen.
void control_window_scenes(Studio& studio, ui::MainWindow& window) {
    window.show_control();
    ui::ControlWindow* control = window.control_window;
    studio.wait(300);
    studio.shoot(control, "control_disconnected");

#if MORIVANE_SCREENSHOTS_RIGSIM
    auto radio = std::make_unique<rigsim::IcomRadio>();
    radio->state.frequency_hz = 7'041'000;
    radio->state.filter = 2;
    radio->state.features[0x40] = true;  // NR
    rigsim::PtySimulator sim(std::move(radio));
    const shell::ConfigTree rig_before = window.config["rig"];
    window.config["rig"]["model"] = "IC-7300";
    window.config["rig"]["civ_address"] = "94";
    window.config["rig"]["com_port"] = sim.path();
    window.config["rig"]["civ_baud"] = "19200";
    window.config["rig"]["ptt"] = "CI-V";
    window.radio_session->toggle_connection();
    wait_for_radio(studio, window);
    window.radio_session
        ->_poll_radio();  // the full poll the window reads its features and filter from
    wait_for_radio(studio, window);
    control->step->setCurrentIndex(3);  // 1 kHz
    studio.shoot(control, "control");
    // At its smallest the panel scrolls rather than squeezing its controls.
    control->resize(control->minimumSize());
    studio.shoot(control, "control_smallest");
    control->resize(560, 490);

    // Disconnected before the simulated radio goes.
    window.radio_session->toggle_connection();
    wait_for_radio(studio, window);
    window.config["rig"] = rig_before;
#endif
    control->close();
}

// The confirmation window offering a finished contact.
void qso_log_scene(Studio& studio, ui::MainWindow& window) {
    qso::DecodeRow row;
    row.when = shell::ensure_utc();
    row.af_hz = 1500;
    row.snr_db = -7.5;
    row.call = "JH2XYZ";
    row.text = "RR JA1ZZZ DE JH2XYZ QSL UR -08 BK";
    window.session.select_decode(row);
    window.session.observe_decode(row);
    window.session.report_sent = "-08";
    window.radio_session->_radio_completed(QStringLiteral("tune"),
                                           ui::radio_result::Tuned{7'041'000});
    window.offer_qso_log();
    studio.shoot(window.qso_log_window, "qso_log");
    window.qso_log_window->close();
    // The same station logged on this band a few minutes before.
    window.worked_index.add("JH2XYZ", "40m", shell::ensure_utc() - std::chrono::minutes(7));
    window.offer_qso_log();
    studio.shoot(window.qso_log_window, "qso_log_worked_today");
    window.qso_log_window->close();
    window.radio_session->_radio_completed(QStringLiteral("disconnect"),
                                           ui::radio_result::Disconnected{});
}

}  // namespace

void contact_window_scenes(Studio& studio, ui::MainWindow& window) {
    control_window_scenes(studio, window);
    qso_log_scene(studio, window);
}

}  // namespace screenshots
