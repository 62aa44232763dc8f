/*
 * Formats a printf-style line into a 512-byte stack buffer and hands it to OutputDebugStringA.
 */
#include "debug_log.h"

#include "text.h"
#include "win_api.h"

void debug_log(const char* format, ...) {
  char line[512];
  TextBuilder tb;
  tb_start(&tb, line, sizeof line);
  va_list args;
  va_start(args, format);
  tb_vformat(&tb, format, args);
  va_end(args);
  OutputDebugStringA(line);
}
