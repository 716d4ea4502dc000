// The main window guarding the air: AutoCQ waiting while another station transmits, and a radio
// that has stopped answering its polls.
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimer>
#include <memory>
#include <thread>

#include "modem/audio_io.h"
#include "modem/frame.h"
#include "modem/tone_profiles.h"
#include "qso/qso.h"
#include "tests/support/window_parts.h"
#include "tools/screenshots/scenes.h"
#include "ui/main_window.h"
#include "ui/translations.h"

#if MORIVANE_SCREENSHOTS_RIGSIM
#include "tools/rigsim/icom_sim.h"
#include "tools/rigsim/pty_simulator.h"
#endif

namespace screenshots {
namespace {

template <class Condition>
void wait_until(Studio& studio, Condition condition, int timeout_ms) {
    // Checks every 50 ms and returns when the condition holds or timeout_ms has passed, without
    // telling which; the scenes go on and shoot either way.
    for (int waited = 0; !condition() && waited < timeout_ms; waited += 50) studio.wait(50);
}

// AutoCQ calls; a station answers just before the next call is due, and the call waits.
void autocq_waiting_scene(Studio& studio, ui::MainWindow& window) {
    // A 5 interval with 3 calls gives the reply time to fall between two calls.
    testsupport::part<QSpinBox>(&window, "autocq_interval")->setValue(5);
    testsupport::part<QSpinBox>(&window, "autocq_count")->setValue(3);
    testsupport::part<QPushButton>(&window, "autoCQ")->click();
    // Waits for the first call's transmission to end before timing the reply.
    wait_until(
        studio, [&] { return !window.transmitting(); }, 20000);
    // Waits until the next call is at most 1500 ms away, or the timer has stopped, so that the
    // reply arrives just before that call is due.
    wait_until(
        studio,
        [&] {
            return !testsupport::part<QTimer>(&window, "autocq_timer")->isActive() ||
                   testsupport::part<QTimer>(&window, "autocq_timer")->remainingTime() <= 1500;
        },
        10000);
    // A second session answers the window's own call, and its report frame is modulated as audio
    // the window will hear on the cable.
    qso::QsoSession other("JH2XYZ");
    other.his_call = window.session.my_call;
    const std::vector<float> reply =
        modem::modulate_profile("narrow_100", modem::TX_AF_HZ,
                                modem::pack_frame(modem::TYPE_REPORT, 77, other.report_text()));
    // Plays on its own thread so the event loop keeps running here while the audio goes out.
    std::jthread player(
        [&reply, audio = window.audio] { audio->play_samples(reply, "ALSA|cable_out|1", {}); });
    // The status text is looked up in the scene's language, so the comparison matches in both
    // runs.
    const QString waiting = ui::tr(studio.lang, "autocq_waiting_rx");
    wait_until(
        studio, [&] { return window.statusBar()->currentMessage() == waiting; }, 10000);
    studio.wait(1500);  // the reply on the waterfall
    studio.shoot(&window, "main_autocq_waiting");
    // Waits until the decoded reply has filled in the other station's call.
    wait_until(
        studio, [&] { return !window.session.his_call.empty(); }, 20000);
    studio.shoot(&window, "main_autocq_reply");
    // The player is joined before the session is cleared.
    player.join();
    window.clear_session();
}

#if MORIVANE_SCREENSHOTS_RIGSIM
// Connected to a simulated radio that is then switched off: three polls later the top bar says so.
void not_answering_scene(Studio& studio, ui::MainWindow& window) {
    auto radio = std::make_unique<rigsim::IcomRadio>();
    radio->state.frequency_hz = 7'041'000;
    rigsim::PtySimulator sim(std::move(radio));
    // The rig settings are saved here and put back at the end, so later scenes see the earlier
    // configuration.
    const shell::ConfigTree rig_before = window.config["rig"];
    window.config["rig"]["model"] = "IC-7300";
    window.config["rig"]["civ_address"] = "94";
    window.config["rig"]["com_port"] = sim.path();
    window.config["rig"]["civ_baud"] = "19200";
    window.config["rig"]["ptt"] = "CI-V";
    window.radio_session->toggle_connection();
    wait_until(
        studio, [&] { return !window.radio_session->busy(); }, 15000);
    // From this point the simulated radio answers no command, so the polls below get no replies.
    sim.with_radio(
        [](rigsim::SimRadio& r) { static_cast<rigsim::IcomRadio&>(r).options.silent = true; });
    // Three polls, each waited for up to 5 s, bring the top bar to its not-answering state.
    for (int poll = 0; poll < 3; ++poll) {
        window.radio_session->_poll_radio();
        wait_until(
            studio, [&] { return !window.radio_session->busy(); }, 5000);
    }
    studio.shoot(&window, "main_not_answering");
    // Disconnects while the simulator still exists; it is destroyed only at the end of this scope.
    window.radio_session->toggle_connection();
    wait_until(
        studio, [&] { return !window.radio_session->busy(); }, 15000);
    window.config["rig"] = rig_before;
}
#endif

}  // namespace

void on_air_scenes(Studio& studio, ui::MainWindow& window) {
    autocq_waiting_scene(studio, window);
#if MORIVANE_SCREENSHOTS_RIGSIM
    not_answering_scene(studio, window);
#endif
}

}  // namespace screenshots
