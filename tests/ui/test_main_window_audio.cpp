// The operating window end to end on real audio streams and a simulated radio: recorded bursts
// played into the real-time cable come out in the decode list; free text and CQ leave through
// the transmit worker to a virtual playback device and decode to what was sent; with a radio on
// a pseudo-terminal, PTT wraps the burst with its pre-roll and tail, and every way out of a
// keyed state ends unkeyed.
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include "modem/audio_io.h"
#include "modem/wav.h"
#include "tests/support/qt_app.h"
#include "tests/support/timed_radio.h"
#include "tests/support/window_fixture.h"
#include "tools/rigsim/icom_sim.h"
#include "tools/rigsim/pty_simulator.h"
#include "tools/rigsim/yaesu_sim.h"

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
        window->connect_btn->click();
        ASSERT_TRUE(wait_until([&] { return !window->radio_busy; }, 15000));
        ASSERT_TRUE(window->radio) << status();
    }
    void wait_transmission() {
        ASSERT_TRUE(wait_until([&] { return !window->_tx_busy; }, 30000));
    }
    fs::path played() const { return base / "out.raw"; }
};

TEST_F(MainWindowAudio, FreeTextAndCqDecodeToWhatWasSent) {
    open({{"callsign", "JA1ZZZ"},
          {"language", "en"},
          {"tx", {{"allow_disconnected", true}}},
          {"rig", {{"audio_out", "ALSA|morivane_out|1"}}}});
    // The "DE <own call>" prefix is on by default and goes on the air with the text.
    window->free->setText(QStringLiteral("  TEST 日本語 "));
    window->free_btn->click();
    wait_transmission();
    EXPECT_TRUE(status().startsWith(QStringLiteral("TBSK transmission to Audio OUT completed.")))
        << status();
    EXPECT_EQ(decode_with_tool(base, read_floats(played())),
              (std::vector<std::pair<int, std::string>>{{1, "DE JA1ZZZ TEST 日本語"}}));

    window->cq_btn->click();
    window->sequence_send->click();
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
        return window->decode->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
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
    window->sequence_send->click();  // the CQ step is selected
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
    window->sequence_send->click();
    ASSERT_TRUE(wait_until([&] { return radio.transitions().size() == 1; }, 3000));
    window->sequence_stop->click();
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
        const char* status;
    };
    const Case cases[] = {
        {"the radio refuses PTT",
         {0x1C},
         "ALSA|morivane_out|1",
         "Audio output error: PTT ON failed"},
        {"Audio OUT is gone",
         {},
         "ALSA|morivane_gone|1",
         "Audio output error: Audio device is no longer available: morivane_gone"},
    };
    for (const Case& c : cases) {
        rigsim::IcomOptions options;
        options.ng_commands = c.ng;
        TimedRadio radio(options);
        open({{"language", "en"}, {"rig", radio.settings()}});
        window->config["rig"]["audio_out"] = c.audio_out;
        connect_radio();
        fs::remove(played());
        window->sequence_send->click();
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
    window->sequence_send->click();
    ASSERT_TRUE(wait_until([&] { return radio.transitions().size() == 1; }, 5000));
    pump(1500);  // well into the burst
    window->sequence_stop->click();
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
    window->sequence_send->click();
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
    EXPECT_EQ(window->rx_diag_label->text(), QStringLiteral("TBSK RX: Audio IN not set"));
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
    EXPECT_EQ(window->rx_diag_label->text(), QStringLiteral("TBSK RX: receive error"));
    EXPECT_EQ(window->spectrum->notice, QStringLiteral("Audio IN capture failed"));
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
    window->free->setText(QString(200, QLatin1Char('X')));  // about 27 s on the air
    window->free_btn->click();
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
    window->sequence_send->click();
    ASSERT_TRUE(wait_until([&] { return radio.transitions().size() == 1; }, 5000));
    pump(300);
    EXPECT_FALSE(window->close());  // refused while the worker runs, retried by itself
    EXPECT_TRUE(window->isVisible());
    ASSERT_TRUE(wait_until([&] { return !window->isVisible(); }, 5000));
    EXPECT_FALSE(window->_tx_busy);
    EXPECT_FALSE(window->radio);  // disconnected on the way out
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

TEST_F(MainWindowAudio, RecordingWithoutAudioInIsRefused) {
    open({{"language", "en"}});
    window->a_capture_rx->trigger();
    EXPECT_EQ(status(), QStringLiteral("Select Audio IN first."));
}

}  // namespace
