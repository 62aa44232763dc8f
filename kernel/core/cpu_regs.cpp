// Control registers and the kernel code selector as the host kernel lets
// module code see them, and the registers of the calling process's CPU.
#include <hk/nxe.h>
#include <hk/system.h>

#include "cpu_class.h"
#include "cpu_regs.h"

// Wraps the host's register access in 32-bit routines for the rest of the module. The CR0 and CR4
// values kept here are a snapshot that _V_save_os_cregs takes; the set and clear routines change
// the registers without updating it.
u32 _V_os_cr0_val, _V_os_cr4_val;

namespace {
constexpr u16 kKernelCs = 0x10;
}

u32 _V_get_cr0() { return u32(read_cr0()); }
u32 _V_get_cr4() { return u32(read_cr4()); }
void _V_set_cr0_bits(u32 bits) { write_cr0(read_cr0() | bits); }
void _V_clr_cr0_bits(u32 bits) { write_cr0(read_cr0() & ~static_cast<unsigned long>(bits)); }
void _V_set_cr4_bits(u32 bits) { write_cr4(read_cr4() | bits); }
void _V_clr_cr4_bits(u32 bits) { write_cr4(read_cr4() & ~static_cast<unsigned long>(bits)); }

// Answers a fixed selector and does not read CS.
u16 _V_curr_cs() { return kKernelCs; }

void _V_save_os_cregs() {
  _V_os_cr0_val = _V_get_cr0();
  _V_os_cr4_val = _V_get_cr4();
}

u32 _V_getcr2() { return u32(read_cr2()); }
void _V_setcr2(u32 value) { write_cr2(value); }
u32 _V_get_dr6() { return u32(read_dr6()); }
void _V_set_dr6(u32 value) { write_dr6(value); }
u32 _V_get_dr7() { return u32(read_dr7()); }

void _V_flushtlb() { nxe_flush_tlb(); }

void _V_invlpg(u32 address) {
  // Relies on _V_cpuid having run. Until then the class is 0 and the whole TLB is flushed, which
  // also drops the page.
  if (_V_hosting_cpu >= 4) {
    nxe_invlpg(address);
  } else {
    nxe_flush_tlb();
  }
}

u32 _V_get_gdt_base() { return u32(store_gdt_base()); }
u32 _V_get_gdt_limit() { return store_gdt_limit(); }
u32 _V_get_ldt_sel() { return store_ldt(); }

// The no-wait forms do not raise a pending coprocessor exception.
void _V_fnstsw(u16* status) { *status = hk_fnstsw(); }
void _V_fnclex() { hk_fnclex(); }
