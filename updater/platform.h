// What the updater needs from the operating system, behind one small interface: the Windows
// implementation is compiled only on Windows, the POSIX one everywhere else, so the whole
// helper runs (and is tested) on both. Tests derive from SystemPlatform to inject faults.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace updater {

// A process this one started. Dropping it neither waits for nor stops the process.
class ChildProcess {
public:
    virtual ~ChildProcess() = default;
    virtual bool running() = 0;  // false once it has exited
    virtual std::int64_t pid() const = 0;
};

enum class WaitOutcome {
    ended,            // the process ended within the time
    no_such_process,  // no process has that id (it ended before the wait began)
    timed_out,        // still running when the time was up
    failed,           // the process could not be watched
};

using Environment = std::vector<std::pair<std::string, std::string>>;  // name, value (UTF-8)

class Platform {
public:
    virtual ~Platform() = default;

    // A message box without owner, OK button and error icon; on POSIX the text goes to
    // standard error. Returns once the operator has dismissed it.
    virtual void show_error(const std::string& title, const std::string& text) = 0;

    // True only for the Windows executable named MORIVANE.exe: updating replaces that file.
    virtual bool runs_as_packaged_executable() const = 0;
    virtual std::filesystem::path executable_path() const = 0;  // absolute, links resolved
    virtual std::int64_t current_process_id() const = 0;

    // Waits for another (not necessarily child) process to end.
    virtual WaitOutcome wait_for_exit(std::int64_t pid, std::chrono::milliseconds timeout) = 0;

    // Makes processes started from here look up DLLs in the default order again.
    virtual void restore_default_dll_search_order() = 0;

    // Starts program with arguments (after the program path), working folder and this
    // process's environment plus `extra`, in a new process group. Throws std::system_error
    // when the program cannot be started.
    virtual std::unique_ptr<ChildProcess> start_process(const std::filesystem::path& program,
                                                        const std::vector<std::string>& arguments,
                                                        const std::filesystem::path& working_dir,
                                                        const Environment& extra) = 0;

    // Moves source over target in one step, replacing it. Throws
    // std::filesystem::filesystem_error; a target in use fails with permission_denied.
    virtual void replace_file(const std::filesystem::path& source,
                              const std::filesystem::path& target) = 0;
};

// The implementation for the system the program was built for.
class SystemPlatform : public Platform {
public:
    void show_error(const std::string& title, const std::string& text) override;
    bool runs_as_packaged_executable() const override;
    std::filesystem::path executable_path() const override;
    std::int64_t current_process_id() const override;
    WaitOutcome wait_for_exit(std::int64_t pid, std::chrono::milliseconds timeout) override;
    void restore_default_dll_search_order() override;
    std::unique_ptr<ChildProcess> start_process(const std::filesystem::path& program,
                                                const std::vector<std::string>& arguments,
                                                const std::filesystem::path& working_dir,
                                                const Environment& extra) override;
    void replace_file(const std::filesystem::path& source,
                      const std::filesystem::path& target) override;
};

SystemPlatform& system_platform();

// True when path is a directory junction or a symbolic link as Windows keeps them, reparse
// points (the MinGW build's C++ library does not see them as links); always false elsewhere.
bool is_windows_link(const std::filesystem::path& path);

// The command line as UTF-8 texts, the program path first. On Windows it is read from the
// wide command line, since argv holds only the ANSI code page.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// UTF-8 text <-> path, the same on every system.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace updater
