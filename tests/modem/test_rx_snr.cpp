// The S/N the receiver reports: the burst's power against the noise in 2500 Hz, whatever the
// noise's band, the format, or the audio before the burst.
#include "rx_test_signals.h"

#include "modem/tone_profiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int RATE = 48000;

// own: as we send it, shaped; own_unshaped: the format's exact samples, as an older version of
// ours or another program sends our tone.
enum class Format { own, xpsk18, xpsk48, xpsk160, web, own_unshaped };

bool ours(Format f) {
    return f == Format::own || f == Format::own_unshaped;
}

const char* name_of(Format f) {
    switch (f) {
        case Format::own:
            return "our tone";
        case Format::own_unshaped:
            return "our tone, unshaped";
        case Format::xpsk18:
            return "XPSK 18x10";
        case Format::xpsk48:
            return "XPSK 48x10";
        case Format::xpsk160:
            return "XPSK 160x10";
        default:
            return "16 kHz format";
    }
}

std::vector<float> burst_of(Format f, std::span<const std::uint8_t> payload) {
    switch (f) {
        case Format::own:
            return modem::modulate_profile(modem::TX_PROFILE, modem::TX_AF_HZ, payload);
        case Format::own_unshaped:
            return rx_test::burst(payload, 32, 24, "sin");
        case Format::xpsk18:
            return rx_test::burst(payload, 18, 10, "xpsk");
        case Format::xpsk48:
            return rx_test::burst(payload, 48, 10, "xpsk");
        case Format::xpsk160:
            return rx_test::burst(payload, 160, 10, "xpsk");
        default:
            return rx_test::web_burst(payload);
    }
}

// The burst's mean power over its preamble and data (the half-strength stop symbol and the
// pad after it are not the signal the S/N refers to).
double power_of(const std::vector<float>& burst, std::size_t data_symbols_end) {
    double sum = 0.0;
    for (std::size_t i = 0; i < data_symbols_end; ++i)
        sum += static_cast<double>(burst[i]) * burst[i];
    return sum / static_cast<double>(data_symbols_end);
}

std::size_t symbol_of(Format f) {
    switch (f) {
        case Format::own:
        case Format::own_unshaped:
            return 768;
        case Format::xpsk18:
            return 180;
        case Format::xpsk48:
            return 480;
        case Format::xpsk160:
            return 1600;
        default:
            return 300;
    }
}

struct Trial {
    std::vector<float> audio;
    double truth_db = 0.0;
};

// A frame alone in noise of the given kind, scaled so that the burst has snr_db in 2500 Hz:
// white noise spreads over 24 kHz, band-limited noise over 300 ... 2800 Hz.
Trial trial(Format format, double snr_db, bool band, unsigned seed, double lead_s = 0.3) {
    const auto payload = modem::pack_frame(1, seed, "CQ DE JA1ABC K");
    const auto burst = burst_of(format, payload);
    const std::size_t used = (16 + 8 * payload.size()) * symbol_of(format);
    const double power = power_of(burst, used);
    const double in_band = power / std::pow(10.0, snr_db / 10.0);
    auto audio = rx_test::padded(burst, lead_s, 0.3);
    const auto noise =
        band ? rx_test::band_noise(audio.size(), std::sqrt(in_band), 300.0, 2800.0, seed, RATE)
             : rx_test::white_noise(audio.size(), std::sqrt(in_band * 24000.0 / 2500.0), seed);
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] += noise[i];
    return {std::move(audio), snr_db};
}

std::optional<double> reported(modem::BurstDecoder& decoder, const std::vector<float>& audio,
                               unsigned seed) {
    for (const auto& f : decoder.decode_burst(audio))
        if (f.text == "CQ DE JA1ABC K" && f.seq == static_cast<int>(seed)) return f.snr_db;
    return std::nullopt;
}

// Every row: ten seeded bursts at one S/N in one kind of noise. Rows are where a format is
// heard every time; the formats of other senders reach the template search only well above
// the noise in the whole band, so their rows start higher.
TEST(RxSnr, ReadsTheTruthInWhiteAndBandLimitedNoise) {
    struct Row {
        Format format;
        bool band;
        double snr_db;
    };
    std::vector<Row> rows;
    for (const bool band : {false, true}) {
        for (const Format f : {Format::own, Format::own_unshaped})
            for (const double snr : {-5.0, 0.0, 10.0, 20.0}) rows.push_back({f, band, snr});
        for (const Format f : {Format::xpsk18, Format::xpsk48, Format::xpsk160}) {
            for (const double snr : {10.0, 20.0}) rows.push_back({f, band, snr});
            if (band) rows.push_back({f, band, 0.0});
        }
        for (const double snr : {0.0, 10.0, 20.0}) rows.push_back({Format::web, band, snr});
        if (band) rows.push_back({Format::web, band, -5.0});
    }
    modem::BurstDecoder decoder([](const modem::ReceivedFrame&) {});
    for (const auto& row : rows) {
        const double tolerance = ours(row.format) ? 1.5 : 3.0;
        int close = 0;
        std::string readings;
        for (unsigned seed = 1; seed <= 10; ++seed) {
            const auto t =
                trial(row.format, row.snr_db, row.band, seed + 100 * unsigned(row.format));
            const auto snr = reported(decoder, t.audio, seed + 100 * unsigned(row.format));
            readings += snr ? std::to_string(*snr).substr(0, 5) + " " : "none ";
            if (snr && std::abs(*snr - t.truth_db) <= tolerance) ++close;
        }
        EXPECT_GE(close, 9) << name_of(row.format) << (row.band ? ", band-limited " : ", white ")
                            << row.snr_db << " dB: " << readings;
    }
}

// At -10 dB our tone is at the edge of what the receiver hears: not every burst comes out, but
// those that do read the truth.
TEST(RxSnr, ReadsTheTruthAtTheEdgeOfHearing) {
    modem::BurstDecoder decoder([](const modem::ReceivedFrame&) {});
    for (const bool band : {false, true}) {
        int heard = 0;
        int close = 0;
        for (unsigned seed = 1; seed <= 10; ++seed) {
            const auto t =
                trial(seed % 2 ? Format::own : Format::own_unshaped, -10.0, band, seed + 50);
            if (const auto snr = reported(decoder, t.audio, seed + 50)) {
                ++heard;
                if (std::abs(*snr - t.truth_db) <= 1.5) ++close;
            }
        }
        EXPECT_GE(heard, 4) << (band ? "band-limited" : "white");
        EXPECT_GE(close, heard - heard / 10) << (band ? "band-limited" : "white");
    }
}

TEST(RxSnr, ACleanBurstReadsHighWhateverPrecedesIt) {
    modem::BurstDecoder decoder([](const modem::ReceivedFrame&) {});
    for (const Format f : {Format::own, Format::own_unshaped, Format::xpsk18, Format::xpsk48,
                           Format::xpsk160, Format::web}) {
        const auto payload = modem::pack_frame(2, 7, "CQ CQ DE JA1ABC K");
        // 10 ms of silence before it: the case that used to read +2.6 dB.
        const auto frames = decoder.decode_burst(rx_test::padded(burst_of(f, payload), 0.01, 0.3));
        ASSERT_EQ(frames.size(), 1u) << name_of(f);
        EXPECT_GE(frames[0].snr_db, 30.0) << name_of(f);
        EXPECT_LE(frames[0].snr_db, 40.0) << name_of(f);
    }
    // The same noisy burst after 10 ms, half a second and two seconds of other noise.
    for (const bool band : {false, true}) {
        const auto t = trial(Format::own, 3.0, band, 77, 0.0);
        std::vector<double> readings;
        for (const double before_s : {0.01, 0.5, 2.0}) {
            auto audio =
                band ? rx_test::band_noise(static_cast<std::size_t>(before_s * RATE), 0.05, 300.0,
                                           2800.0, 78, RATE)
                     : rx_test::white_noise(static_cast<std::size_t>(before_s * RATE), 0.15, 78);
            audio.insert(audio.end(), t.audio.begin(), t.audio.end());
            const auto snr = reported(decoder, audio, 77);
            ASSERT_TRUE(snr.has_value()) << before_s;
            readings.push_back(*snr);
        }
        EXPECT_NEAR(readings[1], readings[0], 0.2) << (band ? "band-limited" : "white");
        EXPECT_NEAR(readings[2], readings[0], 0.2) << (band ? "band-limited" : "white");
        EXPECT_NEAR(readings[0], 3.0, 1.5) << (band ? "band-limited" : "white");
    }
}

}  // namespace
