// Cost of one waterfall step of the spectrum display: a new spectrum, then a full repaint, as the
// receiver causes about 23 times a second and a transmission about 47 times. Runs on the offscreen
// platform unless QT_QPA_PLATFORM says otherwise.
//
//   build/bench/bench_spectrum
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "ui/spectrum_widget.h"

// Every heap allocation in the process is counted, so that the figures show what one step costs
// in allocations, Qt's own included.
static std::atomic<long long> allocations{0};
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

// A band as a receiver shows it: noise around -90 dB and a carrier at 1500 Hz.
std::vector<ui::SpectrumDb> band_spectra(int count) {
    std::mt19937 random(7);
    std::normal_distribution<float> noise(-90.0f, 3.0f);
    std::vector<ui::SpectrumDb> spectra(count);
    for (auto& spectrum : spectra) {
        for (int i = 0; i < modem::SPECTRUM_BINS; ++i) {
            const double hz = (i + 0.5) * modem::SPECTRUM_TOP_HZ / modem::SPECTRUM_BINS;
            const double peak = -20.0 - 0.002 * (hz - 1500.0) * (hz - 1500.0);
            spectrum[i] = std::max(noise(random), static_cast<float>(peak));
        }
    }
    return spectra;
}

template <typename Step>
void run(benchmark::State& state, Step step) {
    const auto spectra = band_spectra(64);
    ui::SpectrumWidget widget;
    widget.resize(690, 300);
    QImage target(widget.size(), QImage::Format_ARGB32_Premultiplied);
    for (int k = 0; k < 70; ++k) widget.set_samples(spectra[k % spectra.size()]);
    widget.render(&target);  // fonts and glyphs are cached from here on
    std::size_t k = 0;
    const long long before = allocations.load();
    for (auto _ : state) {
        step(widget, target, spectra[k++ % spectra.size()]);
        benchmark::DoNotOptimize(target.constBits());
    }
    state.counters["allocs/step"] = benchmark::Counter(
        static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations()));
}

void bm_set_samples(benchmark::State& state) {
    run(state, [](ui::SpectrumWidget& widget, QImage&, const ui::SpectrumDb& spectrum) {
        widget.set_samples(spectrum);
    });
}
BENCHMARK(bm_set_samples)->Unit(benchmark::kMicrosecond);

void bm_set_samples_and_paint(benchmark::State& state) {
    run(state, [](ui::SpectrumWidget& widget, QImage& target, const ui::SpectrumDb& spectrum) {
        widget.set_samples(spectrum);
        widget.render(&target);
    });
}
BENCHMARK(bm_set_samples_and_paint)->Unit(benchmark::kMicrosecond);

void bm_paint_with_notice(benchmark::State& state) {
    run(state, [](ui::SpectrumWidget& widget, QImage& target, const ui::SpectrumDb&) {
        widget.set_notice(QStringLiteral("Select Audio IN in Settings"));
        widget.render(&target);
    });
}
BENCHMARK(bm_paint_with_notice)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
