// Shared between the sources of the token library.
#pragma once

#include "vexaladmin.h"

// Reads one line of a token file into buf (ADM_LINE_SIZE bytes, newline kept);
// -1 at the end, 1 for a line that does not fit (skipped whole), else 0.
int admReadLine(FILE* file, char* buf);

// What a record owns for its attach type: range lists with their counts, and
// strings. Each answers how many it filled in.
constexpr int ADM_MAX_OWNED_LISTS = 5;
constexpr int ADM_MAX_OWNED_STRINGS = 2;
int admOwnedRanges(devInfo* info, devRange** lists[], int32_t* counts[]);
int admOwnedStrings(devInfo* info, char** strings[]);
// Frees what the record owns and clears its attach-type part.
void admClearOwned(devInfo* info);
