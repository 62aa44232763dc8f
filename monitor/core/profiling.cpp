#include "profiling.h"

#include <unistd.h>

#include <cstring>

#include "mon_state.h"
#include "vxlenv.h"

uint16_t profile_counts[PROFILE_BUCKETS];

namespace {

// One bucket for each 64 KB of code.
constexpr unsigned PROFILE_SCALE = 2;
bool profiling = false;

}  // namespace

bool start_profiling(const void *text_start) {
  const char *on = getVexalEnv("VEXAL_DO_PROFIL");
  if (on == nullptr || strcmp(on, "on") != 0) return false;
  memset(profile_counts, 0, sizeof profile_counts);
  if (profil(profile_counts, sizeof profile_counts, reinterpret_cast<unsigned long>(text_start), PROFILE_SCALE) != 0) {
    mon_log(MON_LOG_GENERAL, "profil failed\n");
    return false;
  }
  profiling = true;
  mon_log(MON_LOG_GENERAL, "profiling from %lx\n", reinterpret_cast<unsigned long>(text_start));
  return true;
}

void stop_profiling() {
  if (!profiling) return;
  // A null buffer switches profiling off, as profil(3) documents; the C
  // library's declaration marks the buffer non-null, so the call goes through
  // a plain pointer to the function.
  int (*const switch_off)(unsigned short *, size_t, size_t, unsigned) = profil;
  switch_off(nullptr, 0, 0, 0);
  profiling = false;
}
