// Small services of the monitor that the file server and other parts call.
#pragma once

#include <cstddef>
#include <sys/types.h>

pid_t getMyPid();
void *memoryAlloc(size_t size);
void *morememoryAlloc(void *pointer, size_t size);
void noSpaceNotify(int code);
// DOSVER of the shared DOS installation's version file; empty when unknown.
const char *get_dos_version();
void dos_log_callback(int on);
