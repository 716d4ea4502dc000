// Device listing and resolution rules on made-up device lists (real host API names such as WASAPI
// cannot appear on Linux), and the capture format, resampling and tone helpers.
#include "modem/audio_io.h"
#include "modem/resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {

using modem::DeviceChoice;
using modem::DeviceInfo;
using modem::DeviceList;
using modem::Direction;

constexpr const char* WASAPI = "Windows WASAPI";
constexpr const char* MME = "MME";
constexpr const char* DSOUND = "Windows DirectSound";

DeviceInfo input(std::string name, std::string host, int channels = 2) {
    return {std::move(name), std::move(host), channels, 0, 48000.0};
}
DeviceInfo output(std::string name, std::string host, int channels = 2) {
    return {std::move(name), std::move(host), 0, channels, 48000.0};
}

// A Windows machine with one USB interface seen through several host APIs.
DeviceList windows_list() {
    DeviceList list;
    list.devices = {
        input("Line (USB Audio CODEC)", MME),          // 0
        input("Mic", DSOUND),                          // 1
        input("Line (USB Audio CODEC)", WASAPI),       // 2
        input("mic ", MME),                            // 3
        output("Speakers", WASAPI),                    // 4
        input("Line (USB Audio CODEC)", WASAPI),       // 5
        input("system", "JACK Audio Connection Kit"),  // 6
        input("Line", WASAPI),                         // 7: input only ...
        output("Line", MME),                           // 8: ... and an output of that name
        {"Headset", WASAPI, 1, 2, 44100.0},            // 9: both directions
    };
    list.default_input = 2;
    list.default_output = 4;
    return list;
}

std::vector<std::string> labels(const std::vector<DeviceChoice>& choices) {
    std::vector<std::string> out;
    for (const auto& choice : choices) out.push_back(choice.label);
    return out;
}

std::string resolve_error(const DeviceList& list, std::string_view value, Direction kind) {
    try {
        (void)modem::resolve_device(list, value, kind);
    } catch (const modem::AudioError& error) {
        return error.what();
    }
    return "(no error)";
}

TEST(DeviceChoices, GroupsByFoldedNameAndOffersOnlyTheBestHostApi) {
    const auto choices = modem::device_choices(windows_list(), Direction::input);
    const std::vector<DeviceChoice> expected = {
        {"Headset (Windows WASAPI)", "Windows WASAPI|Headset|1", 9},
        {"Line (USB Audio CODEC) #1 (Windows WASAPI)", "Windows WASAPI|Line (USB Audio CODEC)|1",
         2},
        {"Line (USB Audio CODEC) #2 (Windows WASAPI)", "Windows WASAPI|Line (USB Audio CODEC)|2",
         5},
        {"Line (Windows WASAPI)", "Windows WASAPI|Line|1", 7},
        {"Mic (Windows DirectSound)", "Windows DirectSound|Mic|1", 1},
        {"system (JACK Audio Connection Kit)", "JACK Audio Connection Kit|system|1", 6},
    };
    EXPECT_EQ(choices, expected);
}

TEST(DeviceChoices, InputsAndOutputsAreGroupedApart) {
    // The WASAPI "Line" is an input only, so it does not hide the MME output of that name.
    const auto choices = modem::device_choices(windows_list(), Direction::output);
    EXPECT_EQ(labels(choices), (std::vector<std::string>{"Headset (Windows WASAPI)", "Line (MME)",
                                                         "Speakers (Windows WASAPI)"}));
}

TEST(DeviceChoices, NamesThatFoldTogetherEachResolveToThemselves) {
    DeviceList list;
    list.devices = {
        input("Mic", WASAPI),        input("MIC", WASAPI), input("  Mic\t Array ", WASAPI),
        input("mic  array", WASAPI), input("Mic", WASAPI), input("Straße", "ALSA"),
        input("STRASSE", "ALSA")};
    const auto choices = modem::device_choices(list, Direction::input);
    ASSERT_EQ(choices.size(), list.devices.size());
    for (const auto& choice : choices)
        EXPECT_EQ(modem::resolve_device(list, choice.key, Direction::input), choice.index)
            << choice.key;
    // The label shows the trimmed name and the position within the folded group.
    EXPECT_EQ(labels(choices)[0], "Mic\t Array #1 (Windows WASAPI)");
    EXPECT_EQ(labels(choices)[1], "mic  array #2 (Windows WASAPI)");
    EXPECT_EQ(choices[0].key, "Windows WASAPI|  Mic\t Array |1");
}

TEST(DeviceChoices, UnrankedHostApisShareAGroupAndSortIsCaseFolded) {
    DeviceList list;
    list.devices = {input("cherry", "ALSA"), input("Banana", "OSS"), input("apple", "ALSA"),
                    input("Banana", "ALSA"), input("banana", "OSS")};
    EXPECT_EQ(labels(modem::device_choices(list, Direction::input)),
              (std::vector<std::string>{"apple (ALSA)", "Banana #1 (OSS)", "Banana #2 (ALSA)",
                                        "banana #3 (OSS)", "cherry (ALSA)"}));
}

TEST(DeviceChoices, EmptyListGivesNoChoices) {
    EXPECT_TRUE(modem::device_choices({}, Direction::input).empty());
}

TEST(HostApiRank, PrefersWasapiThenAsioWdmKsDirectSoundMme) {
    const std::pair<const char*, int> cases[] = {{"Windows WASAPI", 0},
                                                 {"ASIO", 1},
                                                 {"Windows WDM-KS", 2},
                                                 {"Windows DirectSound", 3},
                                                 {"MME", 4},
                                                 {"ALSA", 10},
                                                 {"", 10}};
    for (const auto& [host, rank] : cases) EXPECT_EQ(modem::host_api_rank(host), rank) << host;
}

TEST(ResolveDevice, StoredValues) {
    const DeviceList list = windows_list();
    struct Case {
        const char* value;
        Direction kind;
        std::optional<int> index;
    };
    const Case cases[] = {
        {"", Direction::input, std::nullopt},
        {"AUTO", Direction::output, std::nullopt},
        {"5", Direction::input, 5},
        {"9", Direction::output, 9},
        {"Windows WASAPI|Line (USB Audio CODEC)|2", Direction::input, 5},
        {"Windows WASAPI|Line (USB Audio CODEC)", Direction::input, 2},  // ordinal 1
        {"MME|Line (USB Audio CODEC)|1", Direction::input, 0},  // not offered, still resolvable
        {"MME|mic |1", Direction::input, 3},                    // names match exactly
        {"MME|Line|1", Direction::output, 8},
    };
    for (const auto& c : cases)
        EXPECT_EQ(modem::resolve_device(list, c.value, c.kind), c.index) << c.value;
}

TEST(ResolveDevice, ErrorTexts) {
    const DeviceList list = windows_list();
    struct Case {
        const char* value;
        Direction kind;
        const char* error;
    };
    const Case cases[] = {
        {"UNSET", Direction::input, "Audio device is not selected"},
        {"4", Direction::input, "Saved audio device is no longer available"},  // output only
        {"10", Direction::input, "Saved audio device is no longer available"},
        {"99999999999999999999999", Direction::input, "Saved audio device is no longer available"},
        {"Mic", Direction::input, "Invalid audio device selection"},
        {"a|b|1|2", Direction::input, "Invalid audio device selection"},
        {"Windows DirectSound|Mic|first", Direction::input, "Invalid audio device selection"},
        {"Windows DirectSound|Mic|", Direction::input, "Invalid audio device selection"},
        {"Windows DirectSound|Mic|2", Direction::input, "Audio device is no longer available: Mic"},
        {"Windows DirectSound|Mic|0", Direction::input, "Audio device is no longer available: Mic"},
        {"Windows DirectSound|mic|1", Direction::input, "Audio device is no longer available: mic"},
        {"Windows WASAPI|Mic|1", Direction::input, "Audio device is no longer available: Mic"},
        {"Windows WASAPI|Line|1", Direction::output, "Audio device is no longer available: Line"},
        {"Windows WASAPI|USB Mic (unplugged)|1", Direction::input,
         "Audio device is no longer available: USB Mic (unplugged)"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_error(list, c.value, c.kind), c.error) << c.value;
}

TEST(ResolveDevice, KeysOfAllChoicesResolveBack) {
    const DeviceList list = windows_list();
    for (Direction kind : {Direction::input, Direction::output})
        for (const auto& choice : modem::device_choices(list, kind))
            EXPECT_EQ(modem::resolve_device(list, choice.key, kind), choice.index) << choice.key;
}

// A device that accepts exactly the listed (channels, rate) pairs, and remembers what was asked.
struct MadeUpDevice {
    std::vector<std::pair<int, int>> accepted;
    std::vector<std::pair<int, int>> asked;
    bool operator()(int channels, int rate) {
        asked.emplace_back(channels, rate);
        return std::ranges::find(accepted, std::pair{channels, rate}) != accepted.end();
    }
};

TEST(CaptureFormat, PrefersFullRateThenStereo) {
    using Pairs = std::vector<std::pair<int, int>>;
    struct Case {
        const char* name;
        int max_input_channels;
        std::optional<double> default_rate;
        Pairs accepted;
        std::optional<modem::CaptureFormat> chosen;
    };
    const Case cases[] = {
        {"stereo at 48 kHz", 2, 48000.0, {{1, 48000}, {2, 48000}}, modem::CaptureFormat{2, 48000}},
        {"mono at 48 kHz", 8, 44100.0, {{1, 48000}, {2, 44100}}, modem::CaptureFormat{1, 48000}},
        {"44.1 kHz mono only", 1, 44100.0, {{1, 44100}}, modem::CaptureFormat{1, 44100}},
        {"44.1 kHz stereo", 2, 44100.4, {{1, 44100}, {2, 44100}}, modem::CaptureFormat{2, 44100}},
        {"no default rate", 2, std::nullopt, {{1, 44100}}, std::nullopt},
        {"one channel never asks for two", 1, 48000.0, {{2, 48000}}, std::nullopt},
    };
    for (const auto& c : cases) {
        DeviceInfo device{"dev", "ALSA", c.max_input_channels, 0, c.default_rate};
        MadeUpDevice accepts{c.accepted, {}};
        EXPECT_EQ(modem::choose_capture_format(device, std::ref(accepts)), c.chosen) << c.name;
    }
}

TEST(CaptureFormat, AsksInFallbackOrder) {
    MadeUpDevice refuses_all;
    DeviceInfo device{"dev", "ALSA", 2, 0, 44100.0};
    EXPECT_EQ(modem::choose_capture_format(device, std::ref(refuses_all)), std::nullopt);
    EXPECT_EQ(refuses_all.asked,
              (std::vector<std::pair<int, int>>{{2, 48000}, {1, 48000}, {2, 44100}, {1, 44100}}));
}

// A capture stream converted to 48 kHz block by block, as the capture does: the blocks must
// join into one continuous signal.
std::vector<float> convert_in_blocks(const std::vector<float>& input, int rate_hz,
                                     std::size_t block) {
    modem::Resampler converter(rate_hz, modem::SAMPLE_RATE);
    std::vector<float> out;
    for (std::size_t at = 0; at < input.size(); at += block) {
        const std::size_t n = std::min(block, input.size() - at);
        const auto part = converter.process(std::span<const float>(input).subspan(at, n));
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

std::vector<float> tone(double hz, int rate_hz, std::size_t n, double amplitude = 0.5) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<float>(
            amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate_hz));
    return out;
}

// The best fit of a sine of frequency hz at 48 kHz over [from, to): what is left over relative to
// its power, in dB, its amplitude and its delay against sin(2 pi hz t) in samples.
struct SineFit {
    double residual_db = 0;
    double amplitude = 0;
    double delay_samples = 0;
};
SineFit fit_sine(const std::vector<float>& x, double hz, std::size_t from, std::size_t to) {
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double w = 2.0 * std::numbers::pi * hz * static_cast<double>(i) / 48000.0;
        const double s = std::sin(w), c = std::cos(w);
        ss += s * s, sc += s * c, cc += c * c, xs += x[i] * s, xc += x[i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det;
    const double b = (xc * ss - xs * sc) / det;
    double err = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double w = 2.0 * std::numbers::pi * hz * static_cast<double>(i) / 48000.0;
        const double e = x[i] - (a * std::sin(w) + b * std::cos(w));
        err += e * e;
    }
    const double amplitude = std::hypot(a, b);
    return {10.0 * std::log10(err / static_cast<double>(to - from) / (amplitude * amplitude / 2)),
            amplitude, -std::atan2(b, a) / (2.0 * std::numbers::pi * hz) * 48000.0};
}

TEST(Resampler, BlocksJoinIntoOneContinuousSignalAtEveryRate) {
    // Ten seconds of a 1 kHz tone in capture-sized blocks: a converter that rounded each block
    // on its own (2229 samples where 2229.1 are due at 44.1 kHz) would jump at every block and
    // drift 25 samples over the ten seconds, which the fit below shows as a large residual.
    // What the converter still holds back at the end is its filter's delay, a few ms at most.
    struct Case {
        int rate_hz;
        std::size_t block;
    };
    for (const Case c : {Case{44100, 2048}, Case{22050, 2048}, Case{32000, 2048}, Case{96000, 2048},
                         Case{44100, 1000}, Case{11025, 333}}) {
        const auto input = tone(1000.0, c.rate_hz, static_cast<std::size_t>(c.rate_hz) * 10);
        const auto out = convert_in_blocks(input, c.rate_hz, c.block);
        EXPECT_NEAR(static_cast<double>(out.size()), 480000.0, 240.0) << c.rate_hz;
        ASSERT_GT(out.size(), 470000u);
        const SineFit fit = fit_sine(out, 1000.0, 4800, 470000);
        EXPECT_LT(fit.residual_db, -60.0) << c.rate_hz;
        EXPECT_NEAR(fit.amplitude, 0.5, 0.005) << c.rate_hz;
        // The output keeps the input's time: sample k is the input at k / 48000 s.
        EXPECT_NEAR(fit.delay_samples, 0.0, 0.5) << c.rate_hz;
    }
}

TEST(Resampler, WhatLiesAboveTheNewBandIsFilteredNotFoldedIn) {
    // 30 kHz at 96 kHz has no place at 48 kHz; interpolating sample by sample would fold it
    // down to 18 kHz at almost its full level.
    const auto out = convert_in_blocks(tone(30000.0, 96000, 96000 * 2), 96000, 2048);
    ASSERT_GT(out.size(), 90000u);
    double power = 0;
    for (std::size_t i = 4800; i < 90000; ++i) power += static_cast<double>(out[i]) * out[i];
    EXPECT_LT(10.0 * std::log10(power / (90000 - 4800) / 0.125), -60.0);
}

TEST(Resampler, EmptyBlocksAndRatesOutOfRange) {
    modem::Resampler converter(44100, 48000);
    EXPECT_TRUE(converter.process({}).empty());
    EXPECT_NEAR(converter.ratio(), 48000.0 / 44100.0, 1e-12);
    EXPECT_THROW(modem::Resampler(0, 48000), modem::AudioError);
    EXPECT_THROW(modem::Resampler(44100, 1'000'000), modem::AudioError);
}

TEST(MixToMono, MeanOfChannels) {
    const std::vector<float> stereo = {1.0f, 0.0f, -0.5f, 0.25f, 0.75f, 0.75f};
    EXPECT_EQ(modem::mix_to_mono(stereo, 2), (std::vector<float>{0.5f, -0.125f, 0.75f}));
    EXPECT_EQ(modem::mix_to_mono(stereo, 1), stereo);
}

TEST(MonitorTone, OneSecondOf800HzWithFades) {
    const std::vector<float> tone = modem::monitor_tone_samples();
    ASSERT_EQ(tone.size(), 48000u);
    int crossings = 0;
    for (std::size_t k = 1; k < tone.size(); ++k)
        if ((tone[k - 1] < 0) != (tone[k] < 0)) ++crossings;
    EXPECT_NEAR(crossings, 1600, 2);
    const auto peak = [&](std::size_t from, std::size_t to) {
        float most = 0;
        for (std::size_t k = from; k < to; ++k) most = std::max(most, std::abs(tone[k]));
        return most;
    };
    EXPECT_NEAR(peak(2400, 45600), 0.2f, 1e-4);      // full level between the fades
    EXPECT_NEAR(peak(930, 990), 0.2f * 0.5f, 3e-3);  // half way up the 40 ms fade-in
    EXPECT_LT(peak(0, 60), 0.2f * 0.04f);            // the first 1.25 ms
    EXPECT_LT(peak(47940, 48000), 0.2f * 0.04f);     // the last 1.25 ms
}

}  // namespace
