// Guest memory and registers of virtual-8086 code: segment:offset addresses
// with 16-bit offsets, and guarded reads and writes.
#pragma once

#include <hk/nxe.h>
#include <hk/types.h>

#include "devices/iomon.h"
#include "memory/guest_copy.h"

constexpr u32 EFLAGS_TF = 0x100;
constexpr u32 EFLAGS_NT = 0x4000;
constexpr u32 EFLAGS_VM = 0x20000;

// The address of seg:off in the virtual machine process.
inline u32 v86_addr(u32 seg, u32 off) { return _V_dos_base + (seg & 0xffff) * 16 + (off & 0xffff); }

inline bool v86_get(u32 addr, void* out, u32 n) { return !_V_guest_copy_in(out, addr, n); }
inline bool v86_put(u32 addr, const void* in, u32 n) { return !_V_guest_copy_out(addr, in, n); }

inline void set_low16(u32* reg, u32 value) { *reg = (*reg & 0xffff0000u) | (value & 0xffff); }
// IP and SP move within their 64 KB segment.
inline void add_ip(nxe_regs* r, u32 n) { set_low16(&r->eip, r->eip + n); }
inline void add_sp(nxe_regs* r, u32 n) { set_low16(&r->esp, r->esp + n); }

inline vm86* session_of(const nxe_regs* r) { return reinterpret_cast<vm86*>(uintptr_t(r->session)); }
// The trap number the stub keeps in the word before the frame.
inline u32& trap_word(nxe_regs* r) { return reinterpret_cast<u32*>(r)[-1]; }
