// The rigsim program as an operator runs it: a process that prints its terminal, serves the
// controllers, survives the port being closed and reopened, and stops when its input closes.
#include <gtest/gtest.h>

#include "rig/civ.h"
#include "rig/yaesu.h"
#include "sim_support.h"

using namespace rigtest;
using namespace std::chrono_literals;

namespace {

const std::string RIGSIM = std::string(MORIVANE_BIN_DIR) + "/rigsim";

TEST(RigsimProgram, ServesAnIcomRadioAcrossReconnects) {
    Child sim({RIGSIM, "--model", "IC-705", "--echo", "--transceive", "--trace"});
    ASSERT_TRUE(sim.started());
    const auto path = sim.read_line(5s);
    ASSERT_TRUE(path && path->starts_with("/dev/")) << path.value_or("(nothing)");

    rig::CIVController civ(0xA4, "IC-705");
    for (int round = 0; round < 2; ++round) {
        const auto status = civ.connect(*path, "57600");
        ASSERT_TRUE(status.connected) << "round " << round << ": " << status.message;
        EXPECT_TRUE(civ.set_frequency(50'313'000));
        EXPECT_EQ(civ.read_frequency(), 50'313'000);
        EXPECT_TRUE(civ.set_ptt(true));
        EXPECT_EQ(civ.read_transmitting(), true);
        EXPECT_TRUE(civ.set_ptt(false));
        civ.disconnect();
    }

    sim.close_stdin();
    EXPECT_TRUE(sim.wait(2s));  // its input closed: it stops by itself
    EXPECT_TRUE(WIFEXITED(sim.exit_status) && WEXITSTATUS(sim.exit_status) == 0);
    const std::string trace = sim.read_rest(1s);
    EXPECT_NE(trace.find("rx FE FE A4 E0 05 00 30 31 50 00 FD @57600"), std::string::npos) << trace;
    EXPECT_NE(trace.find("tx=on"), std::string::npos);
    // The last command it heard left the radio released.
    const auto last = trace.rfind("rx ");
    ASSERT_NE(last, std::string::npos);
    EXPECT_NE(trace.find("tx=off", last), std::string::npos) << trace.substr(last);
}

TEST(RigsimProgram, ServesAYaesuRadioAndStopsOnInterrupt) {
    Child sim({RIGSIM, "--model", "FTX-1", "--echo", "--mode", "8"});
    const auto path = sim.read_line(5s);
    ASSERT_TRUE(path);
    rig::YaesuController cat("FTX-1");
    ASSERT_TRUE(cat.connect(*path, "AUTO").connected);
    EXPECT_EQ(cat.status().baud, 38400);
    EXPECT_TRUE(cat.set_ptt(true));
    EXPECT_TRUE(cat.set_ptt(false));

    sim.send_line("off");  // the operator switches the radio off
    EXPECT_TRUE(eventually([&] { return !cat.read_frequency(); }, 3s));
    sim.send_line("on");
    EXPECT_TRUE(eventually([&] { return cat.read_frequency() == 14'074'000; }, 3s));

    sim.interrupt();
    EXPECT_TRUE(sim.wait(2s));
    EXPECT_TRUE(WIFEXITED(sim.exit_status) && WEXITSTATUS(sim.exit_status) == 0);
}

TEST(RigsimProgram, RefusesUnknownOptionsAndModels) {
    for (const auto& args : {std::vector<std::string>{RIGSIM, "--model", "TS-590"},
                             std::vector<std::string>{RIGSIM, "--bogus"}}) {
        Child sim(args);
        EXPECT_EQ(sim.read_line(5s), std::nullopt);  // no terminal path
        ASSERT_TRUE(sim.wait(5s));
        EXPECT_TRUE(WIFEXITED(sim.exit_status) && WEXITSTATUS(sim.exit_status) == 2);
    }
}

}  // namespace
