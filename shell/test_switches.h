// The program's test switches: environment variables named MORIVANE_TEST_* through which the
// program's own tests drive a running process (no message boxes, the status bar echoed, a
// first run answered, a transmission at start). Every switch is read here and nowhere else.
//
// They are built in only when the build option MORIVANE_TEST_SWITCHES is on, as it is by
// default for development builds. Without them every switch reads as unset whatever the
// environment holds, so no variable can make a shipped program key a transmitter or hide its
// messages. What is installed or packaged never has them: a build with the option on also links
// the program with this file compiled without them, and installs that one (app/CMakeLists.txt).
//
// The switches, and who reads them:
//   MORIVANE_TEST_NO_DIALOGS=1        start-up and main window: a warning goes to standard
//                                     error instead of a message box (app/startup.h)
//   MORIVANE_TEST_FAIL_MAIN_WINDOW=1  MORIVANE_TEST_ECHO_STATUS=1  MORIVANE_TEST_TRANSMIT=<text>
//   MORIVANE_TEST_FIRST_RUN=close | <entry>|<call>
//                                     main window (ui/main_window.h)
#pragma once

#include <QString>

namespace shell {

// Whether this build reads its test switches at all.
bool test_switches_built_in();

// The switch's value; empty when unset, or always when the switches are not built in.
QString test_switch(const char* name);

// The switch holds "1".
bool test_switch_on(const char* name);

}  // namespace shell
