// Services of the session monitor that the search, directory and status
// handlers call, beside those of monitor_services.h and fsio_monitor.h.
#pragma once

// Label of the current drive for the volume-label search (its root, the home
// directory shown as "~"), or its drive letter; at most size - 1 characters.
void get_cur_drive_label(char *buf, int size);
// The process's working directory no longer matches the recorded one.
void cwd_invalidate();
// Puts the DOS device name back into a search reply's text in place of the
// host name that fromfunny substituted.
void tofunny(char *text);
// Records the exit code of a DOS program.
void save_exit_code(int code);
