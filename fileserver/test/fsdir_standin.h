// STAND-IN for the session monitor services of fsdir_monitor.h, for tests
// only: the drive label, and records of the calls that have no effect here.
#pragma once

// Label get_cur_drive_label answers; empty: the current drive's root with
// the home directory shown as "~", or its drive letter when it has no root.
void standin_set_label(const char *label);
// Count of cwd_invalidate calls, and the last exit code saved (-1: none).
int standin_cwd_invalidations();
int standin_exit_code();
