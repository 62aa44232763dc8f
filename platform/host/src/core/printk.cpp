/*
 * Writes formatted kernel messages to one shared stream, stderr until a log is opened, under a
 * mutex separate from the kernel lock.
 */
#include "printk_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace hk {

namespace {
std::mutex g_log_lock;
FILE* g_log = nullptr;
}  // namespace

bool printk_open(const std::string& path) {
  std::lock_guard<std::mutex> guard(g_log_lock);
  FILE* f = std::fopen(path.c_str(), "ae");
  if (!f) return false;
  if (g_log) std::fclose(g_log);
  g_log = f;
  return true;
}

}  // namespace hk

extern "C" int printk(const char* format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  std::lock_guard<std::mutex> guard(hk::g_log_lock);
  FILE* out = hk::g_log ? hk::g_log : stderr;
  std::fputs(text, out);
  std::fflush(out);
  // Counts the full text, so it can exceed the 1023 characters written.
  return n;
}
