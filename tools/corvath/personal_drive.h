// The personal drive of a configuration: its location resolved to a host
// directory, and that directory made ready for a session (config.sys,
// command.com from the DOS root, tmp).
#pragma once

#include "path_text.h"
#include "vexalconfig.h"

// Log bit of the detailed trace lines.
constexpr unsigned CORVATH_LOG_DETAIL = 0x1;

enum class resolveResult { resolved, unresolved, no_memory };

// The host directory of the configuration's personal-drive location.
resolveResult resolve_personal_drive(const VexalConfig *config, pathText *dir);

// Makes the personal drive directory dir, or fills in what it lacks; the
// command interpreter is copied from dos_root's "dos" directory. A path that
// exists and is not a directory (a symbolic link too) is left alone. Running
// out of memory for a path ends the program with CORVATH_NO_MEMORY.
void make_personal_drive(const char *dir, const char *dos_root);
