// Print files: created by QPX_CREATE mode 1 into the spool directory and
// handed to the print command when they are closed or the session ends.
#pragma once

#include <cstdint>

// Takes a free print slot for a new spool file (its path into path, size
// bytes); the slot, or -1 with res set (TOO_MANY_FILES) when none is free or
// no file could be made.
int open_print_slot(char *path, unsigned size, uint8_t *res);
// Hands the slot's closed spool file to the print command (or, for a close
// with text and a nonzero mode, only drops the job); 0, or 1 when no process
// could be started.
int spool_print_file(int slot, int mode, int t_cnt, const char *text);
// Removes the slot's spool file and frees the slot.
void free_print_slot(int slot);
// Session end: every open print file is printed and freed.
void finish_print_slots();

// PATH for the print command: the value without empty entries, at most
// size - 1 bytes into out (without "PATH=").
void clean_search_path(const char *value, char *out, unsigned size);
