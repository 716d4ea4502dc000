// Entry point: every command line is a normal start; the update helper's own command line will
// be dispatched here before anything else is created.
#include <cstdio>
#include <exception>

#include "app/startup.h"

int main(int argc, char** argv) {
    try {
        return app::run(app::app_base_dir(), argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", app::APP_NAME, error.what());
        return 1;
    }
}
