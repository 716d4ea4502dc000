// An independent CI-V client, Hamlib's rigctl, reads and sets the frequency of the simulated
// IC-7300: the simulator speaks real CI-V, not just what our controller expects.
#include <gtest/gtest.h>

#include <filesystem>

#include "sim_support.h"

using namespace rigtest;
using namespace std::chrono_literals;

namespace {

constexpr const char* RIGCTL = "/usr/bin/rigctl";
constexpr const char* IC7300_MODEL = "3073";

// Runs rigctl with `commands` against the port; its output lines.
std::vector<std::string> rigctl(const std::string& port, std::vector<std::string> commands) {
    std::vector<std::string> argv = {RIGCTL, "-m", IC7300_MODEL, "-r", port, "-s", "19200"};
    argv.insert(argv.end(), commands.begin(), commands.end());
    Child child(argv);
    std::vector<std::string> lines;
    const auto deadline = Clock::now() + 20s;
    while (Clock::now() < deadline) {
        const auto line = child.read_line(20s);
        if (!line) break;
        lines.push_back(*line);
    }
    EXPECT_TRUE(child.wait(5s));
    EXPECT_TRUE(WIFEXITED(child.exit_status) && WEXITSTATUS(child.exit_status) == 0);
    return lines;
}

TEST(HamlibRigctl, ReadsAndSetsTheSimulatedIc7300) {
    if (!std::filesystem::exists(RIGCTL)) GTEST_SKIP() << "rigctl (libhamlib-utils) not installed";
    for (const bool echo : {false, true}) {
        rigsim::IcomOptions options;
        options.echo = echo;
        IcomSim radio(options);
        EXPECT_EQ(rigctl(radio.sim.path(), {"f"}), std::vector<std::string>{"14074000"})
            << "echo " << echo;
        rigctl(radio.sim.path(), {"F", "7041500"});
        EXPECT_EQ(radio.state().frequency_hz, 7'041'500) << "echo " << echo;
        EXPECT_EQ(rigctl(radio.sim.path(), {"f"}), std::vector<std::string>{"7041500"});
    }
}

}  // namespace
