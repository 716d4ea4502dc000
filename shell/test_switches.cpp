/*
 * Reads a switch from the environment only in builds with switches built in; otherwise every
 * switch reads as empty, and only exactly "1" counts as on.
 */
#include "shell/test_switches.h"

#include <QtGlobal>

namespace shell {

bool test_switches_built_in() {
#if MORIVANE_TEST_SWITCHES
    return true;
#else
    return false;
#endif
}

QString test_switch(const char* name) {
    if (!test_switches_built_in()) return {};
    return qEnvironmentVariable(name);
}

bool test_switch_on(const char* name) {
    return test_switch(name) == QStringLiteral("1");
}

}  // namespace shell
