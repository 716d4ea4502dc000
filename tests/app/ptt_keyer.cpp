// Keys a radio the way the transmit worker does, then waits to be ended by a signal.
//
//   ptt_keyer MODEL PORT BAUD METHOD [segv|abort|thread-overflow]
//
// MODEL is a rig model ("IC-7300", "FT-991 / FT-991A") or a Hamlib model number ("hamlib:3073");
// METHOD the PTT method ("CI-V", "CAT").
// It installs the program's own signal handlers, builds the controller through the factory,
// connects, keys, prints "keyed" and then runs an event loop. With segv or abort it crashes on
// its own right after keying; with thread-overflow a worker thread made the way the program
// makes its workers overflows its stack. A close request (SIGTERM, SIGINT, SIGHUP) prints "close
// requested" and does not unkey: the handler must already have. It ends when its standard
// input closes. It never unkeys by itself.
#include <sys/resource.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/signal_handlers.h"
#include "rig/controller_factory.h"
#include "rig/ptt_release.h"

namespace {

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// Recursion that cannot be turned into a loop: every frame keeps a buffer the next one reads.
int overflow(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (depth > 1'000'000'000) return frame[0];  // never: a stack is gone long before
    return overflow(depth + 1) + frame[0];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return 2;
    // The crashes asked for here are expected: no core files from them.
    const rlimit no_core{0, 0};
    (void)::setrlimit(RLIMIT_CORE, &no_core);

    QCoreApplication application(argc, argv);
    app::install_fatal_signal_handlers();
    app::TerminationRequests termination([] { say("close requested"); });

    const std::string model = argv[1], port = argv[2], baud = argv[3], method = argv[4];
    // The simulated Icom radios answer on their factory address; Yaesu ignores it. A Hamlib
    // model is given by its number: "hamlib:3073".
    shell::ConfigTree rig = {{"model", model}, {"ptt", method}, {"civ_address", "94"}};
    if (model.rfind("hamlib:", 0) == 0)
        rig = {{"hamlib_model", std::stoi(model.substr(7))}, {"ptt", method}};
    auto controller = rig::create_controller(rig::read_rig_settings(rig));
    const auto status = controller->connect(port, baud);
    if (!status.connected) {
        std::fprintf(stderr, "not connected: %s %s\n", rig::problem_name(status.problem),
                     status.reason.c_str());
        return 3;
    }
    // The transmit worker's mapping of the PTT method to the keying call.
    const bool keyed = method == "RTS"   ? controller->set_rts(true)
                       : method == "DTR" ? controller->set_dtr(true)
                                         : controller->set_ptt(true);
    if (!keyed) return 4;
    say("keyed");

    const std::string crash = argc > 5 ? argv[5] : "";
    if (crash == "segv") {
        int* volatile nowhere = nullptr;  // read at run time: no compiler can see it is null
        *nowhere = 1;
    }
    if (crash == "abort") std::abort();
    if (crash == "thread-overflow") {
        std::thread([] {
            const rig::ThreadSignalStack signal_stack;  // as every worker of the program has
            (void)overflow(0);
        }).join();
    }

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char byte = 0;
        if (::read(STDIN_FILENO, &byte, 1) <= 0) application.quit();
    });
    return application.exec();
}
