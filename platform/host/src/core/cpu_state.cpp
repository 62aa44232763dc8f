// The host processor's flags and control registers, the registers of the
// CPU a virtual-machine process runs on, and the wall clock.
#include <hk/system.h>
#include <hk/time.h>
#include <cpu/cpu.h>

#include "klock.h"
#include "task.h"

#include <ctime>

namespace {
unsigned long g_eflags = 0x202;
// As a 2.2 kernel runs the processor: PE, MP, ET, NE, WP, AM, PG; CR4 with PSE.
unsigned long g_cr0 = 0x80050033;
unsigned long g_cr4 = 0x10;

// The CPU of the current process while its user space runs on one.
cpu::State* vm_state() {
  hk::Task* task = hk::current_task();
  return task && task->vm_cpu ? &cpu::state(task->vm_cpu) : nullptr;
}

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
// CR2 is the page fault being handled, which the host's own handler resolves.
unsigned long read_cr2(void) {
  hk::Task* task = hk::current_task();
  return task && task->vm_cpu ? task->fault_address : 0;
}

void write_cr2(unsigned long value) {
  if (cpu::State* s = vm_state()) {
    s->cr2 = uint32_t(value);
    hk::current_task()->fault_address = uint32_t(value);
  }
}

unsigned long read_dr6(void) { return vm_state() ? vm_state()->dr[6] : 0; }
void write_dr6(unsigned long value) {
  if (cpu::State* s = vm_state()) s->dr[6] = uint32_t(value);
}
unsigned long read_dr7(void) { return vm_state() ? vm_state()->dr[7] : 0; }
unsigned long store_gdt_base(void) { return vm_state() ? vm_state()->gdtr.base : 0; }
unsigned int store_gdt_limit(void) { return vm_state() ? vm_state()->gdtr.limit & 0xffff : 0; }
unsigned int store_ldt(void) { return vm_state() ? vm_state()->ldtr.sel : 0; }

struct timezone sys_tz;

void do_gettimeofday(struct timeval* tv) {
  gettimeofday(tv, nullptr);
  time_t now = tv->tv_sec;
  struct tm local;
  if (localtime_r(&now, &local)) sys_tz.tz_minuteswest = int(-local.tm_gmtoff / 60);
}

}  // extern "C"
