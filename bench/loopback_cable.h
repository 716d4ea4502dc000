// The real-time audio cable looped back on itself for one benchmark process: what it plays on
// cable_out it hears again on cable_in, as a radio's receiver hears the band.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace bench {

inline std::string audio_cable_script() {
    return std::string(MORIVANE_SOURCE_DIR) + "/tools/audio-cable.sh";
}

// Starts a private cable daemon in work/cable and points this process's ALSA, PulseAudio client
// and JACK probe at it. False when the daemon did not start.
inline bool start_loopback_cable(const std::filesystem::path& work) {
    if (std::system(
            ("bash '" + audio_cable_script() + "' start '" + (work / "cable").string() + "'")
                .c_str()) != 0)
        return false;
    const std::string server = "unix:" + (work / "cable" / "native").string();
    std::ofstream(work / "asound.conf")
        << "pcm.cable_out { type asym playback.pcm { type pulse server \"" << server
        << "\" device \"cable_a\" } }\n"
        << "pcm.cable_in { type asym capture.pcm { type pulse server \"" << server
        << "\" device \"cable_a.monitor\" } }\n"
        << "pcm.!default { type asym playback.pcm \"cable_out\" capture.pcm \"cable_in\" }\n";
    setenv("ALSA_CONFIG_PATH", (work / "asound.conf").c_str(), 1);
    setenv("HOME", (work / "cable" / "client-a").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (work / "cable" / "client-a").c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    return true;
}

// Stops the daemon that start_loopback_cable started in work/cable.
inline void stop_loopback_cable(const std::filesystem::path& work) {
    std::system(
        ("bash '" + audio_cable_script() + "' stop '" + (work / "cable").string() + "'").c_str());
}

}  // namespace bench
