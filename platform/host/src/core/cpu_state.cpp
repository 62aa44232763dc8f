// The host processor's flags and control registers, and the wall clock.
#include <hk/system.h>
#include <hk/time.h>

#include <ctime>

namespace {
unsigned long g_eflags = 0x202;
// As a 2.2 kernel runs the processor: PE, MP, ET, NE, WP, AM, PG; CR4 with PSE.
unsigned long g_cr0 = 0x80050033;
unsigned long g_cr4 = 0x10;
}  // namespace

extern "C" {

unsigned long hk_save_flags(void) { return g_eflags; }
void hk_restore_flags(unsigned long flags) { g_eflags = (g_eflags & ~X86_EFLAGS_IF) | (flags & X86_EFLAGS_IF); }
void cli(void) { g_eflags &= ~X86_EFLAGS_IF; }
void sti(void) { g_eflags |= X86_EFLAGS_IF; }
unsigned long read_cr0(void) { return g_cr0; }
unsigned long read_cr4(void) { return g_cr4; }
void write_cr0(unsigned long value) { g_cr0 = value; }
void write_cr4(unsigned long value) { g_cr4 = value; }
struct timezone sys_tz;

void do_gettimeofday(struct timeval* tv) {
  gettimeofday(tv, nullptr);
  time_t now = tv->tv_sec;
  struct tm local;
  if (localtime_r(&now, &local)) sys_tz.tz_minuteswest = int(-local.tm_gmtoff / 60);
}

}  // extern "C"
