// The Windows side of the platform interface: message box, process group, waiting on a
// process handle, DLL search order, junctions and the wide command line.
#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <cwchar>
#include <cwctype>
#include <system_error>

#include "updater/platform.h"
#include "updater/release.h"

namespace updater {
namespace {

// Two calls: the first, with no buffer, returns the needed length in wide characters, the second
// fills a string of exactly that size, with no terminator added.
std::wstring wide(std::string_view text) {
    if (text.empty()) return {};
    const int length =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                          length);
    return out;
}

// The same two-call pattern in the other direction, sized in UTF-8 bytes.
std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                             nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                          length, nullptr, nullptr);
    return out;
}

// One argument quoted so that the child's CommandLineToArgvW gives it back unchanged.
void append_quoted(std::wstring& line, const std::wstring& argument) {
    // An argument without space, tab, newline, vertical tab or quote passes as is; an empty one
    // must still be quoted, or it would vanish from the child's argument list.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    for (auto it = argument.begin();; ++it) {
        std::size_t backslashes = 0;
        while (it != argument.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == argument.end()) {
            line.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        line += *it;
    }
    line += L'"';
}

// Compares unit by unit after towupper, as Windows compares file and environment names without
// case; texts of different length never match.
bool same_name(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::towupper(a[i]) != std::towupper(b[i])) return false;
    return true;
}

// Owns the process handle from CreateProcessW and closes it on destruction; running() checks with
// a zero wait whether the handle is signalled yet.
class WindowsChild final : public ChildProcess {
public:
    WindowsChild(HANDLE process, DWORD id) : _process(process), _id(id) {}
    ~WindowsChild() override { ::CloseHandle(_process); }
    bool running() override { return ::WaitForSingleObject(_process, 0) == WAIT_TIMEOUT; }
    std::int64_t pid() const override { return _id; }

private:
    HANDLE _process;
    DWORD _id;
};

}  // namespace

void SystemPlatform::show_error(const std::string& title, const std::string& text) {
    ::MessageBoxW(nullptr, wide(text).c_str(), wide(title).c_str(), MB_OK | MB_ICONERROR);
}

bool SystemPlatform::runs_as_packaged_executable() const {
    // Only the file name of the resolved executable path is compared with EXE, ignoring case.
    return same_name(executable_path().filename().wstring(), wide(EXE));
}

std::filesystem::path SystemPlatform::executable_path() const {
    // GetModuleFileNameW truncates and returns the full buffer size when the path does not fit, so
    // a shorter result means it is complete; otherwise the buffer doubles, from 260 to 520, 1040
    // and so on.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                    "cannot locate the program's executable");
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    return std::filesystem::canonical(std::filesystem::path(buffer));
}

std::int64_t SystemPlatform::current_process_id() const {
    return ::GetCurrentProcessId();
}

WaitOutcome SystemPlatform::wait_for_exit(std::int64_t pid, std::chrono::milliseconds timeout) {
    // Windows process ids are 32-bit, so values outside 0..0xFFFFFFFF cannot name a process.
    if (pid < 0 || pid > 0xFFFFFFFFll) return WaitOutcome::no_such_process;
    // SYNCHRONIZE is the only right a wait needs; OpenProcess reports ERROR_INVALID_PARAMETER for
    // an id with no process, while errors such as access denied become failed.
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return ::GetLastError() == ERROR_INVALID_PARAMETER ? WaitOutcome::no_such_process
                                                           : WaitOutcome::failed;
    const DWORD result = ::WaitForSingleObject(process, static_cast<DWORD>(timeout.count()));
    ::CloseHandle(process);
    // A wait that fails is as inconclusive as one that runs out of time.
    return result == WAIT_OBJECT_0 ? WaitOutcome::ended : WaitOutcome::timed_out;
}

// A null argument undoes any directory set earlier with SetDllDirectoryW.
void SystemPlatform::restore_default_dll_search_order() {
    ::SetDllDirectoryW(nullptr);
}

std::unique_ptr<ChildProcess> SystemPlatform::start_process(
    const std::filesystem::path& program, const std::vector<std::string>& arguments,
    const std::filesystem::path& working_dir, const Environment& extra) {
    std::wstring line;
    // The command line repeats the program path, quoted the same way, so the child's first
    // argument is that path.
    append_quoted(line, program.wstring());
    for (const auto& argument : arguments) {
        line += L' ';
        append_quoted(line, wide(argument));
    }

    std::wstring block;
    if (wchar_t* strings = ::GetEnvironmentStringsW()) {
        // The block is a run of null-terminated entries closed by an empty one, where the loop
        // stops.
        for (const wchar_t* entry = strings; *entry; entry += std::wcslen(entry) + 1) {
            const std::wstring_view text(entry);
            // Entries such as "=C:=C:\\" start with "="; their name is not cut there.
            const auto equals = text.find(L'=', 1);
            const auto name = text.substr(0, equals);
            bool replaced = false;
            // Names are compared without case, as Windows treats environment names.
            for (const auto& [extra_name, value] : extra)
                replaced = replaced || same_name(name, wide(extra_name));
            if (!replaced) {
                block += text;
                block += L'\0';
            }
        }
        ::FreeEnvironmentStringsW(strings);
    }
    for (const auto& [name, value] : extra) {
        block += wide(name) + L"=" + wide(value);
        block += L'\0';
    }
    // This final null closes the block after the last entry's own terminator.
    block += L'\0';

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    const std::wstring folder = working_dir.wstring();
    // CREATE_UNICODE_ENVIRONMENT declares the UTF-16 block; CreateProcessW may write into the
    // command line, hence the writable line.data(); FALSE passes no handles to the child.
    if (!::CreateProcessW(program.wstring().c_str(), line.data(), nullptr, nullptr, FALSE,
                          CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, block.data(),
                          folder.c_str(), &startup, &info))
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                "cannot start " + path_to_utf8(program));
    ::CloseHandle(info.hThread);
    // Only the process handle is kept, and the child object closes it.
    return std::make_unique<WindowsChild>(info.hProcess, info.dwProcessId);
}

void SystemPlatform::replace_file(const std::filesystem::path& source,
                                  const std::filesystem::path& target) {
    // MOVEFILE_REPLACE_EXISTING lets the move overwrite an existing target.
    if (::MoveFileExW(source.wstring().c_str(), target.wstring().c_str(),
                      MOVEFILE_REPLACE_EXISTING))
        return;
    const DWORD error = ::GetLastError();
    // A file that another process holds open refuses both ways; both mean "in use".
    const std::error_code code =
        error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION
            ? std::make_error_code(std::errc::permission_denied)
            : std::error_code(static_cast<int>(error), std::system_category());
    // Errors other than those two keep their Windows code in the system category.
    throw std::filesystem::filesystem_error("cannot replace file", source, target, code);
}

bool is_windows_link(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.wstring().c_str());
    // Only a reparse point can be a junction or link; a missing path counts as neither.
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    WIN32_FIND_DATAW data{};
    HANDLE find = ::FindFirstFileW(path.wstring().c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return false;
    ::FindClose(find);
    // For a reparse point FindFirstFileW gives its tag in dwReserved0; only mount points
    // (junctions) and symbolic links count, other reparse kinds give false.
    return data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT ||
           data.dwReserved0 == IO_REPARSE_TAG_SYMLINK;
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    int count = 0;
    // The program path comes first, as in argv; if parsing fails, argv is used as given.
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!arguments) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(narrow(arguments[i]));
    ::LocalFree(arguments);
    return out;
}

}  // namespace updater

#endif  // _WIN32
