// The DOS startup files a user can edit: their paths by kind, whether one can
// be edited, and its exclusive creation.
#pragma once

#include <string>

// File kinds of editStartupFile.
enum : int {
  STARTUP_SYSTEM_AUTOEXEC = 1,
  STARTUP_PERSONAL_AUTOEXEC = 2,
  STARTUP_SYSTEM_CONFIG = 3,
  STARTUP_PERSONAL_CONFIG = 4,
  STARTUP_GIVEN_PATH = 5,
};
// Longest startup path.
constexpr size_t STARTUP_PATH_MAX = 1023;

// The current startup path: set by editStartupFile.
extern std::string startupPath;

// Sets startupPath for the kind (the given path for kind 5): the system-wide
// files below VARVEXAL's "dosroot", the personal ones on the personal drive,
// which must be a host directory. Empty when unknown or too long.
void editStartupFile(int kind, const char *path);
// 1 when the kind's path is known and the file exists or the user is root.
int canEditSystemFile(int kind, int is_root);
// Creates startupPath exclusively, never through a link, with mode 0666 less
// the creation mask. 0, or -1 with errno set.
int createStartupFile();
