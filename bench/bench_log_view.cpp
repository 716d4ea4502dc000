// How the log viewer behaves with a log of 50 MB (years of contacts, a few invalid bytes): how
// long the opening blocks the window, the longest single turn of the event loop while the view
// fills in, and the time until the whole log is shown. For comparison, the same text put into
// the view in one call, as a plain viewer would. Runs on the offscreen platform unless
// QT_QPA_PLATFORM says otherwise.
//
//   build/bench/bench_log_view
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "ui/log_window.h"
#include "ui/main_window.h"

namespace {

namespace fs = std::filesystem;

std::string large_log(std::size_t bytes) {
    std::string log = "MORIVANE ADIF\r\n<EOH>\r\n";
    for (int n = 0; log.size() < bytes; ++n) {
        log += "<CALL:6>JA" + std::to_string(1 + n % 9) +
               "ABC <QSO_DATE:8>20251216 <TIME_ON:6>123456 <BAND:3>20m <MODE:4>TBSK "
               "<FREQ:9>14.074000 <RST_SENT:3>+05 <RST_RCVD:3>-12 <COMMENT:9>日本語 <EOR>\r\n";
        if (n % 100000 == 5) log += "\xff\xfe broken\r\n";
    }
    return log;
}

struct Installation {
    Installation() {
        base = fs::path(folder.path().toStdString());
        fs::create_directories(base / "log");
        fs::create_directories(base / "config");
        std::ofstream(base / "log" / "morivane.adi", std::ios::binary) << large_log(50u << 20);
        std::ofstream(base / "config" / "config.json")
            << R"({"callsign": "JA1ZZZ", "warning_ack": true})";
        window = std::make_unique<ui::MainWindow>(base);
    }
    QTemporaryDir folder;
    fs::path base;
    std::unique_ptr<ui::MainWindow> window;
};

void bm_open_large_log(benchmark::State& state) {
    Installation installation;
    ui::MainWindow& window = *installation.window;
    double longest_turn_ms = 0.0, first_opening_ms = 0.0, opening_ms = 0.0, filled_s = 0.0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        window.show_log_window();
        // The first opening also builds the window; later ones find a full view to replace.
        const double blocked_ms = clock.nsecsElapsed() / 1e6;
        if (first_opening_ms == 0.0)
            first_opening_ms = blocked_ms;
        else
            opening_ms = std::max(opening_ms, blocked_ms);
        QElapsedTimer turn;
        while (window.log_window->loading()) {
            turn.start();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            longest_turn_ms = std::max(longest_turn_ms, turn.nsecsElapsed() / 1e6);
        }
        filled_s = std::max(filled_s, clock.nsecsElapsed() / 1e9);
        window.log_window->close();
    }
    state.counters["first_opening_ms"] = first_opening_ms;
    state.counters["opening_ms"] = opening_ms;
    state.counters["longest_turn_ms"] = longest_turn_ms;
    state.counters["filled_s"] = filled_s;
}
BENCHMARK(bm_open_large_log)->Unit(benchmark::kMillisecond)->Iterations(3);

void bm_set_whole_text_at_once(benchmark::State& state) {
    const QString text = ui::log_text(QByteArray::fromStdString(large_log(50u << 20)));
    QPlainTextEdit view;
    view.resize(860, 520);
    view.show();
    for (auto _ : state) {
        view.setPlainText(text);
        QCoreApplication::processEvents();
    }
}
BENCHMARK(bm_set_whole_text_at_once)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
