// Descriptors of a virtual machine process: built from the request, checked,
// and written into its own GDT and LDT entries.
#include <hk/kernel.h>
#include <hk/nxe.h>
#include <hk/uaccess.h>

#include "core/module.h"
#include "descriptors.h"
#include "em_setup.h"
#include "gdt_own.h"
#include "ldt_cache.h"

namespace {

constexpr u32 kLdtAliasLimit = 0xffff;
constexpr u8 kLdtAliasAccess = 0xb2;  // present, DPL 1, writable data
constexpr u8 kLdtAliasFlags = 0x4;    // 32-bit, byte granular

u8 access_of(const nxe_desc& d) { return u8(d.high >> 8); }
u8 dpl_of(const nxe_desc& d) { return (access_of(d) >> 5) & 3; }
bool is_empty(const nxe_desc& d) { return d.low == 0 && d.high == 0; }
u32 gate_selector(const nxe_desc& d) { return d.low >> 16; }
u32 gate_offset(const nxe_desc& d) { return (d.high & 0xffff0000u) | (d.low & 0xffffu); }
u32 base_of(const nxe_desc& d) { return (d.low >> 16) | (d.high & 0xff) << 16 | (d.high & 0xff000000u); }
u32 limit_of(const nxe_desc& d) { return (d.low & 0xffff) | (d.high & 0x000f0000u); }

// The emulator's call gate: a present 32-bit call gate without parameters into
// its ring-1 code selector, at an entry inside its image.
bool is_emulator_gate(const vm86* p, const nxe_desc& d) {
  if ((access_of(d) & (DSCR_PRESENT | DSCR_SEGMENT | 0x0f)) != (DSCR_PRESENT | DSCR_CALL_GATE32)) return false;
  if (d.high & 0xff) return false;  // parameter count and its reserved bits
  if (!p->v_ldt_emcs || !_V_same_entry(gate_selector(d), p->v_ldt_emcs)) return false;
  u32 offset = gate_offset(d);
  return offset >= VXL_EM_BASE && offset < VXL_USER_TOP;
}

// The emulator's read-only window on the session's flags word, the one
// descriptor that reaches the kernel.
bool is_vflags_window(const vm86* p, const nxe_desc& d) {
  u32 vflags = _V_vflags_kernel_addr(p);
  u8 access = access_of(d);
  return vflags && base_of(d) == vflags && limit_of(d) <= 3 && !(d.high & (u32(DSCR_FLAG_GRANULAR) << 20)) &&
         (access & (DSCR_SEGMENT | DSCR_CODE | DSCR_EXPAND_DOWN | DSCR_WRITABLE)) == DSCR_SEGMENT && dpl_of(d) >= 1;
}

void* user(u32 address) { return reinterpret_cast<void*>(uintptr_t(address)); }

}  // namespace

nxe_desc _V_build_dscr(const dscr_req& r) {
  nxe_desc d;
  d.low = (r.limit & 0xffff) | (r.base & 0xffff) << 16;
  d.high = ((r.base >> 16) & 0xff) | (r.access & 0xff) << 8 | ((r.limit >> 16) & 0xf) << 16 |
           (r.flags & 0xf) << 20 | (r.base & 0xff000000u);
  return d;
}

uint64_t _V_dscr_reach(const nxe_desc& d, bool* empty) {
  u32 base = base_of(d), limit = limit_of(d);
  if (d.high & (u32(DSCR_FLAG_GRANULAR) << 20)) limit = limit << 12 | 0xfff;
  u8 access = access_of(d);
  bool expand_down = !(access & DSCR_CODE) && (access & DSCR_EXPAND_DOWN);
  *empty = false;
  if (!expand_down) return uint64_t(base) + limit;
  // Offsets above the limit, up to the top of a 16- or 32-bit segment.
  u32 top = (d.high & (u32(DSCR_FLAG_BIG) << 20)) ? 0xffffffffu : 0xffffu;
  if (limit >= top) {
    *empty = true;
    return 0;
  }
  return uint64_t(base) + top;
}

bool _V_is_ring1_code(const nxe_desc& d) {
  u8 access = access_of(d);
  if ((access & (DSCR_PRESENT | DSCR_SEGMENT | DSCR_CODE)) != (DSCR_PRESENT | DSCR_SEGMENT | DSCR_CODE)) return false;
  if (dpl_of(d) != 1) return false;
  bool empty;
  uint64_t reach = _V_dscr_reach(d, &empty);
  return !empty && reach < VXL_USER_TOP;
}

int _V_check_user_dscr(const vm86* p, u32 selector, const nxe_desc& d, bool ldt) {
  // The emulator's code selector stays ring-1 code: its gate leads there.
  if (ldt && p->v_ldt_emcs && _V_same_entry(selector | SEL_TI, p->v_ldt_emcs))
    return _V_is_ring1_code(d) ? 0 : EINVAL;
  if (is_empty(d) || !(access_of(d) & DSCR_PRESENT)) return 0;
  if (!(access_of(d) & DSCR_SEGMENT)) return ldt && is_emulator_gate(p, d) ? 0 : EINVAL;
  bool empty;
  uint64_t reach = _V_dscr_reach(d, &empty);
  return empty || reach < VXL_USER_TOP || is_vflags_window(p, d) ? 0 : EINVAL;
}

int _V_set_gdt_dscr(vm86* p, u32 address) {
  dscr_req r;
  if (copy_from_user(&r, user(address), sizeof r)) return EFAULT;
  u32 selector = r.selector & 0xffff;
  nxe_desc d = _V_build_dscr(r);
  if (int err = _V_check_user_dscr(p, selector, d, false)) return err;
  if (int err = _V_gdt_own_ready(p)) return err;
  if (int err = -nxe_set_gdt_entry(selector, &d)) return err;
  _V_gdt_own_entry(p, selector, d);
  return 0;
}

int _V_set_ldt_dscr(vm86* p, u32 address) {
  dscr_req r;
  if (copy_from_user(&r, user(address), sizeof r)) return EFAULT;
  u32 selector = r.selector & 0xffff;
  nxe_desc d = _V_build_dscr(r);
  if (int err = _V_check_user_dscr(p, selector, d, true)) return err;
  if (int err = -nxe_set_ldt_entry(selector, &d)) return err;
  _V_mldt_own_entry(p, selector, d);
  if (_V_vexaldebug) printk("<7>Vexal: SET_LDT_DSCR %x: access %x\n", selector, r.access & 0xff);
  if (!p->v_ldt_emcs && _V_is_ring1_code(d)) p->v_ldt_emcs = u16((selector & ~SEL_RPL) | SEL_TI | 1);
  return 0;
}

int _V_make_ldtdscr(vm86* p, u32 selector) {
  if (_V_ldt_aflag < 1) return EACCES;
  unsigned long base = 0;
  if (nxe_getparm(NXE_PARM_LDT_BASE, &base) != 0 || base == 0) return ENXIO;
  if (selector > 0xffff) return EINVAL;  // past the largest LDT
  if (p->v_ldt_emcs && _V_same_entry(selector | SEL_TI, p->v_ldt_emcs)) return EINVAL;
  dscr_req r{selector, u32(base), kLdtAliasLimit, kLdtAliasAccess, kLdtAliasFlags};
  nxe_desc d = _V_build_dscr(r);
  if (int err = -nxe_set_ldt_entry(selector, &d)) return err;
  _V_mldt_own_entry(p, selector, d);
  return 0;
}

void _V_swap_emu_idt_dscrs(vm86*) {}

int _V_save_udscr(vm86* p, const vm86_desc* desc, u16 selector, int kind) {
  if (kind != 1) return EINVAL;
  p->v_savedscr_flags |= 1;
  for (int i = 0; i < VXL_NSAVED_DSCR; ++i) {
    auto& slot = p->v_savedsel[i];
    if (slot.in_use) {
      if (slot.sel == selector) return 0;
      continue;
    }
    slot.sel = selector;
    slot.in_use = 1;
    p->v_savedscr[i] = *desc;
    return 0;
  }
  return ENOSPC;
}
