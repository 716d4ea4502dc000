// make-release build FOLDER VERSION OUT.zip
//     Writes config/morivane-release.json into FOLDER (which holds MORIVANE.exe and
//     licenses/TBSKmodem_LICENSE.txt) and packs the three files into OUT.zip.
// make-release inspect PACKAGE.zip --version RUNNING [--installed ROOT]
//     Inspects PACKAGE.zip as the program would when running version RUNNING from ROOT;
//     prints the package's version, or the refusal text and exits with 1.
// Exit status 2 means the command line was not understood.
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "updater/platform.h"
#include "updater/release.h"

namespace {

int usage() {
    std::fputs(
        "usage: make-release build FOLDER VERSION OUT.zip\n"
        "       make-release inspect PACKAGE.zip --version RUNNING [--installed ROOT]\n",
        stderr);
    return 2;
}

int build(const std::vector<std::string>& args) {
    if (args.size() != 5) return usage();
    const auto folder = updater::path_from_utf8(args[2]);
    updater::create_manifest(folder, args[3]);
    updater::pack_release(folder, updater::path_from_utf8(args[4]));
    return 0;
}

int inspect(const std::vector<std::string>& args) {
    if (args.size() < 3) return usage();
    std::optional<std::string> running;
    std::optional<std::filesystem::path> installed;
    for (std::size_t i = 3; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) return usage();
        if (args[i] == "--version" && !running) {
            running = args[i + 1];
        } else if (args[i] == "--installed" && !installed) {
            installed = updater::path_from_utf8(args[i + 1]);
        } else {
            return usage();
        }
    }
    if (!running) return usage();
    const auto manifest =
        updater::inspect_zip(updater::path_from_utf8(args[2]), *running, installed);
    std::printf("%s\n", manifest.at("version").get<std::string>().c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const auto args = updater::utf8_arguments(argc, argv);
    if (args.size() < 2) return usage();
    try {
        if (args[1] == "build") return build(args);
        if (args[1] == "inspect") return inspect(args);
        return usage();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
