// Descriptors that a virtual machine process places in its GDT and LDT, and
// the checks they pass first.
#pragma once

#include <em_interface.h>  // dscr_req, the descriptor request the emulator sends
#include <hk/nxe.h>
#include <hk/types.h>

#include "core/session.h"

// Access byte.
enum : u8 {
  DSCR_PRESENT = 0x80,
  DSCR_SEGMENT = 0x10,   // code or data (clear: system descriptor or gate)
  DSCR_CODE = 0x08,
  DSCR_EXPAND_DOWN = 0x04, // data segments
  DSCR_WRITABLE = 0x02,    // data segments
  DSCR_CALL_GATE32 = 0x0c, // system type of a 32-bit call gate
};
// Flags nibble.
enum : u8 { DSCR_FLAG_GRANULAR = 0x8, DSCR_FLAG_BIG = 0x4 };

constexpr u32 SEL_TI = 0x4;        // the selector names an LDT entry
constexpr u32 SEL_RPL = 0x3;
constexpr u32 VXL_USER_TOP = 0xC0000000;  // no user descriptor reaches this address
constexpr u32 VXL_EM_BASE = 0xBF000000;   // the emulator's image lies from here to VXL_USER_TOP

// Two selectors name the same table entry (their RPLs aside).
inline bool _V_same_entry(u32 a, u32 b) { return (a & ~SEL_RPL) == (b & ~SEL_RPL); }

// The processor's 8-byte descriptor from the request's fields.
nxe_desc _V_build_dscr(const dscr_req& req);

// 0 when the process may place the descriptor at the selector of its LDT
// (ldt set) or GDT, else EINVAL: system descriptors other than the emulator's
// 32-bit call gate into its ring-1 code selector, segments reaching
// VXL_USER_TOP (but for a read-only window on the session's own v_flags
// word), and a change of the emulator's code selector into anything but
// ring-1 code are refused. An empty (all-zero) descriptor clears an entry.
int _V_check_user_dscr(const vm86* vm86p, u32 selector, const nxe_desc& desc, bool ldt);

// The highest linear address a segment descriptor reaches, as a 64-bit value
// (beyond 32 bits when it wraps); 0 with *empty set when it reaches nothing.
uint64_t _V_dscr_reach(const nxe_desc& desc, bool* empty);

// A present ring-1 code segment below VXL_USER_TOP (what the emulator runs on).
bool _V_is_ring1_code(const nxe_desc& desc);

// SET_GDT_DSCR, SET_LDT_DSCR: the request at user address req.
int _V_set_gdt_dscr(vm86* vm86p, u32 req);
int _V_set_ldt_dscr(vm86* vm86p, u32 req);
// MAKE_LDTDSCR: a ring-1 data segment over the process's own LDT at the selector.
int _V_make_ldtdscr(vm86* vm86p, u32 selector);

// The emulator's IDT descriptors between their two states: nothing to do on this host.
void _V_swap_emu_idt_dscrs(vm86* vm86p);

// Keeps a copy of a user descriptor (kind 1) in the session's saved-descriptor
// record: 0 (also for a selector already saved), EINVAL another kind, ENOSPC all 16 in use.
int _V_save_udscr(vm86* vm86p, const vm86_desc* desc, u16 selector, int kind);
