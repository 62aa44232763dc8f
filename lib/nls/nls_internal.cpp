/*
 * Writes printf-style messages to the log stream when it is open and the mask allows, flushing
 * after each, and reads the number out of "pc" names.
 */
#include "nls_internal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vxllog.h"

namespace {

void write_line(const char *format, va_list args) {
  vfprintf(logFile, format, args);
  fflush(logFile);
}

}  // namespace

void nls_log(const char *format, ...) {
  if (!logFile || !dbgEnable) return;
  va_list args;
  va_start(args, format);
  write_line(format, args);
  va_end(args);
}

void nls_log_masked(uint32_t mask, const char *format, ...) {
  if (!logFile || !(dbgEnable & mask)) return;
  va_list args;
  va_start(args, format);
  write_line(format, args);
  va_end(args);
}

int nls_pc_number(const char *name) {
  if (!name || strncmp(name, "pc", 2) != 0) return -1;
  size_t digits = strlen(name + 2);
  // Four digits at most keep atoi in range: "pc1252" gives 1252, "pc" and "pc12a" give -1.
  if (digits == 0 || digits > 4 || strspn(name + 2, "0123456789") != digits) return -1;
  return atoi(name + 2);
}
