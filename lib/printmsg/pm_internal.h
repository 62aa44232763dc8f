// Helpers shared by the parts of the message printer.
#pragma once

#include <cstdio>

// Nonzero log mask and an open stream.
bool pm_logging_on();
// A trace line of the printer, written under the libraries' trace bit.
void pm_trace(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The per-user save file of messages ("~/.vexal/save_msg.<program>"), kept only
// by the programs that have one; nullptr otherwise or when it cannot be used.
FILE *pm_open_save_file();
void pm_close_save_file(FILE *save);
