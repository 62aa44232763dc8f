/*
 * Joins path texts in memory taken through corvath_alloc. join_texts reports a failed allocation
 * as an empty result, and the two callers below turn that into a log line and an exit.
 */
#include "path_text.h"

#include <cstring>

#include "vexalconfig.h"
#include "vxllog.h"

void *(*corvath_alloc)(size_t size) = malloc;

namespace {

[[noreturn]] void out_of_memory(const char *line, int status) {
  if (logFile) debug_printf("%s", line);
  log_flush();
  exit(status);
}

}  // namespace

pathText join_texts(const char *a, const char *b, const char *c) {
  size_t la = strlen(a), lb = strlen(b), lc = strlen(c);
  auto *text = static_cast<char *>(corvath_alloc(la + lb + lc + 1));
  if (!text) return pathText();
  memcpy(text, a, la);
  memcpy(text + la, b, lb);
  // The extra byte is the terminating zero: "/var/vexal" and "/dosroot" take 10 + 8 + 0 + 1 = 19
  // bytes.
  memcpy(text + la + lb, c, lc + 1);
  return pathText(text);
}

pathText join_or_exit(const char *a, const char *b, const char *c) {
  pathText text = join_texts(a, b, c);
  if (!text) out_of_memory("Could not allocate memory.\n", CORVATH_NO_MEMORY);
  return text;
}

pathText dos_root_or_exit(const char *var) {
  pathText root = join_texts(var, "/dosroot");
  if (!root) out_of_memory("Could not allocate memory for drive configuration.\n", CFG_MEMORY);
  return root;
}
