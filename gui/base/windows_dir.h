// The directory of the user's personal Windows installation.
#pragma once

#include <string>

struct VexalConfig;

// The configuration's Windows directory: for a Windows configuration whose
// personal drive's path expands to a non-empty one, that path, "/" and
// windowsdir ("windows" when unset or empty); else "".
std::string windowsDirOf(const VexalConfig *config);

// windowsDirOf the user's "win" configuration, computed once and kept.
const std::string &windowsInstallDir();
