// The shared record-lock tables and the per-user Windows session lock, taken
// after the virtual machine process has started.
#pragma once

// Message id for a result of VexalLockWinSession other than 1; nullptr for 1.
const char *win_lock_message(int result);
// Takes the Windows session lock of a non-DOS session; fatal when refused.
void lock_win_session();
// Record-lock options from the settings, then the attach; fatal on failure.
void set_rlock_options();
