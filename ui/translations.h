// The interface texts in Japanese and English, looked up by a short key.
//
// Call it as ui::tr(...): inside a QObject subclass a bare tr() is QObject::tr.
#pragma once

#include <QString>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

// Text of `key` in `lang` ("ja" or "en"; any other code gives Japanese). An unknown key comes
// back unchanged, so a missing text shows its key. No side effects; safe from any thread.
QString tr(std::string_view lang, std::string_view key);
std::string tr_utf8(std::string_view lang, std::string_view key);  // the same, as UTF-8 bytes

// Fill a looked-up text's placeholder.
QString with_path(QString text, const QString& path);  // {path}: the full file path
QString with_width_hz(QString text, double width_hz);  // {width:.0f}: whole hertz, no decimals

// A fixed message in `lang`, for a box shown before the interface exists: in Japanese the
// Japanese line and the English line (the operator may not have chosen yet), in English the
// English line alone.
QString tr_box(std::string_view lang, std::string_view key);

std::vector<std::string_view> translation_keys();  // every key, in table order; both languages
                                                   // hold each one

}  // namespace ui
