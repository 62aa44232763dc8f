// Shared between the sources of the configuration library.
#pragma once

#include "vexalconfig.h"

#include <cstdio>

// Whether a "windowsmode=enhanced" line asks the kernel module (off while the
// body of a file is read).
extern bool cfgCheckEnhMode;

// One "key=value" line; CFG_PARSE_INTERNAL_ERROR when the value holds a newline
// or the line would be longer than a reader accepts, CFG_SYSERR on a write error.
int cfgPutLine(FILE* file, const char* key, const char* value);

// The drive key's handlers.
int cfgReadDrive(VexalConfig* config, char* value);
int cfgWriteDrives(FILE* file, const VexalConfig* config, const char* key);

// Replaces *field by a copy of value (null for an empty value); false on no memory.
bool cfgSetString(char** field, const char* value);

// A new string of the parts joined, or null.
char* cfgJoin(const char* a, const char* b, const char* c = "", const char* d = "", const char* e = "");
