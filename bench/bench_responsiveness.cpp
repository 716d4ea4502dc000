// How quickly the operating window answers the operator while the machine is busy: two other
// processes keep both cores of the build machine busy, the window listens to band noise with
// TBSK bursts on the real-time audio cable (tools/audio-cable.sh) and is connected to a
// simulated IC-7300 on a pseudo-terminal. Measured, each many times:
//   - click to key-on: from a click on Send (posted to the window's event queue from another
//     thread, as the window system delivers it) to the radio seeing PTT on;
//   - menu open: from a click on the File menu's title to the menu being shown.
// Goals: median at most 150 ms and maximum at most 500 ms for both.
// Run it under a real X server for the painting to count:
//   xvfb-run -a ./build/bench/bench_responsiveness [trials] [competitors]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/loopback_cable.h"
#include "modem/audio_io.h"
#include "modem/fft.h"
#include "modem/frame.h"
#include "modem/rx_decoder.h"
#include "tests/modem/rx_test_signals.h"
#include "tests/support/event_loop.h"
#include "tests/support/timed_radio.h"
#include "tests/support/window_parts.h"
#include "ui/main_window.h"

namespace {

namespace fs = std::filesystem;
using testsupport::pump;
using testsupport::wait_until;
using Clock = std::chrono::steady_clock;
constexpr int RATE = 48000;

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// A process that only burns CPU until it is killed.
pid_t competitor() {
    const pid_t pid = fork();
    if (pid == 0) {
        volatile unsigned long long n = 0;
        for (;;) n = n + 1;
    }
    return pid;
}

// A left click on `target` at `at`, posted from another thread: it waits in the GUI thread's
// queue like a click from the window system. Gives the moment it was posted.
Clock::time_point post_click(QWidget* target, QPoint at) {
    Clock::time_point posted;
    std::thread poster([&] {
        posted = Clock::now();
        const QPointF local(at);
        const QPointF global(target->mapToGlobal(at));
        QCoreApplication::postEvent(
            target, new QMouseEvent(QEvent::MouseButtonPress, local, global, Qt::LeftButton,
                                    Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(
            target, new QMouseEvent(QEvent::MouseButtonRelease, local, global, Qt::LeftButton,
                                    Qt::NoButton, Qt::NoModifier));
    });
    poster.join();
    return posted;
}

struct Figures {
    std::vector<double> ms;
    void report(const char* what) const {
        std::vector<double> sorted = ms;
        std::ranges::sort(sorted);
        if (sorted.empty()) {
            std::printf("%s: no measurement\n", what);
            return;
        }
        std::printf("%s: median %.0f ms, 90th percentile %.0f ms, maximum %.0f ms (%zu trials)\n",
                    what, sorted[sorted.size() / 2], sorted[sorted.size() * 9 / 10], sorted.back(),
                    sorted.size());
    }
};

// Writes when the watched menu is shown.
class ShowWatch : public QObject {
public:
    std::optional<Clock::time_point> shown;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show && !shown) shown = Clock::now();
        return false;
    }
};

int play(const fs::path& raw) {
    std::ifstream in(raw, std::ios::binary);
    std::vector<float> audio(fs::file_size(raw) / sizeof(float));
    in.read(reinterpret_cast<char*>(audio.data()),
            static_cast<std::streamsize>(fs::file_size(raw)));
    try {
        modem::AudioSystem system;
        return system.play_samples(audio, "ALSA|cable_out|1", {}) ? 0 : 1;
    } catch (const std::exception&) {
        return 1;  // the cable is stopped under a player that outlasts the trials
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--play") return play(argv[2]);
    const int trials = argc > 1 ? std::atoi(argv[1]) : 20;
    const int competitors = argc > 2 ? std::atoi(argv[2]) : 2;

    const fs::path work =
        fs::temp_directory_path() / ("morivane-bench-resp-" + std::to_string(getpid()));
    fs::create_directories(work / "base" / "config");
    if (!bench::start_loopback_cable(work)) return 1;
    modem::use_fft_wisdom(fs::path(MORIVANE_BIN_DIR) / ".." / "bench-fftw-wisdom");

    // Band noise with a CQ burst every ten seconds keeps the receiver working throughout.
    const double seconds = 20.0 + trials * 8.0;
    {
        const auto n = static_cast<std::size_t>(seconds * RATE);
        std::vector<float> audio = rx_test::band_noise(n, 0.01, 300.0, 2800.0, 17);
        for (std::size_t at = 3 * RATE, k = 0; at + 10 * RATE < n; at += 10 * RATE, ++k) {
            std::vector<float> burst = rx_test::sine_frame(modem::TYPE_CQ, static_cast<int>(k),
                                                           "CQ CQ DE JA1ABC JA1ABC K");
            for (float& s : burst) s *= 0.05f;
            rx_test::add_into(audio, burst, at);
        }
        std::ofstream raw(work / "program.raw", std::ios::binary);
        raw.write(reinterpret_cast<const char*>(audio.data()),
                  static_cast<std::streamsize>(audio.size() * sizeof(float)));
    }

    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    testsupport::TimedRadio radio;
    shell::ConfigTree rig = radio.settings();
    rig["audio_in"] = "ALSA|cable_in|1";
    rig["audio_out"] = "ALSA|cable_out|1";
    const shell::ConfigTree config = {{"language", "en"},
                                      {"callsign", "JA1ZZZ"},
                                      {"warning_ack", true},
                                      {"rig", rig},
                                      {"backup", {{"on_exit", false}}}};
    std::ofstream(work / "base" / "config" / "config.json") << config.dump();
    auto window = std::make_unique<ui::MainWindow>(work / "base");
    window->show();
    testsupport::part<QPushButton>(window, "connect_btn")->click();
    if (!wait_until(
            [&] { return window->radio_session->radio() && !window->radio_session->busy(); },
            15000)) {
        std::printf("the simulated radio did not connect\n");
        return 1;
    }
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::system(("'" + self + "' --play '" + (work / "program.raw").string() + "' &").c_str());

    std::vector<pid_t> hogs;
    for (int i = 0; i < competitors; ++i) hogs.push_back(competitor());
    pump(3000);  // the receiver, the painting and the competitors settle

    std::mt19937 random(5);
    std::uniform_int_distribution<int> pause(400, 1400);
    Figures key_on, menu_open;
    ShowWatch watch;
    testsupport::part<QMenu>(window, "m_file")->installEventFilter(&watch);
    for (int t = 0; t < trials; ++t) {
        // Send (CQ is selected); the key-on ends the trial, Stop ends the transmission.
        const std::size_t before = radio.transitions().size();
        const QPoint at = testsupport::part<QPushButton>(window, "sequence_send")->rect().center();
        const Clock::time_point posted =
            post_click(testsupport::part<QPushButton>(window, "sequence_send"), at);
        if (wait_until([&] { return radio.transitions().size() > before; }, 10000))
            key_on.ms.push_back(ms_between(posted, radio.transitions()[before].at));
        window->stop_transmission();
        wait_until([&] { return !window->transmitting(); }, 10000);
        pump(pause(random));

        // The File menu, opened from its title in the menu bar, closed again.
        watch.shown.reset();
        QMenuBar* bar = window->menuBar();
        const QPoint title =
            bar->actionGeometry(testsupport::part<QMenu>(window, "m_file")->menuAction()).center();
        const Clock::time_point clicked = post_click(bar, title);
        if (wait_until([&] { return watch.shown.has_value(); }, 10000))
            menu_open.ms.push_back(ms_between(clicked, *watch.shown));
        pump(50);
        testsupport::part<QMenu>(window, "m_file")->close();
        pump(pause(random));
    }
    for (const pid_t hog : hogs) {
        kill(hog, SIGKILL);
        waitpid(hog, nullptr, 0);
    }
    double load[3] = {};
    getloadavg(load, 3);
    std::printf("%d competing busy processes, load average %.1f at the end\n", competitors,
                load[0]);
    key_on.report("click on Send to key-on");
    menu_open.report("click on File to menu shown");

    window->close();
    window.reset();
    bench::stop_loopback_cable(work);
    fs::remove_all(work);
    return 0;
}
