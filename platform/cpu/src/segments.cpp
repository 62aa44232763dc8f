// Segment registers: descriptor caches, their checks and loads.
#include "core.h"

namespace cpu {

// Must run again after a segment's fields change, or after a switch between real, protected and
// virtual-8086 mode, because the range and rights it derives depend on both.
void refresh_segment(Cpu& c, unsigned i) {
  const Segment& sg = c.s.seg[i];
  SegCheck& k = c.chk[i];
  k.lo = 0;
  k.hi = sg.limit;
  if (!pmode(c) || v86(c)) {
    k.rights = RightRead | RightWrite;
  } else if (!(sg.attr & AttrP) || !(sg.attr & AttrS)) {
    k.rights = 0;
  } else if (sg.attr & AttrCode) {
    k.rights = (sg.attr & AttrReadable) ? RightRead : 0;
  } else {
    k.rights = RightRead | ((sg.attr & AttrWritable) ? RightWrite : 0);
    if (sg.attr & AttrExpandDown) {
      // The valid offsets lie above the limit: limit 0x0FFF with AttrDB clear allows 0x1000 to
      // 0xFFFF.
      k.lo = sg.limit + 1;
      k.hi = (sg.attr & AttrDB) ? 0xFFFFFFFFu : 0xFFFFu;
      if (k.lo == 0) k.rights = 0;  // limit 0xFFFFFFFF: nothing is valid
    }
  }
  if (i == SegCS) c.code32 = !v86(c) && (sg.attr & AttrDB);
  if (i == SegSS) c.stack32 = !v86(c) && (sg.attr & AttrDB);
  const uint8_t bit = uint8_t(1u << i);
  const bool rw = k.rights == (RightRead | RightWrite);
  // A flat segment needs base 0 and the full 4 GB, while small_mask accepts any base as long as
  // the range is exactly 64 KB.
  c.flat_mask = uint8_t((c.flat_mask & ~bit) | (rw && sg.base == 0 && k.lo == 0 && k.hi == 0xFFFFFFFFu ? bit : 0));
  c.small_mask = uint8_t((c.small_mask & ~bit) | (rw && k.lo == 0 && k.hi == 0xFFFF ? bit : 0));
}

void refresh_all(Cpu& c) {
  for (unsigned i = 0; i < 6; ++i) refresh_segment(c, i);
}

// Limit and attributes stay as they were, so those loaded in protected mode outlive a return to
// real mode. The caller must refresh the segment afterwards.
void load_segment_real(State& s, SegIndex i, uint16_t sel) {
  s.seg[i].sel = sel;
  s.seg[i].base = uint32_t(sel) << 4;
}

void load_segment_v86(State& s, SegIndex i, uint16_t sel) {
  s.seg[i].sel = sel;
  s.seg[i].base = uint32_t(sel) << 4;
  s.seg[i].limit = 0xFFFF;
  s.seg[i].attr = AttrP | (3 << AttrDplShift) | AttrS | AttrWritable | AttrAccessed |
                  (i == SegCS ? AttrCode : 0);
}

// Does not reject a null selector, which would read the first GDT entry; callers test for it
// first.
Descriptor fetch_descriptor(Cpu& c, uint16_t sel) {
  uint32_t base, limit;
  if (sel & 4) {
    if (!(c.s.ldtr.attr & AttrP)) raise(c, VecGP, sel & ~3u);
    base = c.s.ldtr.base;
    limit = c.s.ldtr.limit;
  } else {
    base = c.s.gdtr.base;
    limit = c.s.gdtr.limit;
  }
  uint32_t off = sel & ~7u;
  // The whole 8-byte entry must fit: with limit 0x17, selector 0x10 passes (0x10 + 7 = 0x17) and
  // 0x18 faults.
  if (off + 7 > limit) raise(c, VecGP, sel & ~3u);
  Descriptor d;
  d.addr = base + off;
  d.lo = read_sys(c, d.addr, 4);
  d.hi = read_sys(c, d.addr + 4, 4);
  return d;
}

// Reports a bad selector by returning false, so that a task switch can raise its own vector, such
// as VecTS, instead of #GP.
bool peek_descriptor(Cpu& c, uint16_t sel, Descriptor& d) {
  if ((sel & ~3u) == 0) return false;
  uint32_t base = (sel & 4) ? c.s.ldtr.base : c.s.gdtr.base;
  uint32_t limit = (sel & 4) ? c.s.ldtr.limit : c.s.gdtr.limit;
  if ((sel & 4) && !(c.s.ldtr.attr & AttrP)) return false;
  if ((sel & ~7u) + 7 > limit) return false;
  d.addr = base + (sel & ~7u);
  d.lo = read_sys(c, d.addr, 4);
  d.hi = read_sys(c, d.addr + 4, 4);
  return true;
}

void set_accessed(Cpu& c, Descriptor& d) {
  if (d.hi & (1u << 8)) return;
  // The caller's copy is updated too, so a set_cache that follows works from a descriptor with the
  // bit set.
  d.hi |= 1u << 8;
  write_sys(c, d.addr + 5, 1, (d.hi >> 8) & 0xFF);
}

void set_cache(Cpu& c, unsigned i, uint16_t sel, const Descriptor& d) {
  Segment& sg = c.s.seg[i];
  sg.sel = sel;
  sg.base = d.base();
  sg.limit = d.limit();
  sg.attr = d.attr();
  refresh_segment(c, i);
}

void load_segment(Cpu& c, unsigned i, uint16_t sel) {
  if (!pmode(c) || v86(c)) {
    if (v86(c)) load_segment_v86(c.s, SegIndex(i), sel);
    else load_segment_real(c.s, SegIndex(i), sel);
    refresh_segment(c, i);
    return;
  }
  const uint32_t err = sel & ~3u;
  const unsigned rpl = sel & 3, cpl = c.s.cpl;
  if ((sel & ~3u) == 0) {
    if (i == SegSS) raise(c, VecGP, 0);
    Segment& sg = c.s.seg[i];
    sg.sel = sel;
    // With no attributes, refresh_segment grants no rights: loading null succeeds, and only a
    // later access through the register is refused.
    sg.attr = 0;
    sg.base = 0;
    sg.limit = 0;
    refresh_segment(c, i);
    return;
  }
  Descriptor d = fetch_descriptor(c, sel);
  if (i == SegSS) {
    if (rpl != cpl || d.system() || d.code() || !d.rw() || d.dpl() != cpl) raise(c, VecGP, err);
    if (!d.present()) raise(c, VecSS, err);
  } else {
    if (d.system() || (d.code() && !d.rw())) raise(c, VecGP, err);
    // Conforming code skips the privilege test. Otherwise DPL must reach both CPL and RPL: DPL 2
    // with CPL 1 and RPL 3 faults.
    if ((!d.code() || !d.conforming()) && (d.dpl() < cpl || d.dpl() < rpl)) raise(c, VecGP, err);
    if (!d.present()) raise(c, VecNP, err);
  }
  set_accessed(c, d);
  set_cache(c, i, sel, d);
  // Holds off interrupts and the single-step trap for one more instruction, so that ESP can be
  // loaded before anything is pushed on the new stack.
  if (i == SegSS) c.shadow_next = true;
}

void load_cs_eip(Cpu& c, uint16_t sel, uint32_t eip) {
  if (!pmode(c) || v86(c)) {
    if (eip > c.s.seg[SegCS].limit) raise_gp0(c);
    if (v86(c)) load_segment_v86(c.s, SegCS, sel);
    else load_segment_real(c.s, SegCS, sel);
    refresh_segment(c, SegCS);
    c.s.eip = eip;
    return;
  }
  enter_code_segment(c, sel, eip, checked_code_descriptor(c, sel));
}

void enter_code_segment(Cpu& c, uint16_t sel, uint32_t eip, Descriptor d) {
  if (eip > d.limit()) raise(c, VecGP, 0);
  set_accessed(c, d);
  // The selector's RPL is replaced by CPL: selector 0x08 naming conforming code, entered at CPL 3,
  // is stored as 0x0B.
  set_cache(c, SegCS, uint16_t((sel & ~3u) | c.s.cpl), d);
  c.s.eip = eip;
}

Descriptor checked_code_descriptor(Cpu& c, uint16_t sel) {
  const uint32_t err = sel & ~3u;
  if (err == 0) raise(c, VecGP, 0);
  Descriptor d = fetch_descriptor(c, sel);
  const unsigned cpl = c.s.cpl;
  if (d.system() || !d.code()) raise(c, VecGP, err);
  // Conforming code may be more privileged than the caller and RPL is ignored; other code needs
  // DPL equal to CPL and RPL no greater.
  if (d.conforming() ? d.dpl() > cpl : ((sel & 3) > cpl || d.dpl() != cpl)) raise(c, VecGP, err);
  if (!d.present()) raise(c, VecNP, err);
  return d;
}

}  // namespace cpu
