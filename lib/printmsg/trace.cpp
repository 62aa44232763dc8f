// Trace lines of the message printer.
#include <cstdarg>

#include "pm_internal.h"
#include "vxllog.h"

// Gates log output on an open log and a nonzero mask; trace lines also need LOG_LIB_TRACE.
bool pm_logging_on() { return logFile && dbgEnable; }

void pm_trace(const char *format, ...) {
  if (!logFile || !(dbgEnable & LOG_LIB_TRACE)) return;
  va_list ap;
  va_start(ap, format);
  vfprintf(logFile, format, ap);
  va_end(ap);
}
