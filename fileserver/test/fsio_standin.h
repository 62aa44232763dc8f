// STAND-IN for the session monitor services of fsio_monitor.h, for tests
// only: guest regions through the stand-in's guest memory, the personal drive,
// and records of the calls that have no effect here.
#pragma once

#include <vector>

// The personal drive's number and host root (get_drive_root answers it).
void standin_set_pers_drive(int drive, const char *root);
// Codes noSpaceNotify was called with, and the count of vexal_cleanup calls.
const std::vector<int> &standin_no_space_codes();
int standin_cleanups();
