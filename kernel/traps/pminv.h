// Windows service calls served in the kernel: patched Windows code calls the
// emulator with an instruction the processor refuses (invalid opcode); the
// services that only tell of changed page tables or a switched memory
// context or machine are done here and the guest resumes behind the call.
#pragma once

#include <hk/types.h>

struct nxe_regs;
struct vm86;

constexpr u8 MOP_PFX = 0xF0, MOP_PFX_ALT = 0x0F, MOP_VXL = 0x5F, MOP_G7 = 0x51;
constexpr u32 _V_pminv_firstfunc = 0x28, _V_pminv_lastfunc = 0x58;
constexpr u32 W95_PTEBASE = 0xAF800000, W95_SHARED_BEGIN = 0x80000000, END_WINVIRT = 0xB1000000;

// What the services call: the kernel's own routines, a recording double in tests.
struct pminv_ops {
  int (*unmap)(vm86* vm86p, u32 linear, int pages, u32 flag);
  int (*flush_tlb)(vm86* vm86p, u32 id);
  int (*context_switch)(vm86* vm86p, u32 context);
  int (*vm_switch)(vm86* vm86p, u32 vm);
  void (*sleep)(vm86* vm86p);
};
extern const pminv_ops _V_pminv_kernel_ops;
extern const pminv_ops* _V_pminv_ops;

// 1: served, EIP behind the instruction; 0: the fault goes to the emulator
// (nothing was unmapped when a read of the instruction or the stack failed).
int _V_pminvemu(nxe_regs* regbase);
