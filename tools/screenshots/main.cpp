// Renders the program's windows in Japanese and English into PNG files, for the documentation
// and for looking at them. Run it through tools/screenshots.sh, which starts an X server and the
// audio cable that the receiving and transmitting scenes play through.
//
//   morivane-screenshots OUT_DIR
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QThread>
#include <cstdio>
#include <exception>
#include <fstream>

#include "shell/config_store.h"
#include "tools/screenshots/scenes.h"
#include "ui/main_window.h"

namespace {

namespace fs = std::filesystem;

// Runs the event loop in slices of up to 10 ms, with a 5 ms sleep between them, until ms have
// passed. This lets windows lay out and paint, and timers and signals fire, while a scene waits.
// The last slice can run past ms.
void wait_ms(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // A fixed style makes the pictures the same whatever the desktop's own style is.
    QApplication::setStyle(QStringLiteral("Fusion"));
    if (argc != 2) {
        std::fprintf(stderr, "usage: morivane-screenshots OUT_DIR\n");
        return 2;
    }
    const fs::path out_dir = fs::absolute(argv[1]);
    fs::create_directories(out_dir);
    try {
        // Each language runs the whole sequence with its own Studio, configuration, installation
        // folder and main window.
        for (const std::string lang : {"ja", "en"}) {
            screenshots::Studio studio;
            studio.out_dir = out_dir;
            studio.lang = lang;
            studio.base = fs::temp_directory_path() / ("morivane-screenshots-" + lang);
            // Removing the folder first keeps anything left by an earlier run out of this one.
            fs::remove_all(studio.base);
            fs::create_directories(studio.base / "config");
            const shell::ConfigTree config = {
                {"language", lang},
                {"callsign", "JA1ZZZ"},
                {"warning_ack", true},
                {"rig", {{"audio_in", "ALSA|cable_in|1"}, {"audio_out", "ALSA|cable_out|1"}}},
                {"tx", {{"allow_disconnected", true}}},
                {"backup", {{"on_exit", false}}},
            };
            // The configuration is written before the window is created on studio.base.
            std::ofstream(studio.base / "config" / "config.json") << config.dump(2);
            studio.wait = wait_ms;
            // studio is captured by reference; a picture that cannot be saved throws, which ends
            // the run with exit code 1.
            studio.shoot = [&studio](QWidget* window, const std::string& name) {
                wait_ms(400);  // laid out and painted
                const fs::path file = studio.out_dir / (name + "_" + studio.lang + ".png");
                if (!window->grab().save(QString::fromStdString(file.string())))
                    throw std::runtime_error("cannot write " + file.string());
                std::printf("%s\n", file.string().c_str());
            };
            auto window = std::make_unique<ui::MainWindow>(studio.base);
            window->show();
            wait_ms(500);
            // The scenes run one after another on the same window.
            screenshots::main_window_scenes(studio, *window);
            screenshots::auxiliary_window_scenes(studio, *window);
            screenshots::contact_window_scenes(studio, *window);
            screenshots::on_air_scenes(studio, *window);
            screenshots::station_scenes(studio, *window);
            window->close();
            wait_ms(300);
            // The window is destroyed before its folder is removed.
            window.reset();
            fs::remove_all(studio.base);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "morivane-screenshots: %s\n", error.what());
        return 1;
    }
    return 0;
}
