// The POSIX side of the platform interface: processes by id, messages on standard error.
#ifndef _WIN32

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>

#include "updater/platform.h"

// The process's own environment, which start_process copies entry by entry into the child's.
extern char** environ;

namespace updater {
namespace {

using namespace std::chrono_literals;

// Tracks a spawned child by id; once running() has seen it end, _exited makes later calls answer
// false without calling waitpid again.
class PosixChild final : public ChildProcess {
public:
    explicit PosixChild(pid_t pid) : _pid(pid) {}
    bool running() override {
        if (_exited) return false;
        int status = 0;
        // With WNOHANG waitpid returns 0 at once while the child still runs; a positive result
        // reaps it, and -1 (for instance ECHILD) also ends the polling.
        const pid_t result = ::waitpid(_pid, &status, WNOHANG);
        if (result == 0) return true;
        _exited = true;  // reaped now, or not ours to reap any more
        return false;
    }
    std::int64_t pid() const override { return _pid; }

private:
    pid_t _pid;
    bool _exited = false;
};

// A process that has ended but whose parent has not collected it yet still answers kill(); on
// Linux its state tells it apart.
bool is_zombie(pid_t pid) {
#ifdef __linux__
    // The state letter comes one space after the last ')', since the command name in parentheses
    // may itself hold ')' or spaces; an unreadable file leaves text empty and the answer false.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
#else
    (void)pid;
    return false;
#endif
}

// 1: running, 0: gone, -1: cannot tell.
int probe(pid_t pid) {
    // EPERM means a process exists but may not be signalled by us, so it counts as present; any
    // failure other than ESRCH is reported as -1.
    if (::kill(pid, 0) == 0 || errno == EPERM) return is_zombie(pid) ? 0 : 1;
    return errno == ESRCH ? 0 : -1;
}

}  // namespace

// Flushing makes the message appear before the caller goes on, even if stderr is buffered.
void SystemPlatform::show_error(const std::string& title, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    std::fflush(stderr);
}

// The packaged executable exists only on Windows, so this is always false here.
bool SystemPlatform::runs_as_packaged_executable() const {
    return false;
}

std::filesystem::path SystemPlatform::executable_path() const {
    // The kernel's link to the running image: independent of argv[0] and the working folder.
    return std::filesystem::canonical("/proc/self/exe");
}

std::int64_t SystemPlatform::current_process_id() const {
    return ::getpid();
}

WaitOutcome SystemPlatform::wait_for_exit(std::int64_t pid, std::chrono::milliseconds timeout) {
    // 0 and negative ids name process groups for kill(); no single process has them.
    if (pid <= 0 || pid > INT_MAX) return WaitOutcome::no_such_process;
    const auto id = static_cast<pid_t>(pid);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A process already gone at the first probe is no_such_process, one that vanishes later is
    // ended; because that probe comes before any deadline check, a zero timeout still tells them
    // apart from timed_out.
    int state = probe(id);
    if (state == 0) return WaitOutcome::no_such_process;
    for (;;) {
        if (state < 0) return WaitOutcome::failed;
        if (state == 0) return WaitOutcome::ended;
        if (std::chrono::steady_clock::now() >= deadline) return WaitOutcome::timed_out;
        // waitpid serves only children, so other processes are polled every 20 ms; a 1000 ms
        // timeout gives about 50 probes.
        std::this_thread::sleep_for(20ms);
        state = probe(id);
    }
}

// POSIX has no DLL search order to restore.
void SystemPlatform::restore_default_dll_search_order() {}

std::unique_ptr<ChildProcess> SystemPlatform::start_process(
    const std::filesystem::path& program, const std::vector<std::string>& arguments,
    const std::filesystem::path& working_dir, const Environment& extra) {
    // Everything the child needs is built before the spawn.
    std::vector<std::string> argument_texts{program.string()};
    // The program path becomes argv[0], followed by the caller's arguments; the argv pointers
    // point into argument_texts, which must outlive the spawn.
    argument_texts.insert(argument_texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& text : argument_texts) argv.push_back(text.data());
    argv.push_back(nullptr);

    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const auto name = text.substr(0, text.find('='));
        bool replaced = false;
        // An inherited variable whose name equals any extra name (case-sensitive here) is dropped,
        // so each extra entry appears once, after the inherited ones.
        for (const auto& [extra_name, value] : extra) replaced = replaced || name == extra_name;
        if (!replaced) environment.emplace_back(text);
    }
    for (const auto& [name, value] : extra) environment.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& text : environment) envp.push_back(text.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // The child changes into working_dir before exec; each later step runs only while rc is still
    // 0, so the first failure's code is the one thrown.
    int rc = posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
    sigset_t no_signals;
    // An empty mask keeps signals blocked in this process from staying blocked in the child.
    sigemptyset(&no_signals);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attributes, &no_signals);
    if (rc == 0) rc = posix_spawnattr_setpgroup(&attributes, 0);  // a group of its own
    if (rc == 0)
        rc = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    if (rc == 0)
        rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    // Both objects are destroyed whether or not the spawn succeeded.
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0)
        throw std::system_error(rc, std::generic_category(), "cannot start " + program.string());
    return std::make_unique<PosixChild>(pid);
}

void SystemPlatform::replace_file(const std::filesystem::path& source,
                                  const std::filesystem::path& target) {
    // rename replaces an existing target in one step within one file system and throws
    // filesystem_error when it cannot.
    std::filesystem::rename(source, target);
}

bool is_windows_link(const std::filesystem::path&) {
    return false;
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    // The bytes are taken as UTF-8 exactly as the system passed them.
    return std::vector<std::string>(argv, argv + argc);
}

}  // namespace updater

#endif  // !_WIN32
