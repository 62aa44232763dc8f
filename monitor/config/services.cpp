/*
 * Provides process id, allocation, notices, DOS version lookup and lock tracing to the rest of the
 * monitor. Several functions keep static state, so that a value is computed once or a message is
 * shown once.
 */
#include "services.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/mon_state.h"
#include "drive_paths.h"
#include "printmsg.h"
#include "rlock/rlock.h"
#include "vxllog.h"

namespace {
bool malloc_reported = false;

void alloc_failed(const char *what, size_t size) {
  // Saved before any logging, which may itself change errno.
  int err = errno;
  debug_printf("%s %d failed errno=%d\n", what, int(size), err);
  if (malloc_reported) return;
  malloc_reported = true;
  printmsg("MALLOC_FAIL", PM_LOGONLY, stderr, "%d%d", int(size), err);
}
}  // namespace

pid_t getMyPid() {
  static pid_t pid = getpid();
  return pid;
}

void *memoryAlloc(size_t size) {
  void *p = malloc(size);
  if (!p) alloc_failed("memoryAlloc", size);
  return p;
}

// On failure the old block is still allocated and still the caller's, as with realloc.
void *morememoryAlloc(void *pointer, size_t size) {
  void *p = realloc(pointer, size);
  if (!p) alloc_failed("morememoryAlloc", size);
  return p;
}

void noSpaceNotify(int code) {
  static bool shown[3];
  mon_log(MON_LOG_GENERAL, "noSpaceNotify: No space in shared mem table %d\n", code);
  static const char *const kIds[3] = {"NO_SPACE_OPEN_FILE", "NO_SPACE_FILE_HDR", "NO_SPACE_REC_LOCK"};
  // Codes 24, 25 and 26 select the three messages, each shown once per process; other codes are
  // only logged.
  int i = code - 24;
  if (i < 0 || i > 2 || shown[i]) return;
  shown[i] = true;
  printmsg(kIds[i], 0, stderr, nullptr);
}

const char *get_dos_version() {
  static std::string version;
  // Only a version that was found is cached, so a missing or malformed file is read again on the
  // next call.
  if (!version.empty()) return version.c_str();
  std::string file = drives_loc.sdos_root + "/version.dos";
  FILE *f = fopen(file.c_str(), "r");
  if (!f) return "";
  char line[22] = "";
  if (!fgets(line, sizeof line, f)) line[0] = 0;
  fclose(f);
  if (strncmp(line, "DOSVER=\"", 8) != 0) return "";
  std::string v;
  for (const char *p = line + 8; *p && *p != '"' && *p != '\n' && v.size() < 11; ++p) v += *p;
  version = v;
  return version.c_str();
}

void dos_log_callback(int on) {
  // The value 0 stays in place unless tracing is both requested and enabled in dbgEnable.
  rlockOption option{RLOPT_TRACE, 0};
  if (on && (dbgEnable & MON_LOG_RLOCK)) {
    debug_printf("rlock logs on\n");
    option.value = reinterpret_cast<uintptr_t>(logFile);
  } else {
    debug_printf("rlock logs off\n");
  }
  rlockSetOption(&option);
}
