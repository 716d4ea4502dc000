#include "shell/version.h"

namespace shell {

// Given by the build from the project's version; only this file is compiled with it.
const char* const VERSION = MORIVANE_VERSION;

}  // namespace shell
