/*
 * Holds the start-up and session records shared across the monitor, with small helpers that log
 * and look up settings from them.
 */
#include "mon_state.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "vxlenv.h"
#include "vxllog.h"

MonStartup mon;
MonSession sess;

void mon_log(uint32_t mask, const char *format, ...) {
  if (!logFile || !(dbgEnable & mask)) return;
  va_list ap;
  va_start(ap, format);
  vfprintf(logFile, format, ap);
  va_end(ap);
  // Flushed per line, so that a later fork does not copy unwritten text into the child.
  fflush(logFile);
}

bool mon_privileged() { return mon.saved_euid != mon.real_uid; }

const char *mon_trusted_setting(const char *name) {
  if (!mon_privileged()) return getVexalEnv(name);
  static vexalEnvCache defaults = nullptr;
  return getVexalEnvFile(name, VEXAL_DEFAULTS_FILE, &defaults);
}

std::string dosconfig_field(const char *tag) {
  if (!mon.dosconfig) return {};
  // In "a=1:b=2:c=3" the tag "b=" gives "2".
  const char *p = strstr(mon.dosconfig, tag);
  if (!p) return {};
  p += strlen(tag);
  const char *end = strchr(p, ':');
  return end ? std::string(p, end) : std::string(p);
}
