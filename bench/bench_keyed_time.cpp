// How long the radio stays keyed beyond the burst it sends: the operating window transmits a CQ
// 20 times (or as often as asked) through a simulated radio on a pseudo-terminal into the
// real-time audio cable (tools/audio-cable.sh), and the radio's own record of key-on and key-off
// is set against the burst's length. What is left is the 0.2 s pre-roll and tail, the stream's
// drain and whatever the machine adds; the transmit watchdog allows a few seconds more.
//   ./build/bench/bench_keyed_time [transmissions]
#include <unistd.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "modem/frame.h"
#include "modem/tone_profiles.h"
#include "qso/qso.h"
#include "tests/support/event_loop.h"
#include "tests/support/timed_radio.h"
#include "tests/support/window_parts.h"
#include "ui/main_window.h"

namespace {

namespace fs = std::filesystem;

using testsupport::wait_until;

}  // namespace

int main(int argc, char** argv) {
    // A missing argument gives 20 transmissions; zero, a negative number or text that atoi reads
    // as 0 is raised to 1.
    const int transmissions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    // The process id keeps simultaneous runs in separate temporary folders, and the whole folder
    // is removed at the end.
    const fs::path dir = fs::temp_directory_path() / ("morivane-keyed-" + std::to_string(getpid()));
    fs::create_directories(dir / "install" / "config");
    // MORIVANE_SOURCE_DIR is compiled in, so the script is found whatever the working directory
    // is.
    const std::string script = std::string(MORIVANE_SOURCE_DIR) + "/tools/audio-cable.sh";
    if (std::system(("bash '" + script + "' start '" + (dir / "cable").string() + "'").c_str()) !=
        0) {
        std::fprintf(stderr, "the audio cable did not start\n");
        return 1;
    }
    // HOME and XDG_RUNTIME_DIR point at the cable's first client folder, so audio clients in this
    // process find the cable's server rather than the user's; JACK_NO_START_SERVER stops a JACK
    // client from starting a server of its own.
    setenv("HOME", (dir / "cable" / "client-a").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir / "cable" / "client-a").c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    setenv("MORIVANE_TEST_NO_DIALOGS", "1", 1);
    // Routes both ALSA's default device and "cable_out" to the pulse server on the cable's native
    // socket, device cable_a. The file must exist before ALSA_CONFIG_PATH points at it and before
    // the application opens any audio.
    std::ofstream(dir / "asound.conf")
        << "pcm.cable_out { type asym playback.pcm { type pulse server \"unix:"
        << (dir / "cable" / "native").string() << "\" device \"cable_a\" } }\n"
        << "pcm.!default { type asym playback.pcm \"cable_out\" capture.pcm \"cable_out\" }\n";
    setenv("ALSA_CONFIG_PATH", (dir / "asound.conf").c_str(), 1);

    // The inner scope destroys the window, radio and application before the cable is stopped and
    // the folder removed.
    int result = 0;
    {
        QApplication application(argc, argv);
        testsupport::TimedRadio radio;
        shell::ConfigTree rig = radio.settings();
        // Only the output device is replaced, so the window still uses the simulated radio's own
        // settings to connect to it.
        rig["audio_out"] = "ALSA|cable_out|1";
        const shell::ConfigTree config = {{"language", "en"},
                                          {"callsign", "JA1ZZZ"},
                                          {"warning_ack", true},
                                          {"backup", {{"on_exit", false}}},
                                          {"rig", rig}};
        std::ofstream(dir / "install" / "config" / "config.json") << config.dump(2);
        ui::MainWindow window(dir / "install");
        // Connecting runs in the background, so the program polls for up to 15 s until the session
        // is no longer busy, then checks that a radio was actually obtained.
        window.radio_session->toggle_connection();
        if (!wait_until([&] { return !window.radio_session->busy(); }, 15000) ||
            !window.radio_session->radio()) {
            std::fprintf(stderr, "the simulated radio did not connect\n");
            return 1;
        }
        const std::string cq = qso::QsoSession("JA1ZZZ").cq_text();
        // The burst's length in seconds is its sample count over SAMPLE_RATE. For example, 96000
        // samples at 48000 Hz give 2.0 s.
        const double burst_s =
            static_cast<double>(modem::modulate_profile("narrow_100", modem::TX_AF_HZ,
                                                        modem::pack_frame(modem::TYPE_CQ, 0, cq))
                                    .size()) /
            modem::SAMPLE_RATE;

        std::vector<double> beyond;
        for (int i = 0; i < transmissions; ++i) {
            // The count taken before the send lets the check below require exactly one key-on and
            // one key-off for this transmission.
            const std::size_t before = radio.transitions().size();
            // The routine poll would only add a gap between sends.
            window.radio_session->set_polling(false);
            testsupport::part<QPushButton>(&window, "sequence_send")->click();
            if (!wait_until([&] { return !window.transmitting(); }, 30000) ||
                radio.transitions().size() != before + 2) {
                std::fprintf(stderr, "transmission %d did not key and unkey once\n", i + 1);
                result = 1;
                break;
            }
            const auto t = radio.transitions();
            // Key-off time minus key-on time, less the burst. For example, keyed 2.6 s for a 2.0 s
            // burst records 0.6 s.
            beyond.push_back(
                std::chrono::duration<double>(t[before + 1].at - t[before].at).count() - burst_s);
            // A condition that is never true makes wait_until just run the event loop for 300 ms,
            // spacing the sends.
            wait_until([] { return false; }, 300);
        }
        if (!beyond.empty()) {
            std::vector<double> sorted = beyond;
            std::sort(sorted.begin(), sorted.end());
            const std::size_t n = sorted.size();
            // With an even count the two middle values are averaged. For 20 values that is
            // sorted[9] and sorted[10].
            const double median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
            std::printf("burst %.3f s, %zu transmissions\n", burst_s, n);
            std::printf("keyed beyond the burst: median %.3f s, min %.3f s, max %.3f s\n", median,
                        sorted.front(), sorted.back());
        }
    }
    (void)std::system(("bash '" + script + "' stop '" + (dir / "cable").string() + "'").c_str());
    // The error_code overload keeps a failed removal from throwing, so the exit status stays the
    // benchmark's result.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return result;
}
