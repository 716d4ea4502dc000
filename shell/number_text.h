// Numbers as text with a "." for the decimal point whatever the process's locale. Qt sets the
// C library's locale from the environment at start, and printf's "%f" then writes "7,041" under
// a comma-decimal locale: a log, a journal or a line on the air read by another program must
// not change with the operator's language settings. Header-only, so that every subsystem and
// tool can use it without linking the shell.
#pragma once

#include <charconv>
#include <cmath>
#include <cstddef>
#include <string>

namespace shell {

// value with exactly `decimals` digits after the point, rounded as printf rounds (the exact
// binary value, a half to even). plus: non-negative values get a "+"; width: zeros after the
// sign up to this many characters in all. fixed_text(6.25, 1, true, 5) == "+06.2";
// fixed_text(-0.04, 1, true) == "-0.0", as "%+.1f" writes it.
inline std::string fixed_text(double value, int decimals, bool plus = false,
                              std::size_t width = 0) {
    char digits[400];  // the largest double has 309 integer digits
    const auto [end, error] =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, decimals);
    std::string text = error == std::errc() ? std::string(digits, end) : std::string("nan");
    const bool negative = !text.empty() && text.front() == '-';
    std::string sign = negative ? "-" : (plus ? "+" : "");
    if (negative) text.erase(0, 1);
    if (std::isfinite(value) && sign.size() + text.size() < width)
        text.insert(0, width - sign.size() - text.size(), '0');
    return sign + text;
}

}  // namespace shell
