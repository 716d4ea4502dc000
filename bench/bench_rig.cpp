// Radio poll times against the rigsim program: a quick poll (frequency) and the radio session's
// full poll (frequency, four features, filter), with the radio answering and switched off, for
// the CI-V and CAT controllers and for Hamlib's backends of the same radios; and Hamlib's quick
// poll of a shared radio behind rigctld (its dummy radio). A silent radio shows the worst case,
// the sum of every reply wait. Each poll is timed alone: median_ms and max_ms are per poll.
//
// Run by hand after a build: ./build/bench/bench_rig (finds ../bin/rigsim beside it, or the
// program named by RIGSIM; rigctld from libhamlib-utils).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "rig/civ.h"
#include "rig/hamlib.h"
#include "rig/yaesu.h"
#include "tests/rig/sim_support.h"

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

void full_poll(rig::RadioController& radio) {
    benchmark::DoNotOptimize(radio.read_frequency());
    for (const char* name : rig::RadioController::FEATURE_NAMES)
        benchmark::DoNotOptimize(radio.read_feature(name));
    benchmark::DoNotOptimize(radio.read_filter());
}

void quick_poll(rig::RadioController& radio) {
    benchmark::DoNotOptimize(radio.read_frequency());
}

enum class Family { civ, cat, hamlib };

// Times every poll alone; the median and the longest go out as counters.
template <class Poll>
void timed_polls(benchmark::State& state, rig::RadioController& radio, Poll poll) {
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        poll(radio);
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["max_ms"] = ms.back();
}

template <bool Full>
void bm_poll(benchmark::State& state, const std::string& model, Family family, bool radio_on) {
    Simulator sim(model);
    const bool icom = model == "IC-7300";
    std::unique_ptr<rig::RadioController> radio;
    if (family == Family::hamlib)
        radio = std::make_unique<rig::HamlibController>(icom ? 3073 : 1035, "CAT");
    else if (icom)
        radio = std::make_unique<rig::CivController>(0x94, model);
    else
        radio = std::make_unique<rig::YaesuController>(model);
    if (!radio->connect(sim.path, icom ? "115200" : "38400").connected) {
        state.SkipWithError("no connection to rigsim");
        return;
    }
    sim.power(radio_on);
    timed_polls(state, *radio, Full ? full_poll : quick_poll);
}

void bm_daemon_poll(benchmark::State& state) {
    const rigtest::Rigctld daemon;
    rig::HamlibController radio(rig::HAMLIB_NET_RIGCTL, "CAT");
    if (!radio.connect(daemon.address(), "AUTO").connected) {
        state.SkipWithError("no connection to rigctld");
        return;
    }
    timed_polls(state, radio, quick_poll);
}

void register_all() {
    const struct {
        const char* name;
        std::string model;
        Family family;
    } radios[] = {
        {"IC-7300", "IC-7300", Family::civ},
        {"FT-991", "FT-991 / FT-991A", Family::cat},
        {"hamlib/IC-7300", "IC-7300", Family::hamlib},
        {"hamlib/FT-991", "FT-991 / FT-991A", Family::hamlib},
    };
    for (const auto& radio : radios) {
        for (const bool on : {true, false}) {
            const std::string suffix = std::string(radio.name) + (on ? "/answering" : "/silent");
            const int iterations = on ? 50 : 2;
            benchmark::RegisterBenchmark(("quick_poll/" + suffix).c_str(), bm_poll<false>,
                                         radio.model, radio.family, on)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(iterations);
            benchmark::RegisterBenchmark(("full_poll/" + suffix).c_str(), bm_poll<true>,
                                         radio.model, radio.family, on)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(iterations);
        }
    }
    benchmark::RegisterBenchmark("quick_poll/hamlib/rigctld", bm_daemon_poll)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(50);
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
