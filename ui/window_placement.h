// Where a window opens: its remembered place when that is still on a screen, otherwise centred on
// the primary screen at a size that fits. Records live in the configuration under "windows", one
// per window key: {"x", "y", "w", "h", "maximized"}, the normal (not maximised) geometry.
#pragma once

#include <QSize>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "shell/config_store.h"

class QWidget;

namespace ui {

// A rectangle in the window system's device-independent pixels; right edge = x + width.
struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Rect&) const = default;
};

inline constexpr QSize DEFAULT_WINDOW_SIZE{1280, 800};
inline constexpr QSize MINIMUM_WINDOW_SIZE{320, 240};

// Overlap area of two rectangles; 0 when they do not overlap or either is empty.
std::int64_t intersection_area(const Rect& a, const Rect& b);

// The rectangle a window gets. `saved`: its remembered normal geometry, if any; `screens`: the
// work areas, primary first. A saved rectangle wholly on one screen is kept (grown to the minimum
// and pushed back inside that screen if need be); anything else is centred on the primary at the
// saved (or default) size, shrunk to the screen. With no screens: (40, 40) at the default size.
Rect clamp_window_rect(std::optional<Rect> saved, std::span<const Rect> screens,
                       QSize default_size = DEFAULT_WINDOW_SIZE,
                       QSize minimum_size = MINIMUM_WINDOW_SIZE);

// The record under windows/key as a rectangle, or nothing when it is missing, not an object, or
// any of x, y, w, h is missing or not a number. Numbers may be JSON integers, finite floats (cut
// toward zero) or strings that hold a decimal integer ("100", " -20 "); booleans are not numbers.
// Each value must fit an int.
std::optional<Rect> saved_window_rect(const shell::ConfigTree& config, std::string_view key);

// Places a window from its record and the screens (primary first, then the others, their work
// areas), sets its minimum size (never larger than the primary work area), and maximises it on the
// next turn of the event loop when the record's "maximized" is exactly true.
void restore_window_geometry(QWidget* window, const shell::ConfigTree& config, std::string_view key,
                             QSize default_size = DEFAULT_WINDOW_SIZE,
                             QSize minimum_size = MINIMUM_WINDOW_SIZE);

// Writes the window's record under windows/key, replacing an older one: its normal geometry and
// whether it is maximised now. Changes the tree only; saving the file is the caller's. A
// "windows" member that is not an object is replaced by one.
void save_window_geometry(const QWidget* window, shell::ConfigTree& config, std::string_view key);

}  // namespace ui
