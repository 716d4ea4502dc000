// Radio poll times against the rigsim program: a quick poll (frequency) and the main window's
// full poll (frequency, four features, filter), with the radio answering and switched off.
// A silent radio shows the worst case, the sum of every reply wait.
//
// Run by hand after a build: ./build/bench/bench_rig (finds ../bin/rigsim beside it, or the
// program named by RIGSIM).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "rig/civ.h"
#include "rig/yaesu.h"

namespace {

std::string rigsim_path() {
    if (const char* given = std::getenv("RIGSIM")) return given;
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    return (self.parent_path().parent_path() / "bin" / "rigsim").string();
}

// One rigsim process; switched off and on through its standard input.
class Simulator {
public:
    explicit Simulator(const std::string& model) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
        std::string program = rigsim_path(), model_flag = "--model", name = model;
        char* argv[] = {program.data(), model_flag.data(), name.data(), nullptr};
        _pid = ::fork();
        if (_pid == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::close(in[1]);
            ::close(out[0]);
            ::execv(argv[0], argv);
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        _stdin = in[1];
        char c = 0;
        pollfd pfd{out[0], POLLIN, 0};
        while (::poll(&pfd, 1, 5000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') path += c;
        ::close(out[0]);
        if (path.empty()) throw std::runtime_error("rigsim did not start: " + program);
    }
    ~Simulator() {
        ::close(_stdin);  // rigsim stops when its input closes
        ::waitpid(_pid, nullptr, 0);
    }
    void power(bool on) {
        const char* line = on ? "on\n" : "off\n";
        (void)!::write(_stdin, line, std::strlen(line));
        ::usleep(100'000);
    }

    std::string path;

private:
    pid_t _pid = -1;
    int _stdin = -1;
};

void full_poll(rig::CIVController& radio) {
    benchmark::DoNotOptimize(radio.read_frequency());
    for (const auto& [name, code] : rig::CIVController::FEATURES)
        benchmark::DoNotOptimize(radio.read_feature(name));
    benchmark::DoNotOptimize(radio.read_filter());
}

void quick_poll(rig::CIVController& radio) {
    benchmark::DoNotOptimize(radio.read_frequency());
}

template <bool Full>
void bm_poll(benchmark::State& state, const std::string& model, bool radio_on) {
    Simulator sim(model);
    std::unique_ptr<rig::CIVController> radio;
    if (model == "IC-7300")
        radio = std::make_unique<rig::CIVController>(0x94, model);
    else
        radio = std::make_unique<rig::YaesuController>(model);
    if (!radio->connect(sim.path, model == "IC-7300" ? "115200" : "38400").connected) {
        state.SkipWithError("no connection to rigsim");
        return;
    }
    sim.power(radio_on);
    for (auto _ : state) {
        if (Full)
            full_poll(*radio);
        else
            quick_poll(*radio);
    }
}

void register_all() {
    for (const std::string model : {"IC-7300", "FT-991 / FT-991A"}) {
        for (const bool on : {true, false}) {
            const std::string suffix =
                model.substr(0, model.find(' ')) + (on ? "/answering" : "/silent");
            const int iterations = on ? 50 : 2;
            benchmark::RegisterBenchmark(("quick_poll/" + suffix).c_str(), bm_poll<false>, model,
                                         on)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(iterations);
            benchmark::RegisterBenchmark(("full_poll/" + suffix).c_str(), bm_poll<true>, model, on)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(iterations);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    register_all();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
