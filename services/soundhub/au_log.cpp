// The traces and the plug-in's log lines. plugin_log lives here, beside a
// function the program calls, so that it is linked into every soundhub and
// exported to the plug-in it loads.
#include "au_log.h"

#include <cstdarg>
#include <cstdio>

#include "plugins/output_plugin.h"

namespace {
void write_line(uint32_t mask, const char *format, va_list ap) {
  if (!logFile || !(dbgEnable & mask)) return;
  vfprintf(logFile, format, ap);
}
}  // namespace

void au_log(uint32_t mask, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  write_line(mask, format, ap);
  va_end(ap);
}

void plugin_log(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  write_line(PLUGIN_LOG_MASK, format, ap);
  va_end(ap);
}
