// Paths relative to the user's home directory, as DOS drive tokens and volume
// dialogs name them ("H/vol/c.vol").
#pragma once

#include <string>

// An absolute path unchanged; any other path below the home directory, a
// leading "H/" dropped first.
std::string expandHomePath(const char *path);

// The volume file of a DOS drive token's drive name: a name whose last but one
// character is "," loses its last two, then expandHomePath.
std::string driveVolumePath(const char *drivename);
