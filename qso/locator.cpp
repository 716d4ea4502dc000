/*
 * Checks a Maidenhead locator and rewrites it in its usual case. Spaces and tabs are trimmed, the
 * field letters are upper-cased, the square digits are kept, and the subsquare letters are
 * lower-cased, each checked against its range.
 */
#include "qso/locator.h"

namespace qso {
namespace {

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::optional<std::string> normalize_locator(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    // Empty or all-blank text holds no locator.
    if (first == std::string_view::npos) return std::nullopt;
    text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    if (text.size() != 4 && text.size() != 6) return std::nullopt;
    std::string out(text);
    for (int i : {0, 1}) {
        out[i] = upper(out[i]);
        if (out[i] < 'A' || out[i] > 'R') return std::nullopt;
    }
    for (int i : {2, 3})
        if (out[i] < '0' || out[i] > '9') return std::nullopt;
    if (out.size() == 6)
        for (int i : {4, 5}) {
            // The letter is lowered before the check, so "VQ" and "vq" both pass as "vq".
            out[i] = lower(out[i]);
            if (out[i] < 'a' || out[i] > 'x') return std::nullopt;
        }
    return out;
}

}  // namespace qso
