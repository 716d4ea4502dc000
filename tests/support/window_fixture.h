// A main window in a fresh installation folder of its own, on virtual sound devices: the
// folder is made per test with the configuration the test gives, and removed afterwards.
//
// The virtual ALSA devices (tests/modem/alsa/asound.conf.in) write what is played to files in
// the folder and read what is captured from files there; "default" does both. PortAudio reads
// the ALSA configuration when an AudioSystem starts, so it is set before the window is built.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <unistd.h>
#include <cstdlib>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QStatusBar>
#include <QTest>
#include <QThread>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "shell/config_store.h"
#include "tests/support/window_parts.h"
#include "tests/support/event_loop.h"
#include "tests/support/qt_printers.h"
#include "ui/main_window.h"

namespace testsupport {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces what a line edit holds with text as an operator does: select all, delete, type.
inline void retype(QLineEdit* edit, const QString& text) {
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

// The real-time cable of tools/audio-cable.sh, started once for a test program: "cable_out"
// plays into it and "cable_in" hears it back (in the same process), paced as a sound card is.
class AudioCable {
public:
    static AudioCable& instance() {
        static AudioCable cable;
        return cable;
    }
    bool running() const { return _running; }
    const fs::path& dir() const { return _dir; }
    // ALSA devices on the cable for one process that both plays and listens.
    std::string alsa_devices() const {
        const std::string server = "unix:" + _dir.string() + "/native";
        return "pcm.cable_out { type asym playback.pcm { type pulse server \"" + server +
               "\" device \"cable_a\" } }\n"
               "pcm.cable_in { type asym capture.pcm { type pulse server \"" +
               server + "\" device \"cable_a.monitor\" } }\n";
    }
    ~AudioCable() {
        if (!_running) return;
        (void)std::system(("bash '" + _script + "' stop '" + _dir.string() + "'").c_str());
        std::error_code ignored;
        fs::remove_all(_dir, ignored);
    }

private:
    AudioCable()
        : _dir(fs::temp_directory_path() / ("morivane-cable-" + std::to_string(getpid()))),
          _script(std::string(MORIVANE_SOURCE_DIR) + "/tools/audio-cable.sh") {
        _running =
            std::system(
                ("bash '" + _script + "' start '" + _dir.string() + "' 2>/dev/null").c_str()) == 0;
        // The PulseAudio client library keeps its cookie under these, not in the real home.
        setenv("HOME", (_dir / "client-a").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (_dir / "client-a").c_str(), 1);
    }
    fs::path _dir;
    std::string _script;
    bool _running = false;
};

class WindowFixture : public testing::Test {
protected:
    // A monotonic clock that moves only when the test says so.
    double clock_s = 1000.0;

    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        base = fs::temp_directory_path() / ("morivane-ui-" + std::to_string(getpid()) + "-" +
                                            info->test_suite_name() + "-" + info->name());
        fs::remove_all(base);
        fs::create_directories(base / "config");
        std::string alsa = read_file(fs::path(MORIVANE_SOURCE_DIR) / "tests" / "modem" / "alsa" /
                                     "asound.conf.in");
        for (std::size_t at; (at = alsa.find("@DIR@")) != std::string::npos;)
            alsa.replace(at, 5, base.string());
        std::ofstream(base / "asound.conf") << alsa << AudioCable::instance().alsa_devices();
        // The virtual inputs read these; empty, they give silence instead of a complaint.
        std::ofstream(base / "in.raw").flush();
        std::ofstream(base / "default_in.raw").flush();
        setenv("ALSA_CONFIG_PATH", (base / "asound.conf").c_str(), 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
        setenv("MORIVANE_TEST_NO_DIALOGS", "1", 1);
    }

    void TearDown() override {
        window.reset();
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }

    // Audio IN on the cable: listening at real-time pace, as on a radio.
    static constexpr const char* CABLE_IN = "ALSA|cable_in|1";
    static constexpr const char* CABLE_OUT = "ALSA|cable_out|1";
    static bool cable_ready() { return AudioCable::instance().running(); }

    // Writes config.json (merged over the defaults by the window) and builds the window.
    void open(const shell::ConfigTree& config = shell::ConfigTree::object()) {
        std::ofstream(base / "config" / "config.json") << config.dump(2);
        window = std::make_unique<ui::MainWindow>(base);
        window->monotonic = [this] { return clock_s; };
    }

    QString status() const { return window->statusBar()->currentMessage(); }

    shell::ConfigTree saved_config() const {
        return shell::ConfigTree::parse(read_file(base / "config" / "config.json"));
    }

    fs::path base;
    std::unique_ptr<ui::MainWindow> window;
};

}  // namespace testsupport
