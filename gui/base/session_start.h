// Handing a configuration over to the session monitor: the temporary
// configuration's name, dos's argument vector, and the replacement of this
// process by dos (or another program) with only descriptors 0-2 open.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// ".tmp" and the process id: the temporary configuration dos is named.
std::string tempConfigName(pid_t pid);
// "dos" (a DOS session) or "win", "+k" and the temporary name, "+x" (dos keeps
// the configuration until the session ends, then deletes it).
std::vector<std::string> dosArguments(bool dos_session, const std::string &temp_name);
// Replaces the process by "dos" (searched along PATH) with the arguments;
// every descriptor from 3 up is closed by the exec. Returns only when the exec
// failed, with its errno.
int replaceByDos(const std::vector<std::string> &args);
// The same for the program at the path (not searched along PATH).
int replaceByProgram(const char *path, const std::vector<std::string> &args);
