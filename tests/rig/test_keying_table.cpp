// The one keying path of the program against every radio family and keying method (the
// families of keying_families.h). Each row keys the way transmit does (a keyed scope around a
// pre-roll wait) or the way both PTT tests do, while the radio refuses the key-on, refuses the
// key-off, or the operator stops. Whatever happens, the radio ends unkeyed or the controller
// still holds its key-off.
#include <gtest/gtest.h>

#include "keying_families.h"
#include "rig/keying.h"

using namespace rigtest;
using namespace std::chrono_literals;

namespace {

enum class Failure { none, key_on_refused, key_off_refused, stopped };
enum class Path { transmit, ptt_test };

const char* failure_name(Failure f) {
    switch (f) {
        case Failure::none:
            return "no failure";
        case Failure::key_on_refused:
            return "key-on refused";
        case Failure::key_off_refused:
            return "key-off refused";
        case Failure::stopped:
            return "stopped while keyed";
    }
    return "";
}

TEST(KeyingTable, EveryFamilyEndsUnkeyedOrKeepsItsKeyOff) {
    const Failure failures[] = {Failure::none, Failure::key_on_refused, Failure::key_off_refused,
                                Failure::stopped};
    for (const char* name : KEYING_FAMILIES) {
        for (const Path path : {Path::transmit, Path::ptt_test}) {
            for (const Failure failure : failures) {
                const std::string row = std::string(name) + " / " +
                                        (path == Path::transmit ? "transmit" : "PTT test") + " / " +
                                        failure_name(failure);
                auto family = make_family(name, failure != Failure::key_on_refused);
                ASSERT_TRUE(family) << row << ": no connection";
                rig::RadioController& controller = family->controller();
                if (failure == Failure::key_on_refused) family->refuse_key_on();

                // What happens while the transmitter is keyed: the operator stops, or the
                // radio starts refusing. Asked by every wait step.
                std::optional<bool> keyed_seen;
                int asked = 0;
                const auto during = [&] {
                    ++asked;
                    if (!keyed_seen) {
                        keyed_seen = family->transmitting();
                        if (failure == Failure::key_off_refused) family->refuse_key_off();
                    }
                    return failure == Failure::stopped;
                };
                bool keyed = false, released = false, held_fully = false;
                if (path == Path::transmit) {
                    rig::KeyedScope key(controller, family->method());
                    keyed = key.keyed();
                    if (keyed) held_fully = rig::hold_for(300ms, during);
                    released = key.release();
                } else {
                    const auto result = rig::run_ptt_test(controller, family->method(), during);
                    keyed = result.keyed;
                    released = result.released;
                    // The wait asks every 10 ms; a stop ends it at the first.
                    held_fully = asked > 1;
                }

                EXPECT_EQ(keyed, failure != Failure::key_on_refused) << row;
                if (keyed) {
                    EXPECT_EQ(keyed_seen, true) << row << ": radio not keyed";
                }
                EXPECT_EQ(held_fully, keyed && failure != Failure::stopped) << row;
                if (failure == Failure::stopped) {
                    EXPECT_EQ(asked, 1) << row;
                }
                if (failure == Failure::key_off_refused) {
                    EXPECT_FALSE(released) << row;
                    // Unconfirmed, the key-off stays ready for the close and a dying process.
                    EXPECT_TRUE(controller.key_off_armed()) << row;
                    if (family->obey_again()) {
                        controller.disconnect();
                        EXPECT_TRUE(eventually([&] { return family->transmitting() == false; }))
                            << row << ": the close did not unkey";
                    }
                    continue;
                }
                // Nothing left keyed without the controller knowing.
                EXPECT_TRUE(released || controller.key_off_armed()) << row;
                if (released) {
                    EXPECT_FALSE(controller.key_off_armed()) << row;
                }
                EXPECT_TRUE(eventually([&] { return family->transmitting() != true; }))
                    << row << ": left keyed";
            }
        }
    }
}

}  // namespace
