// The DOS command line and the text helpers of the monitor.
#pragma once

#include <string>

constexpr int DOS_CMDLINE_MAX = 125;

// Writes the DOS command line (room for 126 characters and a NUL) from the
// command words argv[0..argc-1].
void dosx_pcl(int calltype, const char *short_name, const char *default_dir, const char *first_word, char *out,
              int argc, char **argv);
int check_spcl_msg(bool no_command_wanted);
// Number of characters copied; the NUL is written but not counted.
int copy_len(char *to, const char *from);

// In-place helpers; each stops at a NUL or a line feed.
void slash_to_backslash(char *text);
void dash_to_slash(char *text);
char *last_slash(char *path);
int copy_without_nul(char *to, const char *from);
