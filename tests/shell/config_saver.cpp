// Saves the configuration of the installation in BASE over and over until it is killed:
//
//   config_saver BASE
//
// It says "ready" once its first save is done. Each save carries on from the counter `n` it
// loaded, and writes a tree that can be checked on its own: `pad` holds expected_pad(n) characters,
// so a file cut short or mixed from two saves cannot pass for a whole one.
#include <cstdio>
#include <string>

#include "shell/config_store.h"
#include "tests/shell/config_saver.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    shell::ConfigStore store{shell::AppPaths(argv[1])};
    store.load();
    if (store.load_problem) {
        std::fprintf(stderr, "config_saver: %s\n", store.load_problem->reason.c_str());
        return 3;
    }
    long long n = shell::config_int(store.data, {"n"}, 0);
    for (bool first = true;; first = false) {
        ++n;
        store.data["n"] = n;
        store.data["pad"] = std::string(configtest::expected_pad(n), 'x');
        store.data["callsign"] = "JA" + std::to_string(n);
        store.save();
        if (first) {
            std::printf("ready\n");
            std::fflush(stdout);
        }
    }
}
