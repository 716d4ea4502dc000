/*
 * Checks how window places are derived, stored and brought back. The pure functions come first:
 * rectangle overlap, fitting a remembered rectangle onto the work areas, and reading a record from
 * the configuration tree. The later tests run on a Qt offscreen platform with two configured
 * screens and check restoring, saving, and a save-then-restore round trip on real QMainWindow
 * objects. Last, ManagedWindow is shown to take its place from the shared configuration and to
 * write that place back, and to the file, when it closes. The global QtEnvironment must create the
 * QApplication before any widget test runs.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QMainWindow>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "../support/qt_printers.h"
#include "ui/main_window.h"
#include "ui/managed_window.h"
#include "ui/style.h"
#include "ui/window_placement.h"

namespace fs = std::filesystem;
using shell::ConfigTree;
using ui::Rect;

namespace ui {
// Lets gtest print a Rect as position and size when an expectation fails.
inline void PrintTo(const Rect& r, std::ostream* out) {
    *out << "(" << r.x << ", " << r.y << ", " << r.width << " x " << r.height << ")";
}
}  // namespace ui

namespace {

// Two monitors side by side: a primary whose work area leaves a 40-px task bar at the bottom,
// and a second one to its right.
const Rect PRIMARY{0, 0, 1920, 1040};
// The second monitor starts where the primary ends at x 1920. It is shorter, with its work area
// ending at y 984.
const Rect SECOND{1920, 0, 1280, 984};

// Each case is checked in both argument orders, so the area must not depend on which rectangle
// comes first. Touching edges give zero. The 100000 by 100000 case needs the 64-bit result of
// 10'000'000'000. The int-limit case places edges at INT_MAX and at -1, so the edges must be
// worked out without overflow.
TEST(IntersectionArea, OverlapOrZero) {
    const struct {
        const char* name;
        Rect a, b;
        std::int64_t area;
    } cases[] = {
        {"overlap", {0, 0, 100, 100}, {50, 60, 100, 100}, 50 * 40},
        {"contained", {10, 10, 20, 30}, {0, 0, 100, 100}, 600},
        {"touching edges", {0, 0, 100, 100}, {100, 0, 50, 50}, 0},
        {"disjoint", {0, 0, 10, 10}, {500, 500, 10, 10}, 0},
        {"apart in y only", {0, 0, 100, 10}, {0, 20, 100, 10}, 0},
        {"empty", {10, 10, 0, 50}, {0, 0, 100, 100}, 0},
        {"negative size", {50, 50, -20, 30}, {0, 0, 100, 100}, 0},
        {"beyond 32 bits", {0, 0, 100000, 100000}, {0, 0, 100000, 100000}, 10'000'000'000},
        {"at the int limits",
         {INT_MAX - 10, INT_MAX - 10, 10, 10},
         {INT_MIN, INT_MIN, INT_MAX, INT_MAX},
         0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ui::intersection_area(c.a, c.b), c.area) << c.name;
        EXPECT_EQ(ui::intersection_area(c.b, c.a), c.area) << c.name << " (swapped)";
    }
}

TEST(ClampWindowRect, KeepsARememberedPlaceOnAScreenAndRecentresAnythingElse) {
    // Only a rectangle lying wholly inside one work area is kept. Anything else is centred on the
    // primary at its own size, shrunk to fit the work area. That holds even when the rectangle
    // lies mostly on the second monitor.
    const std::vector<Rect> both = {PRIMARY, SECOND};
    const std::vector<Rect> primary_only = {PRIMARY};
    const std::vector<Rect> none;
    const std::vector<Rect> small_screen = {{0, 0, 1024, 728}};
    const std::vector<Rect> bar_on_the_left = {{60, 0, 1220, 680}};
    const std::vector<Rect> left_second = {PRIMARY, {-1280, 0, 1280, 1024}};
    // A mirrored smaller monitor overlaps the primary completely.
    const std::vector<Rect> mirrored = {PRIMARY, {0, 0, 1280, 1024}};
    const std::vector<Rect> mirrored_small_first = {{0, 0, 1280, 1024}, PRIMARY};
    const QSize dflt(1280, 800), minimum(320, 240);

    const struct {
        const char* name;
        std::optional<Rect> saved;
        const std::vector<Rect>& screens;
        QSize default_size, minimum_size;
        Rect expected;
    } cases[] = {
        {"no screens", Rect{100, 100, 800, 600}, none, dflt, minimum, {40, 40, 1280, 800}},
        {"no screens, no size", std::nullopt, none, QSize(0, -5), minimum, {40, 40, 1, 1}},
        {"no record: centred at the default size",
         std::nullopt,
         both,
         dflt,
         minimum,
         {320, 120, 1280, 800}},
        {"no record: shrunk to a small work area",
         std::nullopt,
         small_screen,
         dflt,
         minimum,
         {0, 0, 1024, 728}},
        {"no record: work area not at the origin",
         std::nullopt,
         bar_on_the_left,
         dflt,
         minimum,
         {60, 0, 1220, 680}},
        {"no record: default below the minimum",
         std::nullopt,
         both,
         QSize(200, 100),
         minimum,
         {800, 400, 320, 240}},
        {"wholly on the primary",
         Rect{100, 100, 800, 600},
         both,
         dflt,
         minimum,
         {100, 100, 800, 600}},
        {"wholly on the second monitor",
         Rect{2000, 100, 800, 600},
         both,
         dflt,
         minimum,
         {2000, 100, 800, 600}},
        {"on a monitor left of the primary",
         Rect{-1000, 50, 800, 600},
         left_second,
         dflt,
         minimum,
         {-1000, 50, 800, 600}},
        {"exactly the work area", PRIMARY, both, dflt, minimum, PRIMARY},
        {"second monitor gone: centred on the primary at its size",
         Rect{2000, 100, 800, 600},
         primary_only,
         dflt,
         minimum,
         {560, 220, 800, 600}},
        {"second monitor gone, larger than the primary",
         Rect{2000, 0, 1600, 1000},
         small_screen,
         dflt,
         minimum,
         {0, 0, 1024, 728}},
        {"straddling two monitors",
         Rect{1500, 100, 800, 600},
         both,
         dflt,
         minimum,
         {560, 220, 800, 600}},
        {"mostly on the second but straddling",
         Rect{1800, 100, 800, 600},
         both,
         dflt,
         minimum,
         {560, 220, 800, 600}},
        {"partly off the desktop",
         Rect{-100, 100, 800, 600},
         primary_only,
         dflt,
         minimum,
         {560, 220, 800, 600}},
        {"over the task bar",
         Rect{100, 600, 800, 600},
         primary_only,
         dflt,
         minimum,
         {560, 220, 800, 600}},
        {"below the minimum: grown and pushed inside",
         Rect{1800, 950, 100, 50},
         both,
         dflt,
         minimum,
         {1600, 800, 320, 240}},
        {"below the minimum on the second monitor",
         Rect{3150, 900, 40, 40},
         both,
         dflt,
         minimum,
         {2880, 744, 320, 240}},
        {"below the minimum with room to grow",
         Rect{100, 100, 100, 50},
         both,
         dflt,
         minimum,
         {100, 100, 320, 240}},
        {"zero width: default width on the primary",
         Rect{100, 100, 0, 600},
         both,
         dflt,
         minimum,
         {320, 220, 1280, 600}},
        {"zero width and height", Rect{100, 100, 0, 0}, both, dflt, minimum, {320, 120, 1280, 800}},
        {"negative width: the minimum",
         Rect{100, 100, -50, 600},
         both,
         dflt,
         minimum,
         {800, 220, 320, 600}},
        {"equal overlap: the primary wins",
         Rect{1000, 900, 100, 50},
         mirrored,
         dflt,
         minimum,
         {1000, 800, 320, 240}},
        {"equal overlap: the first listed wins",
         Rect{1000, 900, 100, 50},
         mirrored_small_first,
         dflt,
         minimum,
         {960, 784, 320, 240}},
        {"far away coordinates",
         Rect{INT_MAX - 100, INT_MAX - 100, 800, 600},
         both,
         dflt,
         minimum,
         {560, 220, 800, 600}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ui::clamp_window_rect(c.saved, c.screens, c.default_size, c.minimum_size),
                  c.expected)
            << c.name;
    }
}

// Without explicit sizes the default is 1280 by 800 and the minimum 320 by 240. A 5 by 5 record
// keeps its position and grows to the minimum.
TEST(ClampWindowRect, SizesDefaultTo1280By800AndAtLeast320By240) {
    const std::vector<Rect> screens = {PRIMARY};
    EXPECT_EQ(ui::clamp_window_rect(std::nullopt, screens), (Rect{320, 120, 1280, 800}));
    EXPECT_EQ(ui::clamp_window_rect(Rect{10, 10, 5, 5}, screens), (Rect{10, 10, 320, 240}));
}

// Builds a configuration with the record under windows.main. "null" gives a main entry that is not
// an object.
ConfigTree with_record(const char* record_json) {
    ConfigTree config = ConfigTree::object();
    config["windows"]["main"] = ConfigTree::parse(record_json);
    return config;
}

// Numbers may be integers, floats or numeric strings. Floats are cut toward zero, so -20.9 becomes
// -20. Strings may carry spaces and one sign, but not a fraction or a unit. Booleans, null, lists,
// missing members and values outside int make the whole record unusable. A missing "maximized" is
// allowed.
TEST(SavedWindowRect, TakesWhatAHandEditedFileReasonablyHolds) {
    const Rect r{100, -20, 800, 600};
    const struct {
        const char* name;
        const char* record;
        std::optional<Rect> expected;
    } cases[] = {
        {"integers", R"({"x": 100, "y": -20, "w": 800, "h": 600, "maximized": false})", r},
        {"without maximized", R"({"x": 100, "y": -20, "w": 800, "h": 600})", r},
        {"whole floats", R"({"x": 100.0, "y": -20.0, "w": 800.0, "h": 6e2})", r},
        {"fractions cut toward zero", R"({"x": 100.9, "y": -20.9, "w": 800.5, "h": 600.1})", r},
        {"numeric strings", R"({"x": "100", "y": " -20 ", "w": "+800", "h": "600"})", r},
        {"a word for w", R"({"x": 100, "y": -20, "w": "wide", "h": 600})", std::nullopt},
        {"a unit after the number", R"({"x": "100px", "y": -20, "w": 800, "h": 600})",
         std::nullopt},
        {"two signs", R"({"x": "+-100", "y": -20, "w": 800, "h": 600})", std::nullopt},
        {"a decimal string", R"({"x": 100, "y": -20, "w": "800.0", "h": 600})", std::nullopt},
        {"an empty string", R"({"x": 100, "y": "", "w": 800, "h": 600})", std::nullopt},
        {"a boolean", R"({"x": 100, "y": -20, "w": true, "h": 600})", std::nullopt},
        {"null", R"({"x": 100, "y": -20, "w": 800, "h": null})", std::nullopt},
        {"a list", R"({"x": [100], "y": -20, "w": 800, "h": 600})", std::nullopt},
        {"h missing", R"({"x": 100, "y": -20, "w": 800, "maximized": true})", std::nullopt},
        {"too large for an int", R"({"x": 3000000000, "y": -20, "w": 800, "h": 600})",
         std::nullopt},
        {"too large as a float", R"({"x": 1e300, "y": -20, "w": 800, "h": 600})", std::nullopt},
        {"too large as a string", R"({"x": "99999999999", "y": -20, "w": 800, "h": 600})",
         std::nullopt},
        {"not an object", R"([100, -20, 800, 600])", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::saved_window_rect(with_record(c.record), "main"), c.expected) << c.name;

    ConfigTree config = with_record(R"({"x": 100, "y": -20, "w": 800, "h": 600})");
    // Records are looked up by window key only, so another key finds nothing even when main has a
    // good record.
    EXPECT_EQ(ui::saved_window_rect(config, "settings"), std::nullopt) << "another window's";
    config["windows"] = ConfigTree::array();
    EXPECT_EQ(ui::saved_window_rect(config, "main"), std::nullopt) << "windows not an object";
    EXPECT_EQ(ui::saved_window_rect(ConfigTree::object(), "main"), std::nullopt) << "no windows";
}

// The application runs on the offscreen platform with the two monitors below (the work area is
// the whole screen there), made before the first test and destroyed after the last.
const QRect PRIMARY_SCREEN(0, 0, 1600, 900);
const QRect SECOND_SCREEN(1600, 0, 1280, 1024);

class QtEnvironment : public ::testing::Environment {
public:
    // The offscreen platform reads its screens from the JSON file named in QT_QPA_PLATFORM. That
    // variable has to be set before the QApplication is made.
    void SetUp() override {
        ASSERT_TRUE(_dir.isValid());
        const QString config = _dir.filePath(QStringLiteral("screens.json"));
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"screens": [
            {"name": "primary", "x": 0, "y": 0, "width": 1600, "height": 900,
             "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
            {"name": "second", "x": 1600, "y": 0, "width": 1280, "height": 1024,
             "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
        file.close();
        qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toUtf8());
        // argc and argv are static because QApplication keeps referring to them for as long as it
        // exists.
        static int argc = 1;
        static char name[] = "test_window_placement";
        static char* argv[] = {name, nullptr};
        _application = std::make_unique<QApplication>(argc, argv);
    }
    // Destroys the application after the last test, once every widget in the tests is gone.
    void TearDown() override { _application.reset(); }

private:
    QTemporaryDir _dir;
    std::unique_ptr<QApplication> _application;
};
[[maybe_unused]] ::testing::Environment* const qt_environment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// On the offscreen platform the available geometry is the whole screen, so the work areas equal
// the screen rectangles in the file.
TEST(QtScreens, AreTheTwoMonitorsOfTheFixture) {
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    EXPECT_EQ(QGuiApplication::primaryScreen()->availableGeometry(), PRIMARY_SCREEN);
    EXPECT_EQ(QGuiApplication::screens().at(1)->availableGeometry(), SECOND_SCREEN);
}

// Runs the event loop until `done` holds or a second has passed.
template <typename Pred>
bool settle(Pred done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 1000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// Runs the event loop for a while.
void spin(int ms) {
    // The timer starts on the first call of the predicate, so the wait is measured from when
    // settle begins.
    settle([&, timer = QElapsedTimer()]() mutable {
        if (!timer.isValid()) timer.start();
        return timer.elapsed() >= ms;
    });
}

TEST(RestoreWindowGeometry, PlacesTheWindowFromItsRecord) {
    // The default 1280 by 800 centred on the 1600 by 900 primary lands at 160, 50.
    const QRect default_place((1600 - 1280) / 2, (900 - 800) / 2, 1280, 800);
    const struct {
        const char* name;
        const char* record;
        QRect expected;
    } cases[] = {
        {"on the primary", R"({"x": 100, "y": 80, "w": 700, "h": 500, "maximized": false})",
         QRect(100, 80, 700, 500)},
        {"on the second monitor", R"({"x": 2000, "y": 300, "w": 640, "h": 480})",
         QRect(2000, 300, 640, 480)},
        {"straddling both", R"({"x": 1400, "y": 100, "w": 700, "h": 500})",
         QRect(450, 200, 700, 500)},
        {"w as a numeric string",
         R"({"x": 100, "y": 80, "w": "700", "h": 500, "maximized": false})",
         QRect(100, 80, 700, 500)},
        {"a word for w", R"({"x": 100, "y": 80, "w": "wide", "h": 500})", default_place},
        {"no record", R"(null)", default_place},
    };
    for (const auto& c : cases) {
        QMainWindow window;
        ui::restore_window_geometry(&window, with_record(c.record), "main");
        EXPECT_EQ(window.geometry(), c.expected) << c.name;
        EXPECT_EQ(window.minimumSize(), QSize(320, 240)) << c.name;
        window.show();
        QCoreApplication::processEvents();
        EXPECT_FALSE(window.isMaximized()) << c.name;
        // Showing the window must not move it from where the restore put it.
        EXPECT_EQ(window.geometry(), c.expected) << c.name << " (shown)";
    }
}

// The requested 2400-wide minimum is capped at the primary's 1600 width, and the 800-wide default
// grows to match. The 600 height is centred: (900-600)/2 is 150.
TEST(RestoreWindowGeometry, MinimumSizeNeverExceedsThePrimaryWorkArea) {
    QMainWindow window;
    ui::restore_window_geometry(&window, ConfigTree::object(), "main", QSize(800, 600),
                                QSize(2400, 500));
    EXPECT_EQ(window.minimumSize(), QSize(1600, 500));
    EXPECT_EQ(window.geometry(), QRect(0, 150, 1600, 600));
}

TEST(RestoreWindowGeometry, MaximisesOnlyWhenTheRecordSaysExactlyTrue) {
    const QRect saved(200, 150, 700, 500);
    const struct {
        const char* name;
        const char* maximized;
        bool expected;
    } cases[] = {{"true", "true", true},
                 {"false", "false", false},
                 {"one", "1", false},
                 {"a string", "\"true\"", false}};
    for (const auto& c : cases) {
        const std::string record =
            std::string(R"({"x": 200, "y": 150, "w": 700, "h": 500, "maximized": )") + c.maximized +
            "}";
        QMainWindow window;
        ui::restore_window_geometry(&window, with_record(record.c_str()), "main");
        window.show();
        // Not at once: the maximising waits for the event loop.
        EXPECT_FALSE(window.isMaximized()) << c.name;
        // Only a maximising window is waited for. The others get a fixed 50 ms, so a late maximise
        // would still be caught.
        if (c.expected)
            settle([&] { return window.isMaximized(); });
        else
            spin(50);
        EXPECT_EQ(window.isMaximized(), c.expected) << c.name;
        // The remembered rectangle stays the normal geometry even while maximised, so
        // un-maximising returns to it.
        EXPECT_EQ(window.normalGeometry(), saved) << c.name;
        if (c.expected) {
            EXPECT_NE(window.geometry(), saved) << c.name;  // it does fill the screen
            window.showNormal();
            settle([&] { return window.geometry() == saved; });
            EXPECT_EQ(window.geometry(), saved) << c.name << ": un-maximised";
        }
    }
}

TEST(RestoreWindowGeometry, AHiddenWindowStaysHiddenAndOpensMaximised) {
    QMainWindow window;
    ui::restore_window_geometry(
        &window, with_record(R"({"x": 200, "y": 150, "w": 700, "h": 500, "maximized": true})"),
        "main");
    // The event loop runs briefly to show that the pending maximise does not show the window by
    // itself.
    spin(20);
    EXPECT_FALSE(window.isVisible());
    window.show();
    EXPECT_TRUE(settle([&] { return window.isMaximized(); }));
    EXPECT_EQ(window.normalGeometry(), QRect(200, 150, 700, 500));
}

TEST(SaveWindowGeometry, WritesTheNormalGeometryInMemberOrder) {
    QMainWindow window;
    window.setGeometry(300, 200, 640, 480);
    ConfigTree config = ConfigTree::object();
    config["language"] = "en";
    // A sibling record is set up to prove it is left alone, and main holds a non-object that the
    // save must replace.
    config["windows"]["settings"] = {{"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}, {"maximized", false}};
    config["windows"]["main"] = "broken";

    ui::save_window_geometry(&window, config, "main");
    // The members are written in a fixed order: x, y, w, h, then maximized.
    EXPECT_EQ(config["windows"]["main"].dump(),
              R"({"x":300,"y":200,"w":640,"h":480,"maximized":false})");
    EXPECT_EQ(config["windows"]["settings"]["x"], 1) << "other records stay";

    window.show();
    window.showMaximized();
    ASSERT_TRUE(settle([&] { return window.isMaximized(); }));
    ui::save_window_geometry(&window, config, "main");
    EXPECT_EQ(config["windows"]["main"].dump(),
              R"({"x":300,"y":200,"w":640,"h":480,"maximized":true})");

    // A minimised window is stored with "maximized": false and its normal geometry.
    window.showNormal();
    window.showMinimized();
    QCoreApplication::processEvents();
    ui::save_window_geometry(&window, config, "main");
    EXPECT_EQ(config["windows"]["main"].dump(),
              R"({"x":300,"y":200,"w":640,"h":480,"maximized":false})");
}

// A missing, list or null "windows" is replaced by a fresh object holding only the saved record.
TEST(SaveWindowGeometry, CreatesOrReplacesTheWindowsObject) {
    QMainWindow window;
    window.setGeometry(10, 20, 400, 300);
    const struct {
        const char* name;
        const char* config;
    } cases[] = {{"missing", R"({"language": "ja"})"},
                 {"a list", R"({"windows": [1, 2]})"},
                 {"null", R"({"windows": null})"}};
    for (const auto& c : cases) {
        ConfigTree config = ConfigTree::parse(c.config);
        ui::save_window_geometry(&window, config, "control");
        ASSERT_TRUE(config["windows"].is_object()) << c.name;
        EXPECT_EQ(config["windows"].dump(),
                  R"({"control":{"x":10,"y":20,"w":400,"h":300,"maximized":false}})")
            << c.name;
    }
}

TEST(SaveAndRestore, BringTheWindowBackWhereItWas) {
    ConfigTree config = ConfigTree::object();
    {
        QMainWindow window;
        ui::restore_window_geometry(&window, config, "main");
        window.show();
        // 1700, 100 at 900 by 700 lies wholly on the second screen: it ends at x 2600 of 2880 and
        // y 800 of 1024. The rectangle therefore comes back unchanged.
        window.setGeometry(1700, 100, 900, 700);
        QCoreApplication::processEvents();
        ui::save_window_geometry(&window, config, "main");
    }
    QMainWindow again;
    ui::restore_window_geometry(&again, config, "main");
    EXPECT_EQ(again.geometry(), QRect(1700, 100, 900, 700));
}

// A secondary window as the windows of the program declare one.
class LogViewWindow : public ui::ManagedWindow {
public:
    // The window uses the key "log_view", a 900 by 600 default size and a 400 by 300 minimum. It
    // shares the main window's store and language.
    explicit LogViewWindow(ui::MainWindow* main, QWidget* parent = nullptr)
        : ManagedWindow(main->store, main->lang, main->windowIcon(), "log_view", QSize(900, 600),
                        QSize(400, 300), parent) {}
};

class ManagedWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(_dir.isValid());
        base = fs::path(_dir.path().toStdString());
        main = std::make_unique<ui::MainWindow>(base);
        // A distinct red icon makes the cacheKey comparison show that the main window's icon is
        // passed on.
        QPixmap pixmap(16, 16);
        pixmap.fill(Qt::red);
        main->setWindowIcon(QIcon(pixmap));
    }

    ConfigTree saved_file() const {
        // Reads the configuration file as written to disk, separate from the in-memory tree.
        std::ifstream in(main->store.paths.config_file, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        return ConfigTree::parse(text);
    }

    QTemporaryDir _dir;
    fs::path base;
    std::unique_ptr<ui::MainWindow> main;
};

TEST_F(ManagedWindowTest, IsATopLevelWindowWithTheProgramsIconAndLook) {
    QWidget parent;
    LogViewWindow window(main.get(), &parent);
    EXPECT_TRUE(window.isWindow());
    // Placed as a top-level window despite having a parent, and centred on the primary at its
    // default size: (1600-900)/2 is 350 and (900-600)/2 is 150.
    EXPECT_EQ(window.windowIcon().cacheKey(), main->windowIcon().cacheKey());
    EXPECT_EQ(window.styleSheet(), ui::common_stylesheet());
    EXPECT_EQ(window.geometry(), QRect((1600 - 900) / 2, (900 - 600) / 2, 900, 600));
    EXPECT_EQ(window.minimumSize(), QSize(400, 300));
    EXPECT_EQ(window.lang, main->lang);
}

TEST_F(ManagedWindowTest, TheBaseHasItsOwnKeyAndSizes) {
    main->config["windows"]["window"] = {{"x", 1700}, {"y", 40}, {"w", 500}, {"h", 400}};
    // The base class uses the key "window", a 760 by 620 default and a 360 by 280 minimum. It
    // reads its place from the main window's configuration when it is constructed.
    ui::ManagedWindow window(main->store, main->lang, main->windowIcon());
    EXPECT_EQ(window.geometry_key, "window");
    EXPECT_EQ(window.geometry(), QRect(1700, 40, 500, 400));
    EXPECT_EQ(window.minimumSize(), QSize(360, 280));
    main->config["windows"].erase("window");
    ui::ManagedWindow fresh(main->store, main->lang, main->windowIcon());
    // Once the record is erased, the default size is centred: (1600-760)/2 is 420 and (900-620)/2
    // is 140.
    EXPECT_EQ(fresh.geometry(), QRect((1600 - 760) / 2, (900 - 620) / 2, 760, 620));
}

TEST_F(ManagedWindowTest, ClosingStoresThePlaceAndSavesTheFile) {
    {
        LogViewWindow window(main.get());
        window.show();
        window.setGeometry(1800, 120, 700, 500);
        QCoreApplication::processEvents();
        EXPECT_TRUE(window.close());
        EXPECT_FALSE(window.isVisible());
    }
    const char* const expected = R"({"x":1800,"y":120,"w":700,"h":500,"maximized":false})";
    // Closing updates both the shared in-memory configuration and the file on disk with the same
    // record.
    EXPECT_EQ(main->config["windows"]["log_view"].dump(), expected);
    EXPECT_EQ(saved_file()["windows"]["log_view"].dump(), expected);

    // A new window with the same key reads the stored record from the shared configuration.
    LogViewWindow again(main.get());
    EXPECT_EQ(again.geometry(), QRect(1800, 120, 700, 500));
}

TEST_F(ManagedWindowTest, ClosingAMaximisedWindowStoresItsNormalGeometry) {
    main->config["windows"]["log_view"] = {{"x", 150}, {"y", 100}, {"w", 800}, {"h", 560}};
    LogViewWindow window(main.get());
    window.show();
    window.showMaximized();
    // Waits for the maximise to take effect before closing, so the saved record reflects the
    // maximised state.
    ASSERT_TRUE(settle([&] { return window.geometry() != QRect(150, 100, 800, 560); }));
    ASSERT_TRUE(window.isMaximized());
    window.close();
    const char* const expected = R"({"x":150,"y":100,"w":800,"h":560,"maximized":true})";
    EXPECT_EQ(main->config["windows"]["log_view"].dump(), expected);
    EXPECT_EQ(saved_file()["windows"]["log_view"].dump(), expected);

    LogViewWindow again(main.get());
    again.show();
    EXPECT_TRUE(settle([&] { return again.isMaximized(); }));
    EXPECT_EQ(again.normalGeometry(), QRect(150, 100, 800, 560));
}

TEST_F(ManagedWindowTest, AFailingSaveStillClosesTheWindow) {
    // A folder where the temporary file must go makes the save fail.
    fs::path temp = main->store.paths.config_file;
    // The save writes through a temporary file next to the configuration file with a .tmp
    // extension. A folder at that path makes the save fail.
    temp.replace_extension(".tmp");
    fs::create_directories(temp);
    LogViewWindow window(main.get());
    window.show();
    window.setGeometry(300, 200, 640, 480);
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.isVisible());
    // The in-memory record is still updated. The file is never created, yet the close still
    // succeeds.
    EXPECT_EQ(main->config["windows"]["log_view"]["x"], 300);
    EXPECT_FALSE(fs::exists(main->store.paths.config_file));
}

}  // namespace
