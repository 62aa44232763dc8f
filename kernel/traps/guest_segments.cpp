// Segments of the guest that the fast paths and the served services read through.
#include <hk/kernel.h>

#include "core/session.h"
#include "guest_segments.h"
#include "handover/gdt_own.h"
#include "memory/guest_copy.h"
#include "pm_fastpath.h"
#include "v86/deliver.h"

namespace {

u32 rpl(u32 selector) { return selector & 3; }

bool emulator_selector(const vm86* p, u32 selector) {
  return rpl(selector) == 1 && (selector == p->v_emcs_pm || selector == p->v_emss);
}

// A present code or data segment of the host's own, from its LAR answer.
bool host_seg(u32 access, guest_seg* out) {
  if (!(access & 0x8000) || !(access & 0x1000)) return false;
  bool code = access & 0x800;
  *out = guest_seg{0,    0xffffffffu, (access & 0x400000) != 0, !code && (access & 0x400), (access >> 13) & 3,
                   code, !code && (access & 0x200)};
  return true;
}

}  // namespace

bool _V_seg_from_dscr(u32 low, u32 high, guest_seg* out) {
  u32 access = high & 0xff00;
  if (!(access & 0x8000) || !(access & 0x1000)) return false;
  bool code = access & 0x800;
  u32 base = (low >> 16) | (high & 0xff) << 16 | (high & 0xff000000u);
  u32 limit = (low & 0xffff) | (high & 0xf0000);
  if (high & 0x800000) limit = limit << 12 | 0xfff;
  *out = guest_seg{base, limit, (high & 0x400000) != 0, !code && (access & 0x400), (((access >> 13) & 3) | 2) & 3,
                   code, !code && (access & 0x200)};
  return true;
}

bool _V_seg_of(const vm86* p, u32 selector, guest_seg* out) {
  selector &= 0xffff;
  if (emulator_selector(p, selector)) {
    bool code = selector == p->v_emcs_pm;
    *out = guest_seg{0, 0xffffffffu, true, false, 1, code, !code};
    return true;
  }
  // Where the process placed an entry of its own the host's is not there.
  nxe_desc placed;
  if (!_V_gdt_placed(p, selector, &placed) && host_seg(_V_get_access(selector), out)) return true;
  u32 low, high;
  return rpl(selector) >= 2 && _V_guest_gdt_entry(p, selector, &low, &high) && _V_seg_from_dscr(low, high, out);
}

bool _V_seg_held(const vm86* p, u32 selector, guest_seg* out) {
  guest_seg seen;
  if (!_V_seg_of(p, selector, &seen)) return false;
  // Past the guest's own indices the entries are the process's own, where
  // the emulator places no guest descriptor: the guest's view holds.
  if (emulator_selector(p, selector & 0xffff) || (selector & 0xffff) >> 3 >= GDT_OWN_ENTRIES) {
    *out = seen;
    return true;
  }
  nxe_desc d;
  guest_seg held;
  if (_V_gdt_placed(p, selector, &d)) {
    if (!_V_seg_from_dscr(d.low, d.high, &held)) return false;
    held.dpl = (d.high >> 13) & 3;  // the processor's DPL, not the guest's level
  } else if (!host_seg(_V_get_access(selector), &held)) {
    return false;
  }
  if (held.code != seen.code || held.base != seen.base || held.big != seen.big || held.dpl != seen.dpl ||
      held.expand_down != seen.expand_down || held.writable != seen.writable)
    return false;
  *out = seen;
  if (!seen.expand_down && held.limit < seen.limit) out->limit = held.limit;
  return true;
}

bool _V_seg_holds(const guest_seg& seg, u32 offset, u32 n, u32 limit_linear) {
  if (!n) return false;
  uint64_t last = uint64_t(offset) + n - 1;
  if (seg.expand_down) {
    uint64_t top = seg.big ? 0xffffffffu : 0xffffu;
    if (offset <= seg.limit || last > top) return false;
  } else if (last > seg.limit) {
    return false;
  }
  uint64_t linear_end = uint64_t(seg.base) + last;
  return linear_end < limit_linear;
}

bool _V_code_bytes(const vm86* p, const nxe_regs* r, s32 offset, u8* out, u32 n) {
  guest_seg cs;
  if (!_V_seg_of(p, r->cs, &cs)) return false;
  u32 at = r->eip + u32(offset);
  if (at > cs.limit || cs.limit - at < n - 1) return false;
  return !_V_guest_copy_in(out, cs.base + at, n);
}
