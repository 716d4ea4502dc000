#include <QLineEdit>
#include <QScrollArea>
#include <QStatusBar>
#include <thread>

#include "modem/audio_io.h"
#include "modem/wav.h"
#include "tests/support/window_parts.h"
#include "tools/screenshots/scenes.h"
#include "tx/listen_before_talk.h"
#include "ui/main_window.h"

namespace screenshots {
namespace {

namespace fs = std::filesystem;

// Recorded bursts of other stations, from the project's test vectors.
std::vector<float> band_activity() {
    const fs::path vectors = fs::path(MORIVANE_SOURCE_DIR) / ".." / "shared" / "tbsk" / "vectors";
    std::vector<float> audio;
    for (const char* file :
         {"a_sin32x24_01_cq.wav", "b_xpsk64x10_text.wav", "a_sin32x24_02_report.wav"}) {
        const std::vector<float> burst = modem::read_wav(vectors / file).mono();
        audio.insert(audio.end(), burst.begin(), burst.end());
        audio.insert(audio.end(), 24000, 0.0f);
    }
    return audio;
}

std::size_t rows_listed(const ui::MainWindow& window) {
    return window._rows.size();
}

}  // namespace

void main_window_scenes(Studio& studio, ui::MainWindow& window) {
    window.resize(1280, 800);
    studio.wait(1500);
    studio.shoot(&window, "main_idle");

    // Receiving: other stations on the cable, the window decoding them.
    const std::vector<float> activity = band_activity();
    std::jthread player([&activity, audio = window.audio] {
        audio->play_samples(activity, "ALSA|cable_out|1", {});
    });
    for (int waited = 0; rows_listed(window) < 2 && waited < 30000; waited += 100) studio.wait(100);
    studio.wait(2500);  // the third burst is on the waterfall
    if (!window._rows.empty()) {
        window.session.select_decode(window._rows.front());
        window._refresh_session();
    }
    studio.shoot(&window, "main_receiving");
    player.join();
    for (int waited = 0; rows_listed(window) < 3 && waited < 15000; waited += 100) studio.wait(100);

    // Transmitting: the report step to the selected station.
    window._select_sequence("report");
    testsupport::part<QLineEdit>(&window, "free_a")->setText(QStringLiteral("TNX"));
    window._send_selected_sequence();
    studio.wait(2000);
    studio.shoot(&window, "main_transmitting");
    window.stop_transmission();
    for (int waited = 0; window.transmitting() && waited < 10000; waited += 100) studio.wait(100);

    // The same step with the format's exact samples (Settings, TBSK page): its hard phase
    // reversals spread over the whole spectrum.
    window.config["tbsk"]["compatible_waveform"] = true;
    // The window hears its own burst on the cable: wait until the decoder is done with it, or a
    // manual send asks whether to go over a station that is on the air.
    for (int waited = 0; tx::channel_wait(window.channel_state()) && waited < 15000; waited += 100)
        studio.wait(100);
    window._select_sequence("report");
    window._send_selected_sequence();
    studio.wait(2000);
    studio.shoot(&window, "main_transmitting_unshaped");
    window.stop_transmission();
    for (int waited = 0; window.transmitting() && waited < 10000; waited += 100) studio.wait(100);
    window.config["tbsk"]["compatible_waveform"] = false;

    // The narrowest the content gets before the window scrolls sideways.
    window.resize(930, 700);
    studio.wait(500);
    studio.shoot(&window, "main_narrow");
    window.resize(1280, 800);
}

}  // namespace screenshots
