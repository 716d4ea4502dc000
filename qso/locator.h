// The station's Maidenhead locator: a field (two letters A-R), a square (two digits) and
// optionally a subsquare (two letters A-X), in any letter case when typed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qso {

// The locator in its usual writing ("pm95VQ" -> "PM95vq"), surrounding blanks ignored; absent
// for anything that is not a 4- or 6-character locator.
std::optional<std::string> normalize_locator(std::string_view text);

}  // namespace qso
