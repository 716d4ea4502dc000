// The C library switched to a comma-decimal locale (de_DE.UTF-8) for one scope, as the program
// runs for an operator whose system uses it: Qt sets the C library's locale from the
// environment, and printf's "%.1f" then writes "1,5". A system that lacks the locale gets it
// generated into a private folder (localedef, Debian's "locales" package) that LOCPATH points
// at; only when even that fails does skip_reason say why.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace testsupport {

class CommaDecimalLocale {
public:
    static constexpr const char* NAME = "de_DE.UTF-8";

    CommaDecimalLocale() {
        _previous = std::setlocale(LC_ALL, nullptr);
        if (!std::setlocale(LC_ALL, NAME)) {
            _dir = std::filesystem::temp_directory_path() /
                   ("morivane-locale-" + std::to_string(::getpid()));
            std::filesystem::create_directories(*_dir);
            const std::string command =
                "localedef -i de_DE -f UTF-8 '" + (*_dir / NAME).string() + "' >/dev/null 2>&1";
            if (std::system(command.c_str()) != 0 && !std::filesystem::exists(*_dir / NAME)) {
                skip_reason =
                    "localedef could not generate de_DE.UTF-8 (install the Debian "
                    "package locales)";
                return;
            }
            _old_locpath = std::getenv("LOCPATH")
                               ? std::optional<std::string>(std::getenv("LOCPATH"))
                               : std::nullopt;
            ::setenv("LOCPATH", _dir->c_str(), 1);
            if (!std::setlocale(LC_ALL, NAME)) {
                skip_reason = "de_DE.UTF-8 was generated but cannot be selected";
                return;
            }
        }
        char probe[16];
        std::snprintf(probe, sizeof probe, "%.1f", 1.5);
        if (std::string(probe) != "1,5") skip_reason = "de_DE.UTF-8 does not write 1,5";
    }
    ~CommaDecimalLocale() {
        std::setlocale(LC_ALL, _previous.c_str());
        if (_dir) {
            if (_old_locpath)
                ::setenv("LOCPATH", _old_locpath->c_str(), 1);
            else
                ::unsetenv("LOCPATH");
            std::error_code ignored;
            std::filesystem::remove_all(*_dir, ignored);
        }
    }
    CommaDecimalLocale(const CommaDecimalLocale&) = delete;
    CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

    std::string skip_reason;  // empty: the locale is in force

private:
    std::string _previous;
    std::optional<std::filesystem::path> _dir;
    std::optional<std::string> _old_locpath;
};

}  // namespace testsupport
