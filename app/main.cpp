// Entry point: "--apply-update" followed by exactly three words (staging folder, installation
// root, launching process id) runs the update helper before anything else is created; "--help"
// and "--version" print their text; every other command line is a normal start.
#include <cstdio>
#include <exception>
#include <string_view>

#include "app/startup.h"
#include "updater/update.h"

int main(int argc, char** argv) {
    try {
        if (argc == 5 && std::string_view(argv[1]) == "--apply-update") {
            const auto args = updater::utf8_arguments(argc, argv);
            if (args.size() == 5) return updater::helper_main({args[2], args[3], args[4]});
            return updater::helper_main({argv[2], argv[3], argv[4]});
        }
        if (const auto exit_code = app::answer_information_request(argc, argv)) return *exit_code;
        return app::run(app::app_folders(), argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", app::APP_NAME, error.what());
        return 1;
    }
}
