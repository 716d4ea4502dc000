// The factory: rig settings in, the right unconnected controller out, or the problem to word.
#include <gtest/gtest.h>

#include "rig/civ.h"
#include "rig/controller_factory.h"
#include "rig/radio.h"
#include "rig/yaesu.h"
#include "sim_support.h"

using namespace rigtest;
using shell::ConfigTree;

namespace {

TEST(ControllerFactory, BuildsTheControllerOfTheModelsMaker) {
    struct Case {
        const char* name;
        ConfigTree settings;
        bool yaesu;
        // Holds the CI-V address for Icom models and the stop-bit count for Yaesu models, so one
        // column covers both makers.
        int address_or_stopbits;
    };
    // The civ_address values are read as hex: "94" gives 0x94, "1" gives 0x01. Without
    // cat_stopbits, FT-991 defaults to 2 stop bits and FTX-1 to 1.
    const Case cases[] = {
        {"IC-7300", {{"model", "IC-7300"}, {"civ_address", "94"}, {"ptt", "RTS"}}, false, 0x94},
        {"IC-705 at 01", {{"model", "IC-705"}, {"civ_address", "1"}}, false, 0x01},
        {"FTX-1 default stop bits", {{"model", "FTX-1"}, {"ptt", "CAT"}}, true, 1},
        {"FT-991 default stop bits", {{"model", "FT-991 / FT-991A"}}, true, 2},
        {"FT-991 one stop bit", {{"model", "FT-991 / FT-991A"}, {"cat_stopbits", 1}}, true, 1},
        {"Yaesu ignores the address",
         {{"model", "FTX-1"}, {"civ_address", "ZZ"}, {"cat_stopbits", 2}},
         true,
         2},
    };
    for (const auto& c : cases) {
        const auto controller = rig::create_controller(rig::read_rig_settings(c.settings));
        ASSERT_TRUE(controller) << c.name;
        // model() reports the model string exactly as it was given in the settings.
        EXPECT_EQ(controller->model(), c.settings["model"].get<std::string>()) << c.name;
        // The factory only builds the controller; the controller comes back with no port open.
        EXPECT_FALSE(controller->is_open()) << c.name;
        // The downcasts show which concrete controller the factory chose. Exactly one of them must
        // succeed for each case.
        const auto* yaesu = dynamic_cast<const rig::YaesuController*>(controller.get());
        const auto* civ = dynamic_cast<const rig::CivController*>(controller.get());
        EXPECT_EQ(yaesu != nullptr, c.yaesu) << c.name;
        EXPECT_EQ(civ != nullptr, !c.yaesu) << c.name;
        EXPECT_EQ(yaesu ? yaesu->stopbits()
                  : civ ? civ->address()
                        : -1,
                  c.address_or_stopbits)
            << c.name;
    }
}

TEST(ControllerFactory, LetsValidationFailuresThrough) {
    struct Case {
        const char* name;
        ConfigTree settings;
        rig::Problem problem;
    };
    // Five models and settings, each expected to fail with its own problem: with no civ_address
    // the address is not hex, E0 is out of range, the model is unknown, RTS keying is not allowed
    // for this Yaesu, and three stop bits are refused.
    const Case cases[] = {
        {"default configuration", {{"model", "IC-7300"}}, rig::Problem::address_not_hex},
        {"controller's own address",
         {{"model", "IC-7300"}, {"civ_address", "E0"}},
         rig::Problem::address_range},
        {"unknown model", {{"model", "TS-590"}, {"civ_address", "94"}}, rig::Problem::no_model},
        {"Yaesu keyed by RTS", {{"model", "FTX-1"}, {"ptt", "RTS"}}, rig::Problem::ptt_method},
        {"three stop bits",
         {{"model", "FT-991 / FT-991A"}, {"cat_stopbits", 3}},
         rig::Problem::stopbits},
    };
    for (const auto& c : cases) {
        try {
            (void)rig::create_controller(rig::read_rig_settings(c.settings));
            ADD_FAILURE() << c.name << ": no error";
        } catch (const rig::ValidationError& e) {
            EXPECT_EQ(e.problem(), c.problem) << c.name;
        }
    }
}

// From the saved settings to a radio that answers, as the main window does it.
TEST(ControllerFactory, BuiltControllersTalkToTheirRadios) {
    rigsim::IcomOptions icom;
    icom.address = 0x98;
    IcomSim ic7610(icom);
    // Address 98 in the settings matches the simulator's 0x98. Any other address would make
    // connect find no reply.
    auto civ = rig::create_controller(rig::read_rig_settings(
        {{"model", "IC-7610"}, {"civ_address", "98"}, {"com_port", ic7610.sim.path()}}));
    EXPECT_TRUE(civ->connect(ic7610.sim.path(), "9600").connected);

    rigsim::YaesuOptions yaesu;
    yaesu.model = "FTX-1";
    YaesuSim ftx1(yaesu);
    auto cat = rig::create_controller(rig::read_rig_settings({{"model", "FTX-1"}, {"ptt", "CAT"}}));
    EXPECT_EQ(cat->connect(ftx1.sim.path(), "38400").problem, rig::Problem::none);
    EXPECT_EQ(cat->family(), rig::RadioFamily::yaesu);
    // The default stop-bit count for FTX-1 reaches the port that connect opens.
    EXPECT_EQ(ftx1.sim.client_stop_bits(), 1);
}

}  // namespace
