// The program's name and version, and where its packed resources lie.
#pragma once

#include <QString>

namespace shell {

inline constexpr char APP_NAME[] = "MORIVANE";
// The version of the project (CMakeLists.txt), the one place it is written, so that the window
// title, the About window, --version, the update check and the package all agree.
extern const char* const VERSION;

// "MORIVANE Ver 0.15": the main window's title.
inline QString window_title() {
    return QString::fromUtf8(APP_NAME) + QStringLiteral(" Ver ") + QString::fromUtf8(VERSION);
}

// Path of a resource file among the program's packed resources; does not check that it exists.
// The files are packed into the executable under this root, so every installation finds the
// same icon whatever folder it was copied to.
inline QString resource_file(const QString& name) {
    return QStringLiteral(":/resources/") + name;
}

}  // namespace shell
