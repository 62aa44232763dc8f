/*
 * Holds the drawer's shared state and options, and filters log messages by their mask.
 */
#include "crt_state.h"

#include <cstdarg>
#include <cstdio>

#include "vxllog.h"

crtState crt;
crtOptions crt_opt;

void crt_log(uint32_t mask, const char *format, ...) {
  if (!(dbgEnable & mask) || !logFile) return;
  va_list args;
  va_start(args, format);
  vfprintf(logFile, format, args);
  va_end(args);
}
