/*
 * Holds the one shared state object and prints log text when mask and file allow.
 */
#include "keyterm_state.h"

#include <cstdarg>
#include <cstdio>

#include "vxllog.h"

keytermState kt;

void kt_log(uint32_t mask, const char *format, ...) {
  if (!(dbgEnable & mask) || !logFile) return;
  va_list args;
  va_start(args, format);
  vfprintf(logFile, format, args);
  va_end(args);
}
