// File-system paths to and from Qt text through UTF-16. Going through std::string instead
// (path.string(), QString::toStdString()) passes the ANSI code page on Windows, which garbles a
// Japanese folder name.
#pragma once

#include <QString>
#include <filesystem>

namespace ui {

inline QString path_text(const std::filesystem::path& path) {
    return QString::fromStdU16String(path.u16string());
}

inline std::filesystem::path text_path(const QString& text) {
    return std::filesystem::path(text.toStdU16String());
}

}  // namespace ui
