// Readable GoogleTest failure messages for Qt's text types.
#pragma once

#include <QByteArray>
#include <QString>
#include <ostream>

// Prints the text as its UTF-8 std::string.
inline std::ostream& operator<<(std::ostream& out, const QString& text) {
    return out << text.toStdString();
}
inline std::ostream& operator<<(std::ostream& out, const QByteArray& bytes) {
    return out << '"' << bytes.toStdString() << '"';
}
// GoogleTest calls PrintTo for values in failed assertions; these forward to the operators above,
// so a QByteArray appears quoted.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << text;
}
inline void PrintTo(const QByteArray& bytes, std::ostream* out) {
    *out << bytes;
}
