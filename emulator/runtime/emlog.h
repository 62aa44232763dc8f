// The emulator's log file. Lines are formatted into a buffer and written when
// it fills or is flushed; the trace build flushes after every line and, with
// trace bit 0x20000000, syncs the file too. Without a log (never opened, or
// refused) lines go nowhere.
#pragma once

#include <stdint.h>

// The trace mask, taken from the parameter block at start-up.
extern uint32_t emTraceMask;
constexpr uint32_t EM_TRACE_FSYNC = 0x20000000;

// Opens the log at path, never through a symbolic link, created with mode 0600
// and emptied; only a regular file of the process's user is taken. False
// (and no log) otherwise.
bool emLogOpen(const char* path);
bool emLogIsOpen();
// The log's descriptor, -1 without a log.
int emLogFd();
void emLog(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void emLogFlush();
// The log's length after a flush (seeked to its end), -1 without a log.
int32_t emLogEnd();
// Removes the log file, but only while its path still names the file opened.
void emLogRemove();
void emLogClose();
