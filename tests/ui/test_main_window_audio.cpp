// The operating window end to end on real audio streams and a simulated radio: recorded bursts
// played into the real-time cable come out in the decode list; free text and CQ leave through
// the transmit worker to a virtual playback device and decode to what was sent; with a radio on
// a pseudo-terminal, PTT wraps the burst with its pre-roll and tail, and every way out of a
// keyed state ends unkeyed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

#include "modem/audio_io.h"
#include "modem/frame.h"
#include "modem/tone_profiles.h"
#include "modem/wav.h"
#include "qso/qso.h"
#include "tests/support/qt_app.h"
#include "tests/support/timed_radio.h"
#include "tests/support/window_fixture.h"
#include "tools/rigsim/icom_sim.h"
#include "tools/rigsim/pty_simulator.h"
#include "tools/rigsim/yaesu_sim.h"
#include "ui/radio_words.h"

namespace {

using testsupport::pump;
using testsupport::read_file;
using testsupport::wait_until;
using Json = shell::ConfigTree;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const fs::path VECTORS = fs::path(MORIVANE_SOURCE_DIR) / ".." / "shared" / "tbsk" / "vectors";

std::vector<float> read_floats(const fs::path& path) {
    const std::string bytes = read_file(path);
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

// Runs a command and gives its standard output.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// The messages morivane-tbsk decodes from samples, as (kind, text) pairs.
std::vector<std::pair<int, std::string>> decode_with_tool(const fs::path& dir,
                                                          const std::vector<float>& samples) {
    const fs::path wav = dir / "played.wav";
    modem::write_wav_mono16(wav, samples, 48000);
    const std::string tsv = run("'" + std::string(MORIVANE_BIN_DIR) +
                                "/morivane-tbsk' decode --tsv '" + wav.string() + "' 2>/dev/null");
    // One message per line; its last four fields are kind, sequence, source and text.
    std::vector<std::pair<int, std::string>> messages;
    std::size_t at = 0;
    while (at < tsv.size()) {
        const std::size_t end = std::min(tsv.find('\n', at), tsv.size());
        const std::string line = tsv.substr(at, end - at);
        at = end + 1;
        std::vector<std::string> fields;
        for (std::size_t from = 0;;) {
            const std::size_t tab = std::min(line.find('\t', from), line.size());
            fields.push_back(line.substr(from, tab - from));
            if (tab == line.size()) break;
            from = tab + 1;
        }
        if (fields.size() >= 4)
            messages.emplace_back(std::stoi(fields[fields.size() - 4]), fields.back());
    }
    return messages;
}

using testsupport::TimedRadio;

class MainWindowAudio : public testsupport::WindowFixture {
protected:
    // Connects the radio through the connect button, as the operator does.
    void connect_radio() {
        testsupport::part<QPushButton>(window, "connect_btn")->click();
        ASSERT_TRUE(wait_until([&] { return !window->radio_session->busy(); }, 15000));
        ASSERT_TRUE(window->radio_session->radio()) << status();
    }
    void wait_transmission() {
        ASSERT_TRUE(wait_until([&] { return !window->transmitting(); }, 30000));
    }
    fs::path played() const { return base / "out.raw"; }
};

TEST_F(MainWindowAudio, FreeTextAndCqDecodeToWhatWasSent) {
    open({{"callsign", "JA1ZZZ"},
          {"language", "en"},
          {"tx", {{"allow_disconnected", true}}},
          {"rig", {{"audio_out", "ALSA|morivane_out|1"}}}});
    // The "DE <own call>" prefix is on by default and goes on the air with the text.
    testsupport::part<QLineEdit>(window, "free")->setText(QStringLiteral("  TEST 日本語 "));
    testsupport::part<QPushButton>(window, "free_btn")->click();
    wait_transmission();
    EXPECT_TRUE(status().startsWith(QStringLiteral("TBSK transmission to Audio OUT completed.")))
        << status();
    EXPECT_EQ(decode_with_tool(base, read_floats(played())),
              (std::vector<std::pair<int, std::string>>{{1, "DE JA1ZZZ TEST 日本語"}}));

    testsupport::part<ui::QsoTextButton>(window, "cq_btn")->click();
    testsupport::part<QPushButton>(window, "sequence_send")->click();
    wait_transmission();
    EXPECT_EQ(decode_with_tool(base, read_floats(played())),
              (std::vector<std::pair<int, std::string>>{{2, "CQ CQ DE JA1ZZZ JA1ZZZ K"}}));
}

TEST_F(MainWindowAudio, RecordedBurstsAreListedInTheLineFormatAndNothingElse) {
    ASSERT_TRUE(cable_ready()) << "the audio cable did not start";
    open({{"rig", {{"audio_in", CABLE_IN}}}});
    ASSERT_TRUE(window->_rx_active);
    struct Vector {
        const char* file;
        const char* line_end;  // AF, S/N column skipped, call and text
    };
    const Vector vectors[] = {
        {"a_sin32x24_01_cq.wav", "JA1ABC       | CQ CQ DE JA1ABC JA1ABC K"},
        {"b_xpsk64x10_text.wav", "--           | [TBSK RAW] hello 64"},
        {"a_sin32x24_04_japanese.wav", "--           | こんにちは、JA1ABCです。東京から送信中。73"},
        {"b_xpsk100x10_mrv1.wav", "--           | RR 73 GL"},
    };
    const int af[] = {1500, 750, 1500, 480};
    std::vector<float> program;
    for (const Vector& v : vectors) {
        const std::vector<float> audio = modem::read_wav(VECTORS / v.file).mono();
        program.insert(program.end(), audio.begin(), audio.end());
        program.insert(program.end(), 48000, 0.0f);
    }
    std::jthread player(
        [&, audio = window->audio] { audio->play_samples(program, CABLE_OUT, {}); });
    const auto listed = [&] {
        return testsupport::part<ui::DecodeView>(window, "decode")
            ->toPlainText()
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    };
    EXPECT_TRUE(wait_until([&] { return listed().size() >= 4; }, 60000)) << listed().join('\n');
    player.join();
    pump(4000);  // nothing more arrives after the last burst
    const QStringList lines = listed();
    ASSERT_EQ(lines.size(), 4) << lines.join('\n');
    for (std::size_t i = 0; i < 4; ++i) {
        const QString line = lines[static_cast<qsizetype>(i)];
        EXPECT_TRUE(line.endsWith(QString::fromUtf8(vectors[i].line_end))) << line;
        EXPECT_EQ(line.mid(8, 13), QStringLiteral(" | %1 Hz | ").arg(af[i], 4)) << line;
        EXPECT_TRUE(line.mid(21, 4) == QStringLiteral("S/N ")) << line;
    }
}

TEST_F(MainWindowAudio, PttWrapsTheBurstWithPreRollAndTail) {
    ASSERT_TRUE(cable_ready()) << "the audio cable did not start";
    TimedRadio radio;
    open({{"callsign", "JA1ZZZ"}, {"language", "en"}, {"rig", radio.settings()}});
    window->config["rig"]["audio_out"] = CABLE_OUT;
    connect_radio();

    // Listen to what the radio would put on the air.
    std::mutex mutex;
    std::vector<float> heard;
    std::optional<Clock::time_point> first_block;
    std::stop_source stop_listening;
    std::jthread listener([&, audio = window->audio] {
        audio->capture_input(CABLE_IN, stop_listening.get_token(), [&](std::span<const float> b) {
            std::lock_guard lock(mutex);
            if (!first_block)
                first_block =
                    Clock::now() - std::chrono::microseconds(b.size() * 1'000'000 / 48000);
            heard.insert(heard.end(), b.begin(), b.end());
        });
    });
    pump(500);
    testsupport::part<QPushButton>(window, "sequence_send")->click();  // the CQ step is selected
    wait_transmission();
    pump(500);
    stop_listening.request_stop();
    listener.join();

    EXPECT_TRUE(status().startsWith(QStringLiteral("TBSK transmission to Audio OUT completed.")));
    const auto transitions = radio.transitions();
    ASSERT_EQ(transitions.size(), 2u);  // keyed once, unkeyed once
    ASSERT_TRUE(transitions[0].keyed);
    ASSERT_FALSE(transitions[1].keyed);
    std::lock_guard lock(mutex);
    const auto loud = [](float s) { return std::fabs(s) > 0.05f; };
    const auto begin = std::ranges::find_if(heard, loud);
    const auto end = std::ranges::find_if(heard.rbegin(), heard.rend(), loud);
    ASSERT_NE(begin, heard.end());
    const auto at = [&](std::ptrdiff_t sample) {
        return *first_block + std::chrono::microseconds(sample * 1'000'000 / 48000);
    };
    const double keyed_before =
        std::chrono::duration<double>(at(begin - heard.begin()) - transitions[0].at).count();
    const double keyed_after =
        std::chrono::duration<double>(transitions[1].at - at(heard.rend() - end)).count();
    // The burst is heard a device latency after it is written, so the margins are generous on
    // the far side; the order and the presence of both pauses are what matters.
    EXPECT_GT(keyed_before, 0.15) << "burst heard " << keyed_before << " s after key-on";
    EXPECT_LT(keyed_before, 0.6);
    EXPECT_GT(keyed_after, 0.1) << "key-off " << keyed_after << " s after the burst";
    EXPECT_LT(keyed_after, 0.8);
    const std::vector<float> burst(begin, end.base());
    EXPECT_EQ(decode_with_tool(base, burst),
              (std::vector<std::pair<int, std::string>>{{2, "CQ CQ DE JA1ZZZ JA1ZZZ K"}}));
}

TEST_F(MainWindowAudio, StopDuringThePreRollUnkeysWithoutPlaying) {
    TimedRadio radio;
    open({{"language", "en"}, {"rig", radio.settings()}});
    window->config["rig"]["audio_out"] = "ALSA|morivane_out|1";
    connect_radio();
    fs::remove(played());
    testsupport::part<QPushButton>(window, "sequence_send")->click();
    ASSERT_TRUE(wait_until([&] { return radio.transitions().size() == 1; }, 3000));
    testsupport::part<QPushButton>(window, "sequence_stop")->click();
    wait_transmission();
    EXPECT_EQ(status(), QStringLiteral("Transmission stopped."));
    EXPECT_TRUE(read_file(played()).empty());
    const auto transitions = radio.transitions();
    ASSERT_EQ(transitions.size(), 2u);
    EXPECT_FALSE(transitions.back().keyed);
    EXPECT_FALSE(radio.sim.transmitting());
}

TEST_F(MainWindowAudio, RefusedKeyingAndMissingOutputPlayNothing) {
    struct Case {
        const char* name;
        std::set<std::uint8_t> ng;
        const char* audio_out;
        const char* lang;
        const char* status;
    };
    const Case cases[] = {
        {"the radio refuses PTT",
         {0x1C},
         "ALSA|morivane_out|1",
         "en",
         "Audio output error: PTT ON failed"},
        {"the radio refuses PTT, in Japanese",
         {0x1C},
         "ALSA|morivane_out|1",
         "ja",
         "Audio送出エラー: PTT ON に失敗しました"},
        {"Audio OUT is gone",
         {},
         "ALSA|morivane_gone|1",
         "en",
         "Audio output error: Audio device is no longer available: morivane_gone"},
    };
    for (const Case& c : cases) {
        rigsim::IcomOptions options;
        options.ng_commands = c.ng;
        TimedRadio radio(options);
        open({{"language", c.lang}, {"rig", radio.settings()}});
        window->config["rig"]["audio_out"] = c.audio_out;
        connect_radio();
        fs::remove(played());
        testsupport::part<QPushButton>(window, "sequence_send")->click();
        wait_transmission();
        EXPECT_EQ(status(), QString::fromUtf8(c.status)) << c.name;
        EXPECT_TRUE(read_file(played()).empty()) << c.name;
        EXPECT_FALSE(radio.sim.transmitting()) << c.name;
        window.reset();
    }
}

TEST_F(MainWindowAudio, StopDuringPlaybackCutsTheBurstAndUnkeys) {
    ASSERT_TRUE(cable_ready()) << "the audio cable did not start";
    TimedRadio radio;
    open({{"language", "en"}, {"rig", radio.settings()}});
    window->config["rig"]["audio_out"] = CABLE_OUT;
    connect_radio();
    testsupport::part<QPushButton>(window, "sequence_send")->click();
    ASSERT_TRUE(wait_until([&] { return radio.transitions().size() == 1; }, 5000));
    pump(1500);  // well into the burst
    testsupport::part<QPushButton>(window, "sequence_stop")->click();
    const auto stopped = Clock::now();
    wait_transmission();
    // The worker notices within one chunk; unkeying follows at once, with no tail.
    const auto transitions = radio.transitions();
    ASSERT_EQ(transitions.size(), 2u);
    EXPECT_LT(std::chrono::duration<double>(transitions[1].at - stopped).count(), 0.5);
    EXPECT_EQ(status(), QStringLiteral("Transmission stopped."));
    EXPECT_FALSE(radio.sim.transmitting());
}

TEST_F(MainWindowAudio, ARadioThatRefusesTheKeyOffIsReported) {
    rigsim::YaesuOptions options;
    options.rejected = {"TX0"};
    TimedRadio radio(std::make_unique<rigsim::YaesuRadio>(options), TimedRadio::YAESU);
    open({{"language", "en"}, {"rig", radio.settings()}});
    window->config["rig"]["audio_out"] = "ALSA|morivane_out|1";
    connect_radio();
    testsupport::part<QPushButton>(window, "sequence_send")->click();
    wait_transmission();
    EXPECT_EQ(status(), QStringLiteral("Audio output error: PTT OFF failed"));
    EXPECT_FALSE(read_file(played()).empty());  // the burst itself went out
}

TEST_F(MainWindowAudio, AMissingAudioInIsReportedAndRetriedWhenSettingsApply) {
    open({{"language", "en"}, {"rig", {{"audio_in", "ALSA|morivane_gone|1"}}}});
    ASSERT_TRUE(wait_until([&] { return !window->_rx_active; }, 10000));
    EXPECT_EQ(status(), QStringLiteral("Audio IN capture failed: Audio device is no longer "
                                       "available: morivane_gone"));
    const int failed_run = window->_rx_generation;
    window->apply_settings();  // the same device: tried again
    EXPECT_EQ(window->_rx_generation, failed_run + 1);
    window->config["rig"]["audio_in"] = "";
    window->apply_settings();
    EXPECT_EQ(testsupport::part<QLabel>(window, "rx_diag_label")->text(),
              QStringLiteral("TBSK RX: Audio IN not set"));
    const int unset_run = window->_rx_generation;
    window->apply_settings();  // still unset: nothing restarts
    EXPECT_EQ(window->_rx_generation, unset_run);
}

TEST_F(MainWindowAudio, AudioInVanishingMidCaptureIsReported) {
    const fs::path dir = base / "cable";
    const std::string script = std::string(MORIVANE_SOURCE_DIR) + "/tools/audio-cable.sh";
    ASSERT_EQ(std::system(("bash '" + script + "' start '" + dir.string() + "'").c_str()), 0);
    {
        std::ofstream alsa(base / "asound.conf", std::ios::app);
        alsa << "pcm.doomed_in { type asym capture.pcm { type pulse server \"unix:" << dir.string()
             << "/native\" device \"cable_b.monitor\" } }\n";
    }
    open({{"language", "en"}, {"rig", {{"audio_in", "ALSA|doomed_in|1"}}}});
    ASSERT_TRUE(window->_rx_active);
    pump(1000);
    ASSERT_EQ(std::system(("bash '" + script + "' stop '" + dir.string() + "'").c_str()), 0);
    ASSERT_TRUE(wait_until([&] { return !window->_rx_active; }, 10000));
    EXPECT_TRUE(status().startsWith(QStringLiteral("Audio IN capture failed: "))) << status();
    EXPECT_EQ(testsupport::part<QLabel>(window, "rx_diag_label")->text(),
              QStringLiteral("TBSK RX: receive error"));
    EXPECT_EQ(testsupport::part<ui::SpectrumWidget>(window, "spectrum")->notice,
              QStringLiteral("Audio IN capture failed"));
}

TEST_F(MainWindowAudio, AudioOutVanishingMidBurstStillUnkeys) {
    // A cable of this test's own, stopped while the burst plays.
    const fs::path dir = base / "cable";
    const std::string script = std::string(MORIVANE_SOURCE_DIR) + "/tools/audio-cable.sh";
    ASSERT_EQ(std::system(("bash '" + script + "' start '" + dir.string() + "'").c_str()), 0);
    {
        std::ofstream alsa(base / "asound.conf", std::ios::app);
        alsa << "pcm.doomed_out { type asym playback.pcm { type pulse server \"unix:"
             << dir.string() << "/native\" device \"cable_b\" } }\n";
    }
    TimedRadio radio;
    open({{"language", "en"}, {"rig", radio.settings()}});
    window->config["rig"]["audio_out"] = "ALSA|doomed_out|1";
    connect_radio();
    testsupport::part<QLineEdit>(window, "free")
        ->setText(QString(200, QLatin1Char('X')));  // about 27 s on the air
    testsupport::part<QPushButton>(window, "free_btn")->click();
    ASSERT_TRUE(wait_until([&] { return radio.transitions().size() == 1; }, 5000));
    pump(1500);
    ASSERT_EQ(std::system(("bash '" + script + "' stop '" + dir.string() + "'").c_str()), 0);
    wait_transmission();
    EXPECT_TRUE(status().startsWith(QStringLiteral("Audio output error: "))) << status();
    EXPECT_FALSE(radio.sim.transmitting());
    EXPECT_EQ(radio.transitions().size(), 2u);
}

TEST_F(MainWindowAudio, ClosingDuringATransmissionWaitsForTheWorkerAndUnkeys) {
    TimedRadio radio;
    open({{"language", "en"}, {"rig", radio.settings()}, {"backup", {{"on_exit", false}}}});
    window->config["rig"]["audio_out"] = CABLE_OUT;
    connect_radio();
    window->show();
    testsupport::part<QPushButton>(window, "sequence_send")->click();
    ASSERT_TRUE(wait_until([&] { return radio.transitions().size() == 1; }, 5000));
    pump(300);
    EXPECT_FALSE(window->close());  // refused while the worker runs, retried by itself
    EXPECT_TRUE(window->isVisible());
    ASSERT_TRUE(wait_until([&] { return !window->isVisible(); }, 5000));
    EXPECT_FALSE(window->transmitting());
    EXPECT_FALSE(window->radio_session->radio());  // disconnected on the way out
    EXPECT_FALSE(radio.sim.transmitting());
    EXPECT_TRUE(saved_config().contains("windows"));
}

TEST_F(MainWindowAudio, RecordsExactlyTenSecondsOfAudioIn) {
    ASSERT_TRUE(cable_ready()) << "the audio cable did not start";
    open({{"rig", {{"audio_in", CABLE_IN}}}, {"language", "en"}});
    const fs::path wav = base / "recording.wav";
    window->_request_rx_capture(wav.string());
    ASSERT_TRUE(
        wait_until([&] { return status().startsWith(QStringLiteral("RX input saved: ")); }, 20000))
        << status();
    EXPECT_EQ(status(), QStringLiteral("RX input saved: ") + QString::fromStdString(wav.string()));
    const modem::WavAudio audio = modem::read_wav(wav);
    EXPECT_EQ(audio.sample_rate, 48000);
    EXPECT_EQ(audio.channels, 1);
    EXPECT_EQ(audio.mono().size(), 480000u);
}

// A recording that cannot be written says why, and one into a folder with a Japanese name is
// written there and named as it is.
TEST_F(MainWindowAudio, ASavedRecordingNamesItsFileAndAFailedOneItsReason) {
    ASSERT_TRUE(cable_ready()) << "the audio cable did not start";
    open({{"rig", {{"audio_in", CABLE_IN}}}, {"language", "en"}});
    const fs::path nowhere = base / "no such folder" / "recording.wav";
    window->_request_rx_capture(nowhere);
    ASSERT_TRUE(wait_until(
        [&] { return status().startsWith(QStringLiteral("Could not save RX input.")); }, 20000))
        << status();
    EXPECT_GT(status().size(), QStringLiteral("Could not save RX input.").size() + 5)
        << status().toStdString();  // the reason follows
    EXPECT_TRUE(status().contains(QStringLiteral("no such folder"))) << status().toStdString();

    const fs::path japanese = base / "受信録音" / "録音.wav";
    fs::create_directories(japanese.parent_path());
    window->_request_rx_capture(japanese);
    ASSERT_TRUE(
        wait_until([&] { return status().startsWith(QStringLiteral("RX input saved: ")); }, 20000))
        << status();
    EXPECT_EQ(status(),
              QStringLiteral("RX input saved: ") + QString::fromStdU16String(japanese.u16string()));
    EXPECT_EQ(modem::read_wav(japanese).mono().size(), 480000u);
}

TEST_F(MainWindowAudio, RecordingWithoutAudioInIsRefused) {
    open({{"language", "en"}});
    testsupport::part<QAction>(window, "a_capture_rx")->trigger();
    EXPECT_EQ(status(), QStringLiteral("Select Audio IN first."));
}

// ---- On-air safety -----------------------------------------------------------------------

// A FIFO behind an ALSA "file" device: its reader takes `budget` bytes and then stops reading
// (keeping the FIFO open), as a sound server that hangs; release() lets it drain again.
// The reader holds the FIFO open for reading and writing, so it never waits in open() for a
// writer nor sees an end of file when one goes (PortAudio opens the device again and again):
// it only ever waits in poll() for a short while, and ends as soon as it is asked to.
class StallingReader {
public:
    StallingReader(fs::path fifo, std::size_t budget) : _fifo(std::move(fifo)), _budget(budget) {
        EXPECT_EQ(::mkfifo(_fifo.c_str(), 0600), 0);
        _fd = ::open(_fifo.c_str(), O_RDWR | O_NONBLOCK);
        EXPECT_GE(_fd, 0) << _fifo;
        _thread = std::jthread([this](std::stop_token stop) { _run(stop); });
    }
    ~StallingReader() {
        _thread.request_stop();
        _thread.join();
        // A writer still held in a full FIFO gets EPIPE once the last reader is gone.
        if (_fd >= 0) ::close(_fd);
        fs::remove(_fifo);
    }
    void release() { _released = true; }
    std::size_t taken() const { return _taken; }

private:
    void _run(std::stop_token stop) {
        char buffer[4096];
        while (!stop.stop_requested()) {
            if (!_released && _taken >= _budget) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            pollfd ready{_fd, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0) continue;
            const ssize_t got = ::read(_fd, buffer, sizeof buffer);
            if (got > 0) _taken += static_cast<std::size_t>(got);
        }
    }
    fs::path _fifo;
    std::size_t _budget;
    int _fd = -1;
    std::atomic<std::size_t> _taken{0};
    std::atomic<bool> _released{false};
    std::jthread _thread;
};

// The status bar's messages, in order, as the operator saw them.
class StatusLog {
public:
    explicit StatusLog(ui::MainWindow& window) {
        QObject::connect(window.statusBar(), &QStatusBar::messageChanged, &_context,
                         [this](const QString& text) {
                             if (!text.isEmpty()) messages << text;
                         });
    }
    int count(const QString& text) const { return static_cast<int>(messages.count(text)); }
    QStringList messages;

private:
    QObject _context;
};

TEST_F(MainWindowAudio, StalledAudioOutIsCutByTheWatchdogAndStopStillWorks) {
    // 300 kB is about 1.6 s of the burst; the rest never leaves.
    struct Case {
        const char* name;
        bool press_stop;      // the operator presses Stop one second into the stall
        bool refuse_key_off;  // the radio answers NG to every PTT command once keyed
    };
    // A reader that goes away makes the device's writes fail instead of killing the process,
    // as the program itself arranges at start.
    ::signal(SIGPIPE, SIG_IGN);
    {
        std::ofstream alsa(base / "asound.conf", std::ios::app);
        alsa << "pcm.stalled_out { type file slave.pcm \"null\" file \"" << base.string()
             << "/out.fifo\" format \"raw\" }\n";
    }
    const auto refuse_ptt = [](TimedRadio& radio, bool refuse) {
        radio.sim.with_radio([refuse](rigsim::SimRadio& r) {
            auto& ng = static_cast<rigsim::IcomRadio&>(r).options.ng_commands;
            if (refuse)
                ng.insert(0x1C);
            else
                ng.clear();
        });
    };
    for (const Case c : {Case{"left alone", false, false}, Case{"Stop pressed", true, false},
                         Case{"key-off refused", false, true}}) {
        StallingReader reader(base / "out.fifo", 300'000);
        TimedRadio radio;
        open({{"language", "en"}, {"rig", radio.settings()}, {"backup", {{"on_exit", false}}}});
        window->config["rig"]["audio_out"] = "ALSA|stalled_out|1";
        connect_radio();
        window->show();
        testing::internal::CaptureStderr();
        testsupport::part<QPushButton>(window, "sequence_send")->click();
        ASSERT_TRUE(wait_until([&] { return radio.transitions().size() == 1; }, 5000)) << c.name;
        const auto keyed_at = radio.transitions()[0].at;
        if (c.refuse_key_off) {
            refuse_ptt(radio, true);
            // Cut, but the radio would not confirm: the operator is told to switch it over.
            const QString unconfirmed = QStringLiteral(
                "Transmission cut by the transmit watchdog; PTT OFF could not be confirmed: "
                "switch the radio to receive.");
            ASSERT_TRUE(wait_until([&] { return status() == unconfirmed; }, 25000)) << status();
            pump(300);
            const std::string warnings = testing::internal::GetCapturedStderr();
            EXPECT_NE(warnings.find("warning: Transmission cut: The transmission was cut after"),
                      std::string::npos)
                << warnings;
            EXPECT_EQ(warnings.find("PTT was switched off"), std::string::npos) << warnings;
            EXPECT_TRUE(radio.sim.transmitting()) << c.name;
            // The radio takes commands again: the key-off kept ready goes out on the way out.
            refuse_ptt(radio, false);
        }
        std::optional<Clock::time_point> stopped;
        if (c.press_stop) {
            pump(1200);
            testsupport::part<QPushButton>(window, "sequence_stop")->click();
            stopped = Clock::now();
        }
        if (!c.refuse_key_off) {
            ASSERT_TRUE(wait_until([&] { return radio.transitions().size() == 2; }, 25000))
                << c.name;
            const auto released_at = radio.transitions()[1].at;
            pump(300);
            const std::string warnings = testing::internal::GetCapturedStderr();
            if (stopped) {
                // Stop is carried out within a chunk or, when the device holds the worker, by
                // the watchdog after its grace.
                EXPECT_LT(std::chrono::duration<double>(released_at - *stopped).count(), 1.8)
                    << c.name;
            } else {
                // The CQ burst lasts about 5.5 s: keyed no longer than it, its pauses and the
                // margin, and not cut before the burst could have ended.
                const double keyed_s =
                    std::chrono::duration<double>(released_at - keyed_at).count();
                EXPECT_GT(keyed_s, 5.5) << c.name;
                EXPECT_LT(keyed_s, 11.0) << c.name;
                EXPECT_NE(
                    warnings.find("warning: Transmission cut: The transmitter was released after"),
                    std::string::npos)
                    << warnings;
                EXPECT_EQ(status(), QStringLiteral("Transmission cut by the transmit watchdog; PTT "
                                                   "released."))
                    << status();
            }
            EXPECT_FALSE(radio.sim.transmitting()) << c.name;
        }
        EXPECT_GE(reader.taken(), 300'000u) << c.name << ": the device never stalled";
        // The window closes within a few seconds even though the device still holds the worker.
        window->close();
        ASSERT_TRUE(wait_until([&] { return !window->isVisible(); }, 6000)) << c.name;
        reader.release();  // the driver comes back: the worker ends, and the window can go
        ASSERT_TRUE(wait_until([&] { return window->running_workers().empty(); }, 10000));
        window.reset();
        EXPECT_TRUE(wait_until([&] { return !radio.sim.transmitting(); }, 3000)) << c.name;
    }
}

TEST_F(MainWindowAudio, RefusedKeyOffIsRetriedWarnedAndSentAgainOnTheWayOut) {
    ASSERT_TRUE(cable_ready()) << "the audio cable did not start";
    const std::vector<std::uint8_t> key_off = {0xFE, 0xFE, 0x94, 0xE0, 0x1C, 0x00, 0x00, 0xFD};
    const auto key_offs = [&](TimedRadio& radio) {
        std::size_t n = 0;
        for (const auto& r : radio.sim.received()) n += r.bytes == key_off;
        return n;
    };
    for (const bool by_close : {false, true}) {
        const char* what = by_close ? "close" : "disconnect";
        TimedRadio radio;
        open({{"language", "en"}, {"rig", radio.settings()}, {"backup", {{"on_exit", false}}}});
        window->config["rig"]["audio_out"] = CABLE_OUT;
        connect_radio();
        window->show();
        testsupport::part<QPushButton>(window, "sequence_send")->click();
        ASSERT_TRUE(wait_until([&] { return radio.transitions().size() == 1; }, 5000)) << what;
        // From now on the radio answers every PTT command with NG, as `rigsim --ng 1C` does.
        radio.sim.with_radio([](rigsim::SimRadio& r) {
            static_cast<rigsim::IcomRadio&>(r).options.ng_commands.insert(0x1C);
        });
        radio.sim.clear_received();
        testing::internal::CaptureStderr();
        wait_transmission();
        pump(100);
        const std::string warnings = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status(), QStringLiteral("Audio output error: PTT OFF failed")) << what;
        EXPECT_GE(key_offs(radio), 3u) << what << ": the key-off was not tried again";
        EXPECT_NE(warnings.find("warning: PTT may still be on: The radio did not confirm PTT OFF"),
                  std::string::npos)
            << warnings;
        EXPECT_TRUE(radio.sim.transmitting()) << what;

        // The radio takes commands again; the way out still tells it to stop transmitting.
        radio.sim.with_radio([](rigsim::SimRadio& r) {
            static_cast<rigsim::IcomRadio&>(r).options.ng_commands.clear();
        });
        radio.sim.clear_received();
        if (by_close) {
            window->close();
            ASSERT_TRUE(wait_until([&] { return !window->isVisible(); }, 5000));
        } else {
            testsupport::part<QPushButton>(window, "connect_btn")->click();
            ASSERT_TRUE(wait_until([&] { return !window->radio_session->busy(); }, 5000));
            EXPECT_FALSE(window->radio_session->radio());
        }
        EXPECT_TRUE(wait_until([&] { return !radio.sim.transmitting(); }, 2000)) << what;
        EXPECT_EQ(key_offs(radio), 1u) << what;
        window.reset();
    }
}

TEST_F(MainWindowAudio, AutoCqTickDuringAPollWaitsForItAndSends) {
    TimedRadio radio;
    open({{"language", "en"},
          {"callsign", "JA1ZZZ"},
          {"rig", radio.settings()},
          {"autocq", {{"interval_sec", 5}, {"repeat_count", 2}}}});
    window->config["rig"]["audio_out"] = "ALSA|morivane_out|1";
    connect_radio();
    StatusLog log(*window);
    testsupport::part<QPushButton>(window, "autoCQ")->click();
    wait_transmission();
    ASSERT_TRUE(testsupport::part<QPushButton>(window, "autoCQ")->isChecked());
    // The timer's tick arrives while the routine poll is talking to the radio.
    window->radio_session->_poll_radio();
    ASSERT_TRUE(window->radio_session->busy());
    window->_autocq_tick();
    EXPECT_TRUE(testsupport::part<QPushButton>(window, "autoCQ")->isChecked()) << status();
    ASSERT_TRUE(wait_until([&] { return radio.transitions().size() == 4; }, 5000))
        << "the second CQ was not sent";
    wait_transmission();
    EXPECT_EQ(window->_autocq_sent, 2);
    EXPECT_FALSE(testsupport::part<QPushButton>(window, "autoCQ")
                     ->isChecked());  // the run of two is complete
    EXPECT_EQ(log.count(QStringLiteral("Operation in progress. Please wait.")), 0);
}

TEST_F(MainWindowAudio, RadioThatStopsAnsweringIsShownAndRefusedThenRecovers) {
    const struct Case {
        const char* name;
        bool killed;  // the simulator is gone altogether, not just silent
    } cases[] = {{"switched off", false}, {"killed outright", true}};
    for (const auto& c : cases) {
        auto radio = std::make_unique<TimedRadio>();
        open({{"language", "en"}, {"rig", radio->settings()}});
        window->config["rig"]["audio_out"] = "ALSA|morivane_out|1";
        connect_radio();
        StatusLog log(*window);
        const QString frequency = testsupport::part<QLabel>(window, "frequency_label")->text();
        const std::string port = radio->sim.path();
        if (c.killed)
            radio.reset();
        else
            radio->sim.with_radio([](rigsim::SimRadio& r) {
                static_cast<rigsim::IcomRadio&>(r).options.silent = true;
            });
        const auto poll = [&] {
            window->radio_session->_poll_radio();
            ASSERT_TRUE(wait_until([&] { return !window->radio_session->busy(); }, 5000));
        };
        poll();
        poll();
        EXPECT_EQ(testsupport::part<QLabel>(window, "connection_label")->text(),
                  QStringLiteral("Connected"))
            << c.name;
        poll();
        EXPECT_EQ(testsupport::part<QLabel>(window, "connection_label")->text(),
                  QStringLiteral("Not answering"))
            << c.name;
        EXPECT_TRUE(testsupport::part<QLabel>(window, "connection_label")
                        ->styleSheet()
                        .contains(QStringLiteral("#b34700")));
        poll();
        // Named by its port, with the next try to connect it again.
        const QString silent_text =
            ui::not_answering_text("en", false, port) + QStringLiteral(" Trying again in 2 s.");
        EXPECT_EQ(log.count(silent_text), 1) << c.name << ": said once, not at every poll";
        EXPECT_EQ(testsupport::part<QLabel>(window, "frequency_label")->text(), frequency)
            << "the last frequency stays";
        window->set_language("ja");
        EXPECT_EQ(testsupport::part<QLabel>(window, "connection_label")->text(),
                  QStringLiteral("応答なし"));
        window->set_language("en");

        // Transmitting is refused as a radio matter, and nothing is keyed or played.
        fs::remove(played());
        testsupport::part<QLineEdit>(window, "free")->setText(QStringLiteral("TEST"));
        testsupport::part<QPushButton>(window, "free_btn")->click();
        EXPECT_FALSE(window->transmitting());
        EXPECT_EQ(status(), QStringLiteral("Radio error: the radio is not answering, so it cannot "
                                           "be keyed."));
        EXPECT_TRUE(read_file(played()).empty());

        if (!c.killed) {
            radio->sim.with_radio([](rigsim::SimRadio& r) {
                static_cast<rigsim::IcomRadio&>(r).options.silent = false;
            });
            // The next poll, or the next try to connect it again once a try has closed the
            // silent connection, finds it answering.
            poll();
            EXPECT_TRUE(wait_until(
                [&] {
                    return !window->radio_session->busy() &&
                           testsupport::part<QLabel>(window, "connection_label")->text() ==
                               QStringLiteral("Connected");
                },
                15000))
                << c.name;
            EXPECT_TRUE(testsupport::part<QLabel>(window, "connection_label")
                            ->styleSheet()
                            .contains(QStringLiteral("#168038")));
            testsupport::part<QPushButton>(window, "free_btn")->click();
            wait_transmission();
            EXPECT_TRUE(status().startsWith(QStringLiteral("TBSK transmission to Audio OUT")))
                << status();
        }
        window.reset();
    }
}

// A report is on its way to one station when the operator (or a logger's Reply) takes up a row:
// the report sent stays with the contact it went to, never with a station newly selected.
TEST_F(MainWindowAudio, AReplyTakenUpDuringAReportLeavesTheReportWithItsContact) {
    const struct Case {
        const char* name;
        std::size_t picked;  // the row taken up while the report goes out
        bool report_kept;
    } cases[] = {{"the same station again", 0, true}, {"another station", 1, false}};
    for (const auto& c : cases) {
        open({{"language", "en"},
              {"callsign", "JA1ZZZ"},
              {"tx", {{"allow_disconnected", true}}},
              {"rig", {{"audio_out", "ALSA|morivane_out|1"}}}});
        for (const auto& [call, af] : {std::pair{"JH2BBB", 1480}, std::pair{"JA3CCC", 1620}}) {
            qso::DecodeRow row;
            row.when = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
            row.af_hz = af;
            row.snr_db = -7.0;
            row.call = call;
            row.text = std::string("CQ CQ DE ") + call + " " + call + " K";
            window->add_decode(row);
        }
        window->_select_row(window->_rows[0]);
        ASSERT_EQ(window->session.his_call, "JH2BBB") << c.name;
        testsupport::part<QRadioButton>(window, "report_radio")->click();
        testsupport::part<QPushButton>(window, "sequence_send")->click();
        ASSERT_TRUE(window->transmitting()) << c.name << ": " << status().toStdString();
        // Before the transmission's end can be handled: the worker reports through the loop.
        window->_select_row(window->_rows[c.picked]);
        wait_transmission();
        EXPECT_TRUE(
            status().startsWith(QStringLiteral("TBSK transmission to Audio OUT completed.")))
            << status().toStdString();
        EXPECT_EQ(window->session.his_call, c.picked == 0 ? "JH2BBB" : "JA3CCC") << c.name;
        EXPECT_EQ(window->session.report_sent, c.report_kept ? "-07" : "") << c.name;
        EXPECT_EQ(testsupport::part<QLabel>(window, "sent")->text(),
                  c.report_kept ? QStringLiteral("-07") : QStringLiteral("--"))
            << c.name;
        window.reset();
    }
}

// Station B on the real-time cable: a report addressed to JA1ZZZ, as B's own window sends it.
std::vector<float> reply_from_b() {
    qso::QsoSession b("JA1YYY");
    b.his_call = "JA1ZZZ";
    const std::string text = b.report_text();
    return modem::modulate_profile("narrow_100", modem::TX_AF_HZ,
                                   modem::pack_frame(modem::TYPE_REPORT, 4242, text));
}

class ListenBeforeTalk : public MainWindowAudio {
protected:
    // Station A listens on the cable and transmits, disconnected, to a file device, so that
    // only B is ever heard.
    void open_a(int repeat_count) {
        open({{"language", "en"},
              {"callsign", "JA1ZZZ"},
              {"tx", {{"allow_disconnected", true}}},
              {"autocq", {{"interval_sec", 5}, {"repeat_count", repeat_count}}},
              {"rig", {{"audio_in", CABLE_IN}, {"audio_out", "ALSA|morivane_out|1"}}}});
        ASSERT_TRUE(window->_rx_active);
    }
    void b_replies() {
        b = std::jthread([audio = window->audio, samples = reply_from_b()] {
            (void)audio->play_samples(samples, CABLE_OUT, {});
        });
    }
    std::jthread b;
};

TEST_F(ListenBeforeTalk, AutoCqWaitsForAReplyOnTheAirAndStopsOnIt) {
    ASSERT_TRUE(cable_ready()) << "the audio cable did not start";
    open_a(3);
    StatusLog log(*window);
    testsupport::part<QPushButton>(window, "autoCQ")->click();
    wait_transmission();
    ASSERT_EQ(window->_autocq_sent, 1);
    // B starts answering just before A's next call is due.
    ASSERT_TRUE(wait_until(
        [&] { return testsupport::part<QTimer>(window, "autocq_timer")->remainingTime() <= 1200; },
        8000));
    b_replies();
    ASSERT_TRUE(wait_until([&] { return !window->session.his_call.empty(); }, 20000))
        << status().toStdString();
    EXPECT_EQ(window->session.his_call, "JA1YYY");
    EXPECT_FALSE(testsupport::part<QPushButton>(window, "autoCQ")->isChecked());
    EXPECT_EQ(window->_autocq_sent, 1) << "a CQ was keyed over the reply";
    EXPECT_GE(log.count(QStringLiteral(
                  "AutoCQ: a station is transmitting. The next CQ waits until it ends.")),
              1);
    EXPECT_EQ(log.count(QStringLiteral(
                  "AutoCQ stopped after a valid reply addressed to your callsign was decoded.")),
              1);
}

// A burst cut off after 3 s whose header announced a 512-byte text: more than a minute of frame
// that never comes (the station went off the air, or a damaged header said so).
TEST_F(ListenBeforeTalk, ABurstCutShortHoldsAutoCqOnlyWhileItIsOnTheAir) {
    ASSERT_TRUE(cable_ready()) << "the audio cable did not start";
    std::vector<float> cut = modem::modulate_profile(
        "narrow_100", modem::TX_AF_HZ,
        modem::pack_frame(modem::TYPE_TEXT, 77, "JA1YYY " + std::string(505, 'K')));
    cut.resize(std::min<std::size_t>(cut.size(), 3 * 48000));
    open_a(3);
    testsupport::part<QPushButton>(window, "autoCQ")->click();
    wait_transmission();
    ASSERT_EQ(window->_autocq_sent, 1);
    ASSERT_TRUE(wait_until(
        [&] { return testsupport::part<QTimer>(window, "autocq_timer")->remainingTime() <= 2500; },
        8000));
    b = std::jthread(
        [audio = window->audio, cut] { (void)audio->play_samples(cut, CABLE_OUT, {}); });
    // Its header is read: the next call waits for a frame that is said to last another minute.
    ASSERT_TRUE(wait_until([&] { return window->channel_state().frame_left_s.has_value(); }, 8000));
    EXPECT_GT(*window->channel_state().frame_left_s, 30.0);
    EXPECT_EQ(window->_autocq_sent, 1);
    b.join();
    // Once the burst has gone the channel is clear, and the next CQ goes out at the next look.
    ASSERT_TRUE(
        wait_until([&] { return window->transmitting() || window->_autocq_sent > 1; }, 12000))
        << status().toStdString();
    EXPECT_FALSE(window->channel_state().frame_left_s);
    wait_transmission();
    EXPECT_EQ(window->_autocq_sent, 2);
}

TEST_F(ListenBeforeTalk, ManualSendDuringABurstAsksOnce) {
    ASSERT_TRUE(cable_ready()) << "the audio cable did not start";
    open_a(3);
    std::vector<QString> asked;
    bool answer = false;
    window->confirm = [&](const QString& text) {
        asked.push_back(text);
        return answer;
    };
    testsupport::part<QLineEdit>(window, "free")->setText(QStringLiteral("TEST"));
    testsupport::part<QPushButton>(window, "free_btn")->click();  // a quiet channel: no question
    wait_transmission();
    EXPECT_TRUE(asked.empty());

    b_replies();
    ASSERT_TRUE(wait_until([&] { return window->channel_state().frame_left_s.has_value(); }, 8000));
    fs::remove(played());
    testsupport::part<QPushButton>(window, "free_btn")->click();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], QStringLiteral("A station is transmitting: send anyway?"));
    EXPECT_FALSE(window->transmitting());
    EXPECT_TRUE(read_file(played()).empty());
    answer = true;
    testsupport::part<QPushButton>(window, "free_btn")->click();
    EXPECT_EQ(asked.size(), 2u);  // once per press
    EXPECT_TRUE(window->transmitting());
    wait_transmission();
    // AutoCQ, automatic, never asks: it waits.
    EXPECT_EQ(asked.size(), 2u);
}

TEST_F(ListenBeforeTalk, AReplyToTheLastCqIsTakenUpForOneMoreInterval) {
    ASSERT_TRUE(cable_ready()) << "the audio cable did not start";
    const struct Case {
        const char* name;
        double later_s;  // how long after the last CQ the reply is decoded (window clock)
        bool taken_up;
    } cases[] = {{"within the interval", 2.0, true}, {"after the interval", 6.0, false}};
    for (const auto& c : cases) {
        open_a(1);
        testsupport::part<QPushButton>(window, "autoCQ")->click();
        wait_transmission();
        ASSERT_FALSE(testsupport::part<QPushButton>(window, "autoCQ")->isChecked())
            << "a run of one ends with its CQ";
        clock_s += c.later_s;
        b_replies();
        ASSERT_TRUE(wait_until(
            [&] {
                return std::ranges::any_of(window->_rows,
                                           [](const auto& row) { return row.call == "JA1YYY"; });
            },
            20000))
            << c.name;
        EXPECT_EQ(window->session.his_call, c.taken_up ? "JA1YYY" : "") << c.name;
        b.join();
        window.reset();
    }
}

}  // namespace
