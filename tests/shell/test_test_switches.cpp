// The test switches read the environment only in a build that has them: built twice, once as
// the project is configured and once with the switches left out, as a packaged build has it.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>
#include <cstdlib>

#include "shell/test_switches.h"

namespace {

TEST(TestSwitches, ReadOnlyWhenBuiltIn) {
#ifdef EXPECT_SWITCHES_OFF
    const bool built_in = false;
#else
    const bool built_in = true;
#endif
    ASSERT_EQ(shell::test_switches_built_in(), built_in);
    qputenv("MORIVANE_TEST_NO_DIALOGS", QByteArray("1"));
    qputenv("MORIVANE_TEST_TRANSMIT", QByteArray("CQ CQ DE JA1ZZZ"));
    qputenv("MORIVANE_TEST_ECHO_STATUS", QByteArray("yes"));
    qunsetenv("MORIVANE_TEST_FAIL_MAIN_WINDOW");

    EXPECT_EQ(shell::test_switch_on("MORIVANE_TEST_NO_DIALOGS"), built_in);
    EXPECT_EQ(shell::test_switch("MORIVANE_TEST_TRANSMIT"),
              built_in ? QStringLiteral("CQ CQ DE JA1ZZZ") : QString());
    // Only "1" turns a switch on.
    EXPECT_FALSE(shell::test_switch_on("MORIVANE_TEST_ECHO_STATUS"));
    EXPECT_FALSE(shell::test_switch_on("MORIVANE_TEST_FAIL_MAIN_WINDOW"));
    EXPECT_TRUE(shell::test_switch("MORIVANE_TEST_FAIL_MAIN_WINDOW").isEmpty());
}

}  // namespace
