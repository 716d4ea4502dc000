// The burst decoder: what one decode accepts, and how the gating cuts a stream into decodes.
#include "rx_test_signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace {

using rx_test::bytes_of;
using rx_test::padded;

struct Decoded {
    std::vector<modem::ReceivedFrame> frames;
    std::vector<std::string> stages;
};

Decoded decode(std::span<const float> audio) {
    Decoded out;
    modem::BurstDecoder decoder([](const modem::ReceivedFrame&) {}, 48000, -53.0,
                                [&](std::string_view s) { out.stages.emplace_back(s); });
    out.frames = decoder.decode_burst(audio);
    return out;
}

TEST(DecodeBurst, NeedsAtLeast3000Samples) {
    const std::vector<float> silence(3000, 0.0f);
    const auto too_short = decode(std::span(silence).first(2999));
    EXPECT_TRUE(too_short.frames.empty());
    EXPECT_TRUE(too_short.stages.empty());
    const auto enough = decode(silence);
    EXPECT_TRUE(enough.frames.empty());
    EXPECT_EQ(enough.stages, std::vector<std::string>{"searching"});
}

// Payloads on the fastest legacy tone (XPSK 18 x 10, 2667 Hz), so that even a 526-byte frame
// is a short burst.
TEST(DecodeBurst, AcceptsValidFramesAndTextOnly) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> payload;
        std::optional<modem::ReceivedFrame> expected;  // `when` is not compared
        const char* stage;
    };
    const std::string max_text(512, 'x');
    const Case cases[] = {
        {"plain text", bytes_of("abcd"),
         modem::ReceivedFrame{{}, 2667, 0, "--", "abcd", 0, -1, "raw"}, "decoded"},
        {"three characters", bytes_of("abc"), std::nullopt, "rejected"},
        {"text with NUL", {'a', 'b', 0, 'c', 'd'}, std::nullopt, "rejected"},
        {"text with ESC", bytes_of("ab\x1b[1m"), std::nullopt, "rejected"},
        {"text with tab and line breaks", bytes_of("73\tGL\r\nbye"),
         modem::ReceivedFrame{{}, 2667, 0, "--", "73\tGL\r\nbye", 0, -1, "raw"}, "decoded"},
        {"CQ frame", modem::pack_frame(2, 7, "CQ CQ DE n0call K"),
         modem::ReceivedFrame{{}, 2667, 0, "N0CALL", "CQ CQ DE n0call K", 2, 7, "mrv1"}, "decoded"},
        {"text frame", modem::pack_frame(1, 65535, "NOCALL DE TEST1 TNX"),
         modem::ReceivedFrame{{}, 2667, 0, "TEST1", "NOCALL DE TEST1 TNX", 1, 65535, "mrv1"},
         "decoded"},
        {"CQ frame without a CQ form", modem::pack_frame(2, 1, "hello there"),
         modem::ReceivedFrame{{}, 2667, 0, "--", "hello there", 2, 1, "mrv1"}, "decoded"},
        {"frame of type 6", modem::pack_frame(6, 1, "CQ DE X K"), std::nullopt, "rejected"},
        {"frame of type 0", modem::pack_frame(0, 1, "CQ DE X K"), std::nullopt, "rejected"},
        {"frame of 526 bytes", modem::pack_frame(1, 3, max_text),
         modem::ReceivedFrame{{}, 2667, 0, "--", max_text, 1, 3, "mrv1"}, "decoded"},
        {"frame of 527 bytes", modem::pack_frame(1, 3, max_text + "y"), std::nullopt, "rejected"},
    };
    for (const auto& c : cases) {
        const auto audio = padded(rx_test::burst(c.payload, 18, 10, "xpsk"), 0.5, 0.5);
        const auto decoded_at = std::chrono::system_clock::now();
        auto got = decode(audio);
        EXPECT_EQ(got.stages, std::vector<std::string>{c.stage}) << c.name;
        if (!c.expected) {
            EXPECT_TRUE(got.frames.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(got.frames.size(), 1u) << c.name;
        auto frame = got.frames[0];
        EXPECT_GT(frame.snr_db, 0.0) << c.name << ": a clean burst";
        EXPECT_LE(frame.snr_db, 40.0) << c.name;
        EXPECT_LT(std::chrono::system_clock::now() - frame.when, std::chrono::minutes(1));
        // The burst began half a second into the audio, which ended when the decode began.
        EXPECT_EQ(frame.stream_sample, 24000) << c.name;
        const auto began =
            decoded_at - std::chrono::microseconds(
                             (static_cast<std::int64_t>(audio.size()) - 24000) * 1'000'000 / 48000);
        EXPECT_LT(std::chrono::abs(frame.burst_time - began), std::chrono::seconds(2)) << c.name;
        frame.when = {};
        frame.snr_db = 0;
        frame.burst_time = {};
        frame.stream_sample = -1;
        EXPECT_EQ(frame, *c.expected) << c.name;
    }
}

TEST(DecodeBurst, FindsOurOwnToneAndThe16kFormat) {
    const auto own =
        decode(padded(rx_test::sine_frame(3, 42, "R JA1ABC DE JH2XYZ UR -05dB"), 0.3, 0.3));
    ASSERT_EQ(own.frames.size(), 1u);
    EXPECT_EQ(own.frames[0].af_hz, 1500);
    EXPECT_EQ(own.frames[0].call, "JH2XYZ");
    EXPECT_EQ(own.frames[0].seq, 42);

    const auto web =
        decode(padded(rx_test::web_burst(modem::pack_frame(1, 9, "CQ DE JA1ABC K")), 0.5, 0.5));
    ASSERT_EQ(web.frames.size(), 1u);
    EXPECT_EQ(web.frames[0].af_hz, 1600);
    EXPECT_EQ(web.frames[0].text, "CQ DE JA1ABC K");
    EXPECT_EQ(web.frames[0].call, "JA1ABC");
}

// Two bursts of the same frame in one stretch are one message.
TEST(DecodeBurst, ListsARepeatedFrameOnce) {
    const auto one = rx_test::burst(modem::pack_frame(1, 5, "same frame twice"), 18, 10, "xpsk");
    std::vector<float> audio = padded(one, 0.2, 0.1);
    audio.insert(audio.end(), one.begin(), one.end());
    audio.resize(audio.size() + 9600, 0.0f);
    const auto got = decode(audio);
    ASSERT_EQ(got.frames.size(), 1u);
    EXPECT_EQ(got.frames[0].text, "same frame twice");
}

// A burst of about 2.6 s in silence: decoded once, a third of a second after it ends, with the
// quarter second before it.
TEST(BurstGating, DecodesAShortBurstOnceWithItsPreRoll) {
    const std::size_t start = 24 * 2048;  // block aligned: the burst's first block is active
    const auto burst = rx_test::sine_frame(1, 1, "abcd efgh");
    auto audio = padded(burst, 0.0, 2.0);
    audio.insert(audio.begin(), start, 0.0f);
    const auto run = rx_test::run_blocks(audio, rx_test::SQ12_DB, 48000, 2048, /*flush=*/false);

    ASSERT_EQ(run.windows.size(), 1u);
    EXPECT_FALSE(run.windows[0].probe);
    const std::size_t end = start + burst.size();
    EXPECT_GE(run.windows[0].fed, end + 16000);
    EXPECT_LE(run.windows[0].fed, end + 16000 + 2 * 2048);
    // Five quiet blocks fit in a quarter second (12000 samples), six do not.
    EXPECT_EQ(run.windows[0].length, run.windows[0].fed - start + 5 * 2048);
    ASSERT_EQ(run.results.size(), 1u);
    EXPECT_EQ(run.results[0].frame.text, "abcd efgh");
    EXPECT_EQ(run.stages, std::vector<std::string>{"decoded"});
}

// A 7 s burst is probed once at 6 s and decoded again at its end; the frame both find is one
// burst and comes once.
TEST(BurstGating, ProbesALongBurstAndReportsItOnce) {
    auto burst = rx_test::sine_frame(4, 77, "RR JA1ABC DE JH2XYZ QSL BK");  // about 5.4 s
    const auto tail =
        rx_test::white_noise(static_cast<std::size_t>(7.0 * 48000) - burst.size(), 0.05, 3);
    burst.insert(burst.end(), tail.begin(), tail.end());
    const auto run = rx_test::run_blocks(padded(burst, 1.0, 1.0), rx_test::SQ12_DB);

    ASSERT_EQ(run.windows.size(), 2u);
    EXPECT_TRUE(run.windows[0].probe);
    EXPECT_GE(run.windows[0].length, 6u * 48000);
    EXPECT_LT(run.windows[0].length, 6u * 48000 + 2048);
    EXPECT_FALSE(run.windows[1].probe);
    ASSERT_EQ(run.results.size(), 1u);
    EXPECT_EQ(run.results[0].frame.text, "RR JA1ABC DE JH2XYZ QSL BK");
    EXPECT_EQ(run.results[0].frame.kind, 4);
    EXPECT_EQ(run.results[0].frame.stream_sample, 48000);
    EXPECT_EQ(run.stages, (std::vector<std::string>{"decoded", "decoded"}));
}

// With the squelch held open by noise the whole stream is one burst, searched by probes on
// its last 9 s. A message longer than that still comes out once the rest of it has arrived,
// whether the template search or only the deep pass hears it.
TEST(BurstGating, DecodesAMessageLongerThanAProbeInEndlessNoise) {
    const std::string text =
        "R JA1ABC DE JH2XYZ UR -05dB -05dB NAME TARO QTH TOKYO RIG 50W ANT DIPOLE BK";
    const auto burst = rx_test::sine_frame(3, 1234, text);  // about 11.5 s
    struct Case {
        const char* name;
        double noise_rms;  // band-limited: S/N in 2500 Hz = 0.125 / rms^2
    };
    const Case cases[] = {{"+6 dB", 0.177}, {"-3 dB", 0.5}};
    for (const auto& c : cases) {
        auto audio = rx_test::band_noise(40 * 48000, c.noise_rms, 300.0, 2800.0, 17);
        rx_test::add_into(audio, burst, static_cast<std::size_t>(10.3 * 48000));
        const auto run = rx_test::run_blocks(audio, rx_test::SQ12_DB, 48000, 2048, /*flush=*/false);
        ASSERT_FALSE(run.results.empty()) << c.name;
        for (const auto& r : run.results) {
            EXPECT_EQ(r.frame.text, text) << c.name;
            EXPECT_EQ(r.frame.seq, 1234) << c.name;
            // Soon after the burst has ended, long before the stream does.
            EXPECT_LT(r.fed, static_cast<std::size_t>(10.3 * 48000) + burst.size() + 4 * 48000)
                << c.name;
        }
    }
}

// With the squelch held open by band noise every burst is seen again and again: by the probes,
// by the watch for our own tone and by the final decode, which searches the start of the burst
// once more. Each burst comes out once, plain text as well as frames, with the sample its
// preamble began at; a message sent again is another burst and comes out again.
TEST(BurstGating, ReportsEachBurstOnce) {
    struct Sent {
        std::vector<float> burst;
        double at_s;
        std::string text;
    };
    const auto text = rx_test::burst(bytes_of("QRL? DE JH2XYZ"), 48, 10, "xpsk");  // 1.3 s
    const auto frame = rx_test::sine_frame(2, 7, "CQ CQ DE JA1ABC PM95 K");        // 4.9 s
    const Sent sent[] = {{text, 1.0, "QRL? DE JH2XYZ"},
                         {frame, 9.1, "CQ CQ DE JA1ABC PM95 K"},
                         {frame, 24.6, "CQ CQ DE JA1ABC PM95 K"},
                         {text, 35.3, "QRL? DE JH2XYZ"}};
    // Bursts of power 0.125 at +10 dB in 2500 Hz.
    auto audio = rx_test::band_noise(60 * 48000, std::sqrt(0.0125), 300.0, 2800.0, 23);
    for (const auto& s : sent)
        rx_test::add_into(audio, s.burst, static_cast<std::size_t>(s.at_s * 48000));
    const auto run = rx_test::run_blocks(audio, rx_test::SQ12_DB);

    std::vector<bool> seen(std::size(sent), false);
    for (const auto& r : run.results) {
        const auto at = static_cast<double>(r.frame.stream_sample) / 48000.0;
        bool matched = false;
        for (std::size_t i = 0; i < std::size(sent); ++i) {
            if (r.frame.text != sent[i].text || std::abs(at - sent[i].at_s) > 0.01) continue;
            EXPECT_FALSE(seen[i]) << sent[i].text << " at " << sent[i].at_s << " s came twice";
            seen[i] = matched = true;
        }
        EXPECT_TRUE(matched) << r.frame.text << " at " << at << " s";
    }
    for (std::size_t i = 0; i < std::size(sent); ++i)
        EXPECT_TRUE(seen[i]) << sent[i].text << " at " << sent[i].at_s << " s";
}

// A frame's header says how long it is: a frame of our own tone or of the 16 kHz format comes
// out as soon as its last symbol has arrived, even with the squelch held open, where the probes
// would report it seconds later.
TEST(BurstGating, ReportsOurFramesAsSoonAsTheyHaveArrived) {
    const auto payload = modem::pack_frame(3, 9, "JA1ABC DE JH2XYZ UR -05dB BK");
    struct Case {
        const char* name;
        std::vector<float> burst;
        std::size_t symbol;
    };
    const Case cases[] = {{"our tone", rx_test::burst(payload, 32, 24, "sin"), 768},
                          {"16 kHz format", rx_test::web_burst(payload), 300}};
    for (const auto& c : cases) {
        for (const double at_s : {7.3, 8.9}) {
            auto audio = rx_test::band_noise(30 * 48000, 0.2, 300.0, 2800.0, 31);
            const auto at = static_cast<std::size_t>(at_s * 48000);
            rx_test::add_into(audio, c.burst, at);
            const auto run =
                rx_test::run_blocks(audio, rx_test::SQ12_DB, 48000, 2048, /*flush=*/false);
            ASSERT_EQ(run.results.size(), 1u) << c.name;
            // Not before its last data symbol, and within a symbol and a block after it.
            const std::size_t last_symbol_end = at + (16 + 8 * payload.size()) * c.symbol;
            EXPECT_GE(run.results[0].fed, last_symbol_end) << c.name << " at " << at_s;
            EXPECT_LE(run.results[0].fed, last_symbol_end + c.symbol + 2048)
                << c.name << " at " << at_s;
            EXPECT_EQ(run.results[0].frame.text, "JA1ABC DE JH2XYZ UR -05dB BK");
        }
    }
}

// At 8 kHz the same rules run on a sixth of the samples, which keeps a 150 s stream quick.
TEST(BurstGating, CutsAtHundredFiftySecondsAndProbesEveryThree) {
    const int rate = 8000;
    const std::size_t block = 512;
    const std::size_t overlap = modem::longest_template_samples(rate);
    auto audio = rx_test::white_noise(152 * rate, 0.03, 11);
    audio.resize(audio.size() + rate, 0.0f);  // then silence ends the second burst
    const auto run = rx_test::run_blocks(audio, rx_test::SQ12_DB, rate, block, /*flush=*/false);

    std::vector<rx_test::Run::Window> finals;
    std::vector<rx_test::Run::Window> probes;
    for (const auto& w : run.windows) (w.probe ? probes : finals).push_back(w);
    ASSERT_EQ(finals.size(), 2u);
    // The first burst: probed at 6 s and then every 3 s (plus at most a block), each probe on
    // its last 9 s and a little more, so that the searched stretches overlap.
    std::size_t first_burst_probes = 0;
    for (std::size_t i = 0; i < probes.size() && probes[i].fed <= finals[0].fed; ++i) {
        ++first_burst_probes;
        if (i == 0) {
            EXPECT_GE(probes[0].fed, 6u * rate);
            EXPECT_LT(probes[0].fed, 6u * rate + block);
            continue;
        }
        EXPECT_GE(probes[i].fed - probes[i - 1].fed, 3u * rate);
        EXPECT_LT(probes[i].fed - probes[i - 1].fed, 3u * rate + block);
        EXPECT_GE(probes[i].length, std::min<std::size_t>(probes[i].fed, 9u * rate));
        EXPECT_LE(probes[i].length, 9u * rate + overlap + block);
    }
    EXPECT_GE(first_burst_probes, 48u);
    EXPECT_LE(first_burst_probes, 49u);
    EXPECT_GE(finals[0].length, 150u * rate);
    EXPECT_LT(finals[0].length, 150u * rate + block);
    EXPECT_EQ(finals[0].fed, finals[0].length) << "the stream began with the burst";
    // The next burst goes on from the cut and keeps its last 9 s, so that a message running
    // across the cut is still whole in one of them.
    EXPECT_EQ(finals[1].length, finals[1].fed - finals[0].fed + 9u * rate);
    EXPECT_TRUE(run.results.empty());
}

TEST(BurstGating, RaisingTheThresholdEndsABurst) {
    const int rate = 8000;
    const auto noise = rx_test::white_noise(4 * rate, 0.03, 5);  // about -30 dBFS
    std::size_t fed = 0;
    std::vector<std::size_t> finals;
    modem::BurstDecoder decoder([](const modem::ReceivedFrame&) {}, rate, rx_test::SQ12_DB);
    decoder.on_window = [&](std::span<const float>, bool probe) {
        if (!probe) finals.push_back(fed);
    };
    for (std::size_t at = 0; at < noise.size(); at += 256) {
        if (at == 64u * 256) decoder.threshold_db = -10.0;  // at 2.048 s
        fed = at + 256;
        decoder.process(std::span(noise).subspan(at, 256));
    }
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_GE(finals[0], 64u * 256 + rate / 3);
    EXPECT_LE(finals[0], 64u * 256 + rate / 3 + 256);
}

// The thread: named, decodes what is fed, and reports on its own thread.
TEST(BurstDecoderThread, DecodesFedBlocksOnItsOwnThread) {
    std::promise<std::pair<modem::ReceivedFrame, std::string>> got;
    bool once = false;
    modem::BurstDecoder decoder([&](const modem::ReceivedFrame& f) {
        if (once) return;
        once = true;
        char name[16] = {};
#if defined(__linux__)
        pthread_getname_np(pthread_self(), name, sizeof name);
#endif
        got.set_value({f, name});
    });
    decoder.start();
    const auto audio = padded(
        rx_test::burst(modem::pack_frame(5, 3, "RRR A DE B TU QSO 73"), 18, 10, "xpsk"), 0.5, 1.0);
    for (std::size_t at = 0; at < audio.size(); at += 2048)
        ASSERT_TRUE(decoder.feed(
            std::span(audio).subspan(at, std::min<std::size_t>(2048, audio.size() - at))));
    auto future = got.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const auto [frame, thread_name] = future.get();
    EXPECT_EQ(frame.text, "RRR A DE B TU QSO 73");
#if defined(__linux__)
    EXPECT_EQ(thread_name, "MORIVANE TBSK R");  // Linux keeps 15 characters
#endif
    decoder.close();
    EXPECT_FALSE(decoder.feed(std::span(audio).first(2048)));
}

// While the thread is stuck in a decode, feed() keeps returning at once; the 1601st block
// finds the queue full and closes the decoder instead of waiting.
TEST(BurstDecoderThread, FeedNeverWaitsForAStalledThread) {
    std::mutex mutex;
    std::condition_variable cv;
    bool stalled = false;
    bool release = false;
    modem::BurstDecoder decoder([](const modem::ReceivedFrame&) {});
    decoder.on_window = [&](std::span<const float>, bool) {
        std::unique_lock lock(mutex);
        stalled = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    };
    decoder.start();
    const std::vector<float> loud(2048, 0.5f);
    const std::vector<float> quiet(2048, 0.0f);
    ASSERT_TRUE(decoder.feed(loud));
    // A third of a second of quiet (8 blocks) ends the burst: the decode stalls on the last.
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(decoder.feed(quiet));
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return stalled; }));
    }
    std::size_t accepted = 0;
    while (decoder.feed(quiet)) ++accepted;
    EXPECT_EQ(accepted, modem::RX_QUEUE_BLOCKS);
    EXPECT_TRUE(decoder.closed());
    EXPECT_FALSE(decoder.feed(quiet));
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    cv.notify_all();
}

// Live, a result's burst time is the wall clock when it is reported less the audio that had
// arrived after the preamble began: all of it was queued before the thread started here.
TEST(BurstDecoderThread, BurstTimeIsWhenThePreambleArrived) {
    std::promise<modem::ReceivedFrame> got;
    bool once = false;
    modem::BurstDecoder decoder([&](const modem::ReceivedFrame& f) {
        if (once) return;
        once = true;
        got.set_value(f);
    });
    const auto audio = padded(rx_test::sine_frame(1, 2, "QRZ? DE JA1ABC"), 2.0, 1.0);
    for (std::size_t at = 0; at < audio.size(); at += 2048)
        ASSERT_TRUE(decoder.feed(
            std::span(audio).subspan(at, std::min<std::size_t>(2048, audio.size() - at))));
    decoder.start();
    auto future = got.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const auto frame = future.get();
    EXPECT_EQ(frame.stream_sample, 96000);
    const auto after_preamble = std::chrono::microseconds(
        (static_cast<std::int64_t>(audio.size()) - 96000) * 1'000'000 / 48000);
    EXPECT_LT(std::chrono::abs(frame.when - frame.burst_time - after_preamble),
              std::chrono::milliseconds(100));
    decoder.close();
}

TEST(BurstDecoderThread, CloseBeforeStartAndTwiceIsHarmless) {
    modem::BurstDecoder decoder([](const modem::ReceivedFrame&) {});
    decoder.close();
    decoder.close();
    decoder.start();  // a closed decoder does not start
    EXPECT_FALSE(decoder.feed(std::vector<float>(16, 0.0f)));
}

}  // namespace

// What a station about to transmit learns from the decoder: a burst going on from its first
// block, and once our tone's header has been read, when its frame will end; both gone once
// the frame has ended and the gate closed. In quiet and in band noise that keeps the gate open.
TEST(ChannelState, TellsABurstAndWhenItsFrameEnds) {
    const auto payload = modem::pack_frame(3, 9, "JA1ZZZ DE JH2XYZ UR -05dB BK");
    const std::vector<float> signal = rx_test::burst(payload, 32, 24, "sin");
    const struct Case {
        const char* name;
        double noise_rms;
        bool gate_closes;  // the band is quiet below the threshold
    } cases[] = {{"quiet band", 0.0, true}, {"noisy band", 0.01, false}};
    constexpr std::size_t RATE = 48000, BLOCK = 2048;
    const std::size_t start = 3 * RATE;
    const std::size_t end = start + signal.size();
    for (const auto& c : cases) {
        std::vector<float> audio(end + 4 * RATE, 0.0f);
        if (c.noise_rms > 0.0) audio = rx_test::band_noise(audio.size(), c.noise_rms, 300, 2800, 5);
        rx_test::add_into(audio, signal, start);
        modem::BurstDecoder decoder([](const modem::ReceivedFrame&) {}, 48000, rx_test::SQ12_DB);
        EXPECT_EQ(decoder.channel_state(), modem::ChannelState{}) << c.name;

        std::optional<std::size_t> first_known;
        for (std::size_t at = 0; at + BLOCK <= audio.size(); at += BLOCK) {
            decoder.process(std::span<const float>(audio).subspan(at, BLOCK));
            const std::size_t fed = at + BLOCK;
            const modem::ChannelState state = decoder.channel_state();
            if (c.gate_closes && fed < start) {
                EXPECT_FALSE(state.burst_s) << c.name << " at " << fed;
            }
            if (fed > start + BLOCK && fed < end) {
                ASSERT_TRUE(state.burst_s) << c.name << " at " << fed;
            }
            if (state.frame_left_s) {
                if (!first_known) first_known = fed;
                // The end it tells lies within a symbol and a block of the real end.
                const double told_end = static_cast<double>(fed) / RATE + *state.frame_left_s;
                EXPECT_NEAR(told_end, static_cast<double>(end) / RATE, (768.0 + BLOCK) / RATE)
                    << c.name << " at " << fed;
                // Read from the header, long before the end.
                if (fed < start + 4 * RATE) {
                    EXPECT_GT(*state.frame_left_s, 1.0) << c.name;
                }
            }
            if (fed > end + BLOCK) {
                EXPECT_FALSE(state.frame_left_s) << c.name << " at " << fed;
            }
            if (c.gate_closes && fed > end + RATE) {
                EXPECT_FALSE(state.burst_s) << c.name << " at " << fed;
            }
        }
        ASSERT_TRUE(first_known) << c.name;
        // Known by 3 s into the burst at the latest: the header and one look of the watch.
        EXPECT_LE(*first_known, start + 3 * RATE) << c.name;
    }
}

// A header announces how long its frame lasts, but a burst cut short (a station gone off the
// air, a damaged header) never brings that end: once the burst is over (the gate closed), no end
// is told any more, of our own tone or of the 16 kHz format alike.
TEST(ChannelState, AnAnnouncedEndGoesWithItsBurst) {
    const auto payload = modem::pack_frame(1, 7, "JA1YYY " + std::string(505, 'K'));
    const struct Case {
        const char* name;
        std::vector<float> signal;
    } cases[] = {{"our tone", rx_test::burst(payload, 32, 24, "sin")},
                 {"16 kHz format", rx_test::web_burst(payload)}};
    constexpr std::size_t RATE = 48000, BLOCK = 2048;
    const std::size_t start = RATE, cut = 3 * RATE;
    for (const auto& c : cases) {
        ASSERT_GT(c.signal.size(), 20 * RATE) << c.name;
        std::vector<float> audio(start + cut + 3 * RATE, 0.0f);
        rx_test::add_into(audio, std::vector<float>(c.signal.begin(), c.signal.begin() + cut),
                          start);
        modem::BurstDecoder decoder([](const modem::ReceivedFrame&) {}, 48000, rx_test::SQ12_DB);
        double longest_told = 0.0;
        for (std::size_t at = 0; at + BLOCK <= audio.size(); at += BLOCK) {
            decoder.process(std::span<const float>(audio).subspan(at, BLOCK));
            const auto state = decoder.channel_state();
            if (state.frame_left_s) longest_told = std::max(longest_told, *state.frame_left_s);
            // A third of a second without carrier ends the burst, and its frame with it.
            if (at + BLOCK > start + cut + RATE / 2) {
                EXPECT_FALSE(state.frame_left_s) << c.name << " at " << at + BLOCK;
                EXPECT_FALSE(state.burst_s) << c.name << " at " << at + BLOCK;
            }
        }
        // While it was on the air, the header's end was told.
        EXPECT_GT(longest_told, 15.0) << c.name;
    }
}

// A decoder that lags behind its input (audio queued, not yet looked at) has not heard the
// frame's end when it arrives: the wait it tells runs until it has caught up with that end. One
// that has fallen hopelessly behind (stuck) is not waited for.
TEST(ChannelState, AFrameEndIsNearOnlyOnceTheDecoderHasCaughtUpWithIt) {
    const auto payload = modem::pack_frame(3, 9, "JA1ZZZ DE JH2XYZ UR -05dB BK");
    const std::vector<float> signal = rx_test::burst(payload, 32, 24, "sin");
    constexpr std::size_t RATE = 48000, BLOCK = 2048;
    const std::size_t start = RATE;
    const std::size_t end = start + signal.size();
    std::vector<float> audio(end + 12 * RATE, 0.0f);
    rx_test::add_into(audio, signal, start);
    modem::BurstDecoder decoder([](const modem::ReceivedFrame&) {}, 48000, rx_test::SQ12_DB);
    // Not started: what is fed waits in the queue, and process() plays the lagging thread.
    std::size_t fed = 0, seen = 0;
    const auto feed_to = [&](std::size_t to) {
        for (; fed + BLOCK <= to; fed += BLOCK)
            ASSERT_TRUE(decoder.feed(std::span<const float>(audio).subspan(fed, BLOCK)));
    };
    for (; !decoder.channel_state().frame_left_s && seen + BLOCK <= end; seen += BLOCK)
        decoder.process(std::span<const float>(audio).subspan(seen, BLOCK));
    ASSERT_TRUE(decoder.channel_state().frame_left_s) << "the header was never read";
    // The whole frame has arrived, the decoder is still where it read the header.
    feed_to(end + BLOCK);
    const modem::ChannelState lagging = decoder.channel_state();
    ASSERT_TRUE(lagging.frame_left_s);
    EXPECT_NEAR(*lagging.frame_left_s, static_cast<double>(end - seen) / RATE,
                (768.0 + BLOCK) / RATE);
    // Stuck for longer than the limit: the channel is told by what has arrived.
    feed_to(end + static_cast<std::size_t>((modem::CHANNEL_BEHIND_LIMIT_SECONDS + 1.0) * RATE));
    EXPECT_FALSE(decoder.channel_state().frame_left_s);
}
