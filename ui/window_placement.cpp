#include "ui/window_placement.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace ui {
namespace {

// One side of a window: at least the minimum, at most the screen's side.
int fitted_side(int wanted, int minimum, int screen) {
    return std::min(std::max(minimum, wanted), screen);
}

// Centred on the screen, never starting before its left or top edge.
Rect centred(const Rect& screen, int width, int height) {
    const auto offset = [](int free) { return std::max(0, free) / 2; };
    return {screen.x + offset(screen.width - width), screen.y + offset(screen.height - height),
            width, height};
}

// A record member as an int: what an operator editing config.json by hand would write for a
// number. Fractions are cut toward zero; anything that does not fit an int is refused.
std::optional<int> geometry_int(const shell::ConfigTree& value) {
    constexpr auto low = std::numeric_limits<int>::min();
    constexpr auto high = std::numeric_limits<int>::max();
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        const auto n = value.get<std::int64_t>();
        if (n >= low && n <= high) return static_cast<int>(n);
        return std::nullopt;
    }
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n <= static_cast<std::uint64_t>(high)) return static_cast<int>(n);
        return std::nullopt;
    }
    if (value.is_number_float()) {
        const double n = std::trunc(value.get<double>());
        if (std::isfinite(n) && n >= low && n <= high) return static_cast<int>(n);
        return std::nullopt;
    }
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        const auto first = text.find_first_not_of(" \t");
        if (first == std::string::npos) return std::nullopt;
        const auto last = text.find_last_not_of(" \t") + 1;
        const char* begin = text.data() + first;
        const char* end = text.data() + last;
        // from_chars takes a minus sign only.
        if (*begin == '+' && end - begin > 1 && begin[1] != '-') ++begin;
        int n = 0;
        const auto [stop, error] = std::from_chars(begin, end, n);
        if (error == std::errc() && stop == end && begin != end) return n;
        return std::nullopt;
    }
    return std::nullopt;
}

Rect to_rect(const QRect& r) {
    return {r.x(), r.y(), r.width(), r.height()};
}

}  // namespace

std::int64_t intersection_area(const Rect& a, const Rect& b) {
    const std::int64_t width =
        std::min<std::int64_t>(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width) -
        std::max(a.x, b.x);
    const std::int64_t height =
        std::min<std::int64_t>(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height) -
        std::max(a.y, b.y);
    return std::max<std::int64_t>(0, width) * std::max<std::int64_t>(0, height);
}

Rect clamp_window_rect(std::optional<Rect> saved, std::span<const Rect> screens, QSize default_size,
                       QSize minimum_size) {
    if (screens.empty())
        return {40, 40, std::max(1, default_size.width()), std::max(1, default_size.height())};
    const Rect& primary = screens.front();
    if (!saved) {
        return centred(primary,
                       fitted_side(default_size.width(), minimum_size.width(), primary.width),
                       fitted_side(default_size.height(), minimum_size.height(), primary.height));
    }

    // The screen that holds most of the window; on a tie the earlier one, so the primary wins.
    const Rect* best = &primary;
    std::int64_t best_area = intersection_area(*saved, primary);
    for (const Rect& screen : screens.subspan(1)) {
        const std::int64_t area = intersection_area(*saved, screen);
        if (area > best_area) {
            best = &screen;
            best_area = area;
        }
    }

    const std::int64_t own_area =
        std::max<std::int64_t>(1, std::int64_t{saved->width} * saved->height);
    if (best_area == 0 || best_area < own_area) {
        // Partly off every screen, or across two: back to the primary at the saved size, where
        // that fits, so the window cannot open where part of it is out of reach.
        const int width = saved->width == 0 ? default_size.width() : saved->width;
        const int height = saved->height == 0 ? default_size.height() : saved->height;
        return centred(primary, fitted_side(width, minimum_size.width(), primary.width),
                       fitted_side(height, minimum_size.height(), primary.height));
    }

    const Rect& screen = *best;
    const int width = fitted_side(saved->width, minimum_size.width(), screen.width);
    const int height = fitted_side(saved->height, minimum_size.height(), screen.height);
    const int x = std::min(std::max(saved->x, screen.x), screen.x + screen.width - width);
    const int y = std::min(std::max(saved->y, screen.y), screen.y + screen.height - height);
    return {x, y, width, height};
}

std::optional<Rect> saved_window_rect(const shell::ConfigTree& config, std::string_view key) {
    if (!config.is_object()) return std::nullopt;
    const auto windows = config.find("windows");
    if (windows == config.end() || !windows->is_object()) return std::nullopt;
    const auto record = windows->find(std::string(key));
    if (record == windows->end() || !record->is_object()) return std::nullopt;
    const auto member = [&](const char* name) -> std::optional<int> {
        const auto it = record->find(name);
        if (it == record->end()) return std::nullopt;
        return geometry_int(*it);
    };
    const auto x = member("x"), y = member("y"), w = member("w"), h = member("h");
    if (!x || !y || !w || !h) return std::nullopt;
    return Rect{*x, *y, *w, *h};
}

void restore_window_geometry(QWidget* window, const shell::ConfigTree& config, std::string_view key,
                             QSize default_size, QSize minimum_size) {
    std::vector<Rect> screens;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary != nullptr) screens.push_back(to_rect(primary->availableGeometry()));
    for (QScreen* screen : QGuiApplication::screens())
        if (screen != primary) screens.push_back(to_rect(screen->availableGeometry()));

    const Rect rect =
        clamp_window_rect(saved_window_rect(config, key), screens, default_size, minimum_size);
    if (!screens.empty()) {
        window->setMinimumSize(std::min(minimum_size.width(), screens.front().width),
                               std::min(minimum_size.height(), screens.front().height));
    }
    window->setGeometry(rect.x, rect.y, rect.width, rect.height);

    const auto windows = config.is_object() ? config.find("windows") : config.end();
    if (windows == config.end() || !windows->is_object()) return;
    const auto record = windows->find(std::string(key));
    if (record == windows->end() || !record->is_object()) return;
    const auto maximized = record->find("maximized");
    if (maximized == record->end() || !maximized->is_boolean() || !maximized->get<bool>()) return;
    // Maximising later keeps the rectangle above as the normal geometry. The state is set rather
    // than the window shown, so a window that is still hidden opens maximised when it is shown.
    QTimer::singleShot(0, window, [window] {
        window->setWindowState(window->windowState() | Qt::WindowMaximized);
    });
}

void save_window_geometry(const QWidget* window, shell::ConfigTree& config, std::string_view key) {
    const QRect geometry = window->isMaximized() || window->isMinimized() ? window->normalGeometry()
                                                                          : window->geometry();
    shell::ConfigTree record = shell::ConfigTree::object();
    record["x"] = geometry.x();
    record["y"] = geometry.y();
    record["w"] = geometry.width();
    record["h"] = geometry.height();
    record["maximized"] = window->isMaximized();
    auto& windows = config["windows"];
    if (!windows.is_object()) windows = shell::ConfigTree::object();
    windows[std::string(key)] = std::move(record);
}

}  // namespace ui
