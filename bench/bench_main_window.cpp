// The operating window under load, on the real-time audio cable (tools/audio-cable.sh): a second
// process plays a minute of band noise with TBSK bursts into the cable while the window listens,
// then the window transmits a long burst itself. Measured:
//   - how late a 10 ms heartbeat timer on the GUI thread fires (maximum and 99th percentile),
//     while listening and while transmitting;
//   - the whole program's CPU time per second of wall time while listening, and its peak
//     resident memory;
//   - the time from the end of each burst on the cable to its row in the decode list.
// Run it under a real X server for the painting to count:
//   xvfb-run -a ./build/bench/bench_main_window [seconds]
// FFT plans are measured (and kept in the build folder) before the clock starts, as the program
// itself keeps them between runs.
#include <sys/resource.h>
#include <unistd.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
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

#include "bench/loopback_cable.h"
#include "modem/audio_io.h"
#include "modem/fft.h"
#include "modem/frame.h"
#include "modem/rx_decoder.h"
#include "tests/modem/rx_test_signals.h"
#include "ui/main_window.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int RATE = 48000;
constexpr double NOISE_RMS = 0.01;  // -40 dBFS: band noise that keeps the squelch open

double seconds_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double peak_rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

struct Program {
    std::vector<float> audio;
    std::vector<std::size_t> burst_ends;  // sample index after each burst
};

// Band noise (300 ... 2800 Hz) with a CQ burst every ten seconds at +10 dB S/N in 2500 Hz.
Program band_with_bursts(double seconds) {
    Program program;
    const auto n = static_cast<std::size_t>(seconds * RATE);
    program.audio = rx_test::band_noise(n, NOISE_RMS, 300.0, 2800.0, 11);
    for (std::size_t at = 3 * RATE, k = 0; at + 10 * RATE < n; at += 10 * RATE, ++k) {
        std::vector<float> burst =
            rx_test::sine_frame(modem::TYPE_CQ, static_cast<int>(k), "CQ CQ DE JA1ABC JA1ABC K");
        // Noise power in 2500 Hz is NOISE_RMS^2 (all of it lies in 2500 Hz); +10 dB above it.
        double power = 0.0;
        for (const float s : burst) power += static_cast<double>(s) * s;
        power /= static_cast<double>(burst.size());
        const double scale = std::sqrt(NOISE_RMS * NOISE_RMS * 10.0 / power);
        for (float& s : burst) s = static_cast<float>(s * scale);
        rx_test::add_into(program.audio, burst, at);
        program.burst_ends.push_back(at + burst.size());
    }
    return program;
}

// The player process: plays the raw float file into the cable and writes the steady-clock time
// at which the first sample was handed over.
int play(const fs::path& raw, const fs::path& started) {
    std::ifstream in(raw, std::ios::binary);
    std::vector<float> audio(fs::file_size(raw) / sizeof(float));
    in.read(reinterpret_cast<char*>(audio.data()),
            static_cast<std::streamsize>(fs::file_size(raw)));
    modem::AudioSystem system;
    const auto t0 = Clock::now();
    std::ofstream(started) << t0.time_since_epoch().count();
    return system.play_samples(audio, "ALSA|cable_out|1", {}) ? 0 : 1;
}

// Lateness of a 10 ms timer on the GUI thread, in ms.
class Heartbeat {
public:
    Heartbeat() {
        _timer.setInterval(10);
        _timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            if (_last) _late_ms.push_back(std::max(0.0, seconds_between(*_last, now) * 1000 - 10));
            _last = now;
        });
    }
    void start() {
        _late_ms.clear();
        _last.reset();
        _timer.start();
    }
    void stop() { _timer.stop(); }
    void report(const char* what) const {
        std::vector<double> sorted = _late_ms;
        std::ranges::sort(sorted);
        if (sorted.empty()) return;
        std::printf("%s: heartbeat late by at most %.1f ms, p99 %.1f ms (%zu beats)\n", what,
                    sorted.back(), sorted[sorted.size() * 99 / 100], sorted.size());
    }

private:
    QTimer _timer;
    std::optional<Clock::time_point> _last;
    std::vector<double> _late_ms;
};

void wait_ms(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--play") return play(argv[2], argv[3]);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;

    const fs::path work =
        fs::temp_directory_path() / ("morivane-bench-" + std::to_string(getpid()));
    fs::create_directories(work / "base" / "config");
    if (!bench::start_loopback_cable(work)) return 1;

    // Measured plans, as the program keeps them: the first run of this benchmark pays for them.
    modem::use_fft_wisdom(fs::path(MORIVANE_BIN_DIR) / ".." / "bench-fftw-wisdom");
    {
        modem::BurstDecoder warm([](const modem::ReceivedFrame&) {});
        (void)warm.decode_burst(rx_test::padded(rx_test::sine_frame(1, 1, "WARM"), 1.0, 1.0));
    }

    const Program program = band_with_bursts(seconds);
    {
        std::ofstream raw(work / "program.raw", std::ios::binary);
        raw.write(reinterpret_cast<const char*>(program.audio.data()),
                  static_cast<std::streamsize>(program.audio.size() * sizeof(float)));
    }

    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    std::ofstream(work / "base" / "config" / "config.json")
        << R"({"language": "en", "callsign": "JA1ZZZ", "warning_ack": true,
              "rig": {"audio_in": "ALSA|cable_in|1", "audio_out": "ALSA|cable_out|1"},
              "tx": {"allow_disconnected": true}, "backup": {"on_exit": false}})";
    auto window = std::make_unique<ui::MainWindow>(work / "base");
    window->show();
    std::vector<Clock::time_point> listed;
    QObject::connect(
        window.get(), &ui::MainWindow::rx_frame, window.get(),
        [&](const modem::ReceivedFrame&, int) { listed.push_back(Clock::now()); },
        Qt::QueuedConnection);
    wait_ms(1000);

    Heartbeat heartbeat;
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string play_command = "'" + self + "' --play '" + (work / "program.raw").string() +
                                     "' '" + (work / "started").string() + "' &";
    const double cpu_before = cpu_seconds();
    const auto wall_before = Clock::now();
    heartbeat.start();
    std::system(play_command.c_str());
    wait_ms(static_cast<int>(seconds * 1000) + 6000);  // the last burst's decode included
    heartbeat.stop();
    const double cpu = cpu_seconds() - cpu_before;
    const double wall = seconds_between(wall_before, Clock::now());
    heartbeat.report("listening");
    std::printf(
        "listening: CPU %.1f %% of one core over %.0f s (window painted ~23 times a second)\n",
        100.0 * cpu / wall, wall);

    std::ifstream started_file(work / "started");
    long long started_ticks = 0;
    started_file >> started_ticks;
    const Clock::time_point started{Clock::duration(started_ticks)};
    std::vector<double> delays;
    for (std::size_t k = 0; k < program.burst_ends.size(); ++k) {
        const auto end = started + std::chrono::microseconds(
                                       static_cast<long long>(program.burst_ends[k] * 1e6 / RATE));
        const auto row = std::ranges::find_if(listed, [&](auto t) { return t > end; });
        if (row != listed.end()) delays.push_back(seconds_between(end, *row));
    }
    std::ranges::sort(delays);
    if (!delays.empty())
        std::printf("burst end to decode row: median %.2f s, maximum %.2f s (%zu of %zu bursts)\n",
                    delays[delays.size() / 2], delays.back(), delays.size(),
                    program.burst_ends.size());

    // A transmission of about 25 s, with the heartbeat running.
    heartbeat.start();
    window->tx(std::string(180, 'X'), tx::FrameKind::free, true);
    while (window->transmitting()) wait_ms(50);
    heartbeat.stop();
    heartbeat.report("transmitting");
    std::printf("peak resident memory %.0f MB\n", peak_rss_mb());

    window->close();
    window.reset();
    bench::stop_loopback_cable(work);
    fs::remove_all(work);
    return 0;
}
