// make-release build FOLDER VERSION OUT.zip
//     Writes config/morivane-release.json into FOLDER (which holds MORIVANE.exe, a Windows
//     program, and licenses/TBSKmodem_LICENSE.txt) and packs the three files into OUT.zip.
// make-release inspect PACKAGE.zip --version RUNNING [--installed ROOT]
//     Inspects PACKAGE.zip as the program would when running version RUNNING from ROOT;
//     prints the package's version, or the refusal text and exits with 1.
// make-release --help
//     Prints the usage.
// Exit status 2 means the command line was not understood.
#include <cstdio>
#include <exception>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "updater/platform.h"
#include "updater/release.h"

namespace {

const char USAGE[] =
    "usage: make-release build FOLDER VERSION OUT.zip\n"
    "       make-release inspect PACKAGE.zip --version RUNNING [--installed ROOT]\n"
    "       make-release --help\n"
    "\n"
    "build    writes FOLDER's manifest and packs the release: FOLDER holds MORIVANE.exe (a\n"
    "         Windows program) and licenses/TBSKmodem_LICENSE.txt\n"
    "inspect  checks a package as the program running version RUNNING (installed in ROOT)\n"
    "         would before updating from it; prints its version, or why it is refused\n";

int usage() {
    std::fputs(USAGE, stderr);
    return 2;
}

// The package must carry a Windows program, or every inspection refuses it: refused here
// already, before a package is made. Gives the refusal, or nothing.
std::optional<std::string> not_a_windows_program(const std::filesystem::path& exe) {
    std::ifstream in(exe, std::ios::binary);
    if (!in) return std::nullopt;  // the manifest step reports a missing file in its own words
    char head[2] = {};
    in.read(head, 2);
    if (in.gcount() == 2 && head[0] == 'M' && head[1] == 'Z') return std::nullopt;
    return "Windows EXEではありません: " + updater::path_to_utf8(exe);
}

int build(const std::vector<std::string>& args) {
    if (args.size() != 5) return usage();
    const auto folder = updater::path_from_utf8(args[2]);
    if (const auto refusal =
            not_a_windows_program(folder / updater::path_from_utf8(updater::EXE))) {
        std::fprintf(stderr, "%s\n", refusal->c_str());
        return 1;
    }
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
    if (args[1] == "--help" || args[1] == "-h") {
        std::fputs(USAGE, stdout);
        return 0;
    }
    try {
        if (args[1] == "build") return build(args);
        if (args[1] == "inspect") return inspect(args);
        return usage();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
