// What the stand-ins of the X tests share: recording how they were started in
// a record file of their own.
#pragma once

// Appends the argument vector (NUL after each argument, a newline after the
// vector) to STANDIN_RECORDS/<name>.record when STANDIN_RECORDS is set.
void recordSibling(const char *name, int argc, char **argv);
