// Creating the session's generated files.
#pragma once

#include <cstdio>

// Creates path as a new file of mode 0600 owned by the real user (a stale file
// of that name is removed first; a link is never followed). nullptr on failure.
FILE *create_private_file(const char *path);
