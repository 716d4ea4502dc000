// Stand-in processes for the update helper tests.
//   standin sleep MS                wait, then end (the program that launched the helper)
//   standin hold-lock ROOT MS       take ROOT's installation lock, create "locked" beside ROOT,
//                                   keep the lock for MS (another instance)
//   standin restart-ok              the restarted program: take the lock in the working folder
//                                   (the root) like a real start, report the start-up, linger
//   standin restart-exit            the restarted program that ends before its window shows
//   standin restart-silent MS       the restarted program that never reports
//   standin --apply-update A B C    the helper as launched: record the command line and the
//                                   working folder in launched.txt
#include <QLockFile>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "updater/update.h"

namespace {

QString lock_path(const std::filesystem::path& root) {
    return QString::fromStdString((root / "config" / "morivane.lock").string());
}

void sleep_ms(const char* text) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(text)));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 64;
    const std::string mode = argv[1];
    if (mode == "sleep" && argc == 3) {
        sleep_ms(argv[2]);
        return 0;
    }
    if (mode == "hold-lock" && argc == 4) {
        QLockFile lock(lock_path(argv[2]));
        lock.setStaleLockTime(0);
        if (!lock.tryLock(0)) return 3;
        std::ofstream(std::filesystem::path(argv[2]).parent_path() / "locked").close();
        sleep_ms(argv[3]);
        return 0;
    }
    if (mode == "restart-ok") {
        QLockFile lock(lock_path(std::filesystem::current_path()));
        lock.setStaleLockTime(0);
        if (!lock.tryLock(0)) return 3;  // the helper still held it: no receipt
        updater::report_startup(std::filesystem::current_path());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return 0;
    }
    if (mode == "restart-exit") return 0;
    if (mode == "restart-silent" && argc == 3) {
        sleep_ms(argv[2]);
        return 0;
    }
    if (mode == "--apply-update") {
        std::ofstream out("launched.txt.tmp");
        for (int i = 1; i < argc; ++i) out << argv[i] << "\n";
        out << std::filesystem::current_path().string() << "\n";
        out.close();
        std::filesystem::rename("launched.txt.tmp", "launched.txt");
        return 0;
    }
    return 64;
}
