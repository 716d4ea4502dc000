// How long the worked-before index takes to read a log of 100,000 contacts (the program's own
// records, 20,000 different calls on five bands), as the window's worker thread reads it at
// start; how long one row's marks take against that index; and how long the operating window
// takes to render a full decode list of 300 marked rows, as it does for every row it gains.
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
//
//   build/bench/bench_worked_index
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "qso/adif.h"
#include "qso/worked_before.h"
#include "ui/main_window.h"

namespace {

namespace fs = std::filesystem;

constexpr int RECORDS = 100'000;

fs::path make_log(const fs::path& folder) {
    const fs::path log = folder / "morivane.adi";
    std::ofstream out(log, std::ios::binary);
    out << qso::ADIF_HEADER;
    const double bands_mhz[] = {3.535, 7.041, 14.081, 21.081, 28.081};
    for (int n = 0; n < RECORDS; ++n) {
        qso::QsoRecord record;
        record.call = "JA" + std::to_string(n % 20'000) + "X";
        record.freq_mhz = bands_mhz[n % 5];
        record.band = qso::_band_for_frequency(
            static_cast<std::int64_t>(record.freq_mhz.value_or(0.0) * 1e6));
        record.rst_sent = "-05";
        record.rst_rcvd = "+03";
        record.rx_snr = 3.2;
        record.af_hz = 1500;
        record.qso_time_utc = shell::TimeStamp{shell::UtcTime{
            std::chrono::sys_days{std::chrono::year{2025} / 6 / 1} + std::chrono::minutes(n)}};
        out << qso::make_adif_record(record);
    }
    return log;
}

struct Log {
    Log() : path(make_log(fs::path(folder.path().toStdString()))) {}
    QTemporaryDir folder;
    fs::path path;
};

Log& shared_log() {
    static Log log;
    return log;
}

void bm_load_100k_log(benchmark::State& state) {
    const Log& log = shared_log();
    std::size_t calls = 0;
    for (auto _ : state) {
        qso::WorkedLoad load = qso::load_worked_index(log.path);
        calls = load.index.calls();
        benchmark::DoNotOptimize(load);
    }
    state.counters["calls"] = static_cast<double>(calls);
    state.counters["log_MB"] = static_cast<double>(fs::file_size(log.path)) / (1 << 20);
}
BENCHMARK(bm_load_100k_log)->Unit(benchmark::kMillisecond)->UseRealTime();

void bm_row_marks(benchmark::State& state) {
    const qso::WorkedIndex index = qso::load_worked_index(shared_log().path).index;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            qso::row_marks(index, "JA1234X", "R JA1ZZZ DE JA1234X UR -05 K", "JA1ZZZ", "40m"));
}
BENCHMARK(bm_row_marks)->Unit(benchmark::kMicrosecond);

// The window with the 100,000-contact log and a full list: CQs, calls to me and others' rows.
void bm_render_marked_list(benchmark::State& state) {
    QTemporaryDir folder;
    const fs::path base(folder.path().toStdString());
    fs::create_directories(base / "log");
    fs::create_directories(base / "config");
    fs::copy_file(shared_log().path, base / "log" / "morivane.adi");
    std::ofstream(base / "config" / "config.json")
        << R"({"callsign": "JA1ZZZ", "warning_ack": true, "language": "en"})";
    ui::MainWindow window(base);
    window.resize(1280, 800);
    window.show();
    while (!window.worked_index_loaded) QCoreApplication::processEvents();
    window.radio_session->_radio_completed(QStringLiteral("tune"),
                                           ui::radio_result::Tuned{7'041'000});
    const char* texts[] = {"CQ CQ DE {} {} K", "R JA1ZZZ DE {} UR -05 K", "RR JA9XXX DE {} QSL BK"};
    for (int n = 0; n < 300; ++n) {
        const std::string call = "JA" + std::to_string(n * 97 % 40'000) + "X";
        std::string text = texts[n % 3];
        for (std::size_t at; (at = text.find("{}")) != std::string::npos;)
            text.replace(at, 2, call);
        qso::DecodeRow row;
        row.call = call;
        row.text = text;
        row.af_hz = 1500;
        window._rows.push_back(row);
    }
    window._render_decode();  // the texts' marks are kept from here on, as on the air
    for (auto _ : state) {
        window._render_decode();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(bm_render_marked_list)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
