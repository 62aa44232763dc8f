// The threaded engine's far transfers: CALL far (direct and through
// memory), JMP far and RETF. In real and virtual-8086 code a CS load is
// the selector and a base of selector * 16 under the rights CS already
// has; in protected mode the handlers cover a transfer into the code
// segment CS holds, whose descriptor (read from its table as the row reads
// it) is still the one CS was loaded from and passes the row's checks, so
// that CS stays as it is. Their blocks keep a link to the last target
// seen, which serves again only for the code segment now loaded. What
// these handlers do not cover (another segment, a gate, a stack that
// wraps, a page the TLB does not hold) runs by the row as before, back to
// the dispatcher.
#include "threaded.h"

namespace cpu {

namespace {

constexpr uint16_t V86CodeAttr = AttrP | (3 << AttrDplShift) | AttrS | AttrWritable | AttrAccessed | AttrCode;

// The instruction by its row, as the dispatcher would have run it.
inline Exit* by_row(Cpu* c, const TInsn* ip) { return generic_handler(true)(c, ip); }

// The exit after a far transfer: its link holds when the block it leads to
// was decoded for this code segment.
inline Exit* far_exit(Cpu* c, const TInsn* ip) {
  Exit* x = ip->exit;
  if (x->link && x->link->cs_base != c->s.seg[SegCS].base) x->gen = 0;
  return x;
}

// ---- the code segment entered ----
// Real and virtual-8086 mode (the block's key, CS of 64 KiB read and
// write, admits protected-mode code only when CS holds a data segment).
struct RealCs {
  static bool mode(const Cpu* c) { return !pmode(*c) || v86(*c); }
  static bool enters(Cpu*, uint16_t, bool) { return true; }
  // The limit, the rights and the shape bits stay what they are.
  static void switch_to(Cpu* c, uint16_t sel) {
    Segment& cs = c->s.seg[SegCS];
    cs.sel = sel;
    cs.base = uint32_t(sel) << 4;
    if (v86(*c)) cs.attr = V86CodeAttr;
  }
};

// Host address of the descriptor at linear lin for a supervisor read, the
// page's translation kept for the generation (a TLB flush or INVLPG ends
// it); null when it crosses a page or its page cannot be read so.
inline const uint8_t* descriptor_host(Cpu* c, uint32_t lin) {
  if ((lin & 0xFFF) > 0xFF8) return nullptr;
  const uint32_t page = lin & ~0xFFFu;
  if (c->desc_gen != c->gen || c->desc_page != page) {
    const uint8_t* h = sys_page_host(*c, page);
    if (!h) return nullptr;
    c->desc_page = page;
    c->desc_host = h;
    c->desc_gen = c->gen;
  }
  return c->desc_host + (lin & 0xFFF);
}

struct ProtCs {
  static bool mode(const Cpu* c) { return pmode(*c) && !v86(*c); }
  // sel names the code segment in CS through a descriptor that loads it
  // unchanged (base, limit, rights, accessed) and that a transfer at the
  // CPL may enter; ret: a return, whose RPL must be the CPL.
  static bool enters(Cpu* c, uint16_t sel, bool ret) {
    const Segment& cs = c->s.seg[SegCS];
    const unsigned cpl = c->s.cpl, rpl = sel & 3;
    if (cs.sel != ((sel & ~3u) | cpl) || (sel & ~3u) == 0 || (ret && rpl != cpl)) return false;
    const bool local = sel & 4;
    if (local && !(c->s.ldtr.attr & AttrP)) return false;
    const uint32_t base = local ? c->s.ldtr.base : c->s.gdtr.base, limit = local ? c->s.ldtr.limit : c->s.gdtr.limit;
    if ((sel & ~7u) + 7 > limit) return false;
    const uint8_t* p = descriptor_host(c, base + (sel & ~7u));
    if (!p) return false;
    Descriptor d;
    d.lo = load<uint32_t>(p);
    d.hi = load<uint32_t>(p + 4);
    const Segment& was = c->desc_cs;
    if (d.lo != c->desc_lo || d.hi != c->desc_hi || cpl != c->desc_cpl || cs.sel != was.sel || cs.attr != was.attr ||
        cs.base != was.base || cs.limit != was.limit) {
      if (d.base() != cs.base || d.limit() != cs.limit || d.attr() != cs.attr || !(d.hi & (1u << 8))) return false;
      if (d.system() || !d.code() || !d.present() || (d.conforming() ? d.dpl() > cpl : d.dpl() != cpl)) return false;
      c->desc_lo = d.lo;
      c->desc_hi = d.hi;
      c->desc_cs = cs;
      c->desc_cpl = uint8_t(cpl);
    }
    return d.conforming() || rpl <= cpl;
  }
  static void switch_to(Cpu*, uint16_t) {}
};

// ---- the stack ----
// 16-bit in an SS of 64 KiB, or 32-bit in a flat SS.
template <bool S32> struct FarStack {
  static constexpr uint32_t mask = S32 ? 0xFFFFFFFFu : 0xFFFFu;
  static void set_sp(Cpu* c, uint32_t sp) {
    c->s.r[ESP] = S32 ? sp : (c->s.r[ESP] & 0xFFFF0000u) | (sp & 0xFFFF);
  }
};

// CALL far to sel:off: the return address is written whole through the
// TLB, after the checks the row makes in its order (the target's
// descriptor, the stack, then the offset against CS's limit).
template <class Cs, class S, class T>
inline Exit* call_far_to(Cpu* c, const TInsn* ip, uint16_t sel, uint32_t off) {
  constexpr uint32_t w = sizeof(T);
  if (!Cs::enters(c, sel, false)) return by_row(c, ip);
  const uint32_t lo = ((c->s.r[ESP] & S::mask) - 2 * w) & S::mask;
  if (lo > S::mask - (2 * w - 1)) raise_seg(*c, SegSS);
  uint8_t* p = write_host(*c, c->s.seg[SegSS].base + lo, 2 * w);
  if (!p) return by_row(c, ip);
  if (off > c->s.seg[SegCS].limit) raise_gp0(*c);
  store<T>(p, T(ip->eip + ip->in.len));
  store<T>(p + w, T(c->s.seg[SegCS].sel));
  S::set_sp(c, lo);
  Cs::switch_to(c, sel);
  c->s.eip = off;
  return far_exit(c, ip);
}
template <class Cs>
inline Exit* jmp_far_to(Cpu* c, const TInsn* ip, uint16_t sel, uint32_t off) {
  if (!Cs::enters(c, sel, false)) return by_row(c, ip);
  if (off > c->s.seg[SegCS].limit) raise_gp0(*c);
  Cs::switch_to(c, sel);
  c->s.eip = off;
  return far_exit(c, ip);
}

template <class Cs, class S, class T>
THREADED Exit* call_far_imm(Cpu* c, const TInsn* ip) {
  if (!Cs::mode(c)) return by_row(c, ip);
  c->cur = ip;
  return call_far_to<Cs, S, T>(c, ip, uint16_t(ip->in.imm2), T(ip->in.imm));
}
template <class Cs, class T>
THREADED Exit* jmp_far_imm(Cpu* c, const TInsn* ip) {
  if (!Cs::mode(c)) return by_row(c, ip);
  c->cur = ip;
  return jmp_far_to<Cs>(c, ip, uint16_t(ip->in.imm2), T(ip->in.imm));
}

// FF /3 and /5: the offset, then the selector after it (whose offset wraps
// at 64 KiB with 16-bit addressing).
template <class Cs, class S, class T, bool Call, class Ea, class Seg>
THREADED Exit* far_mem(Cpu* c, const TInsn* ip) {
  if (!Cs::mode(c)) return by_row(c, ip);
  c->cur = ip;
  const uint32_t at = Ea::off(ip), next = at + sizeof(T);
  const T off = read_mem<T>(c, Seg::template lin<T>(c, ip, at, RightRead));
  const uint16_t sel =
      read_mem<uint16_t>(c, Seg::template lin<uint16_t>(c, ip, ip->in.a32 ? next : next & 0xFFFF, RightRead));
  if (Call) return call_far_to<Cs, S, T>(c, ip, sel, off);
  return jmp_far_to<Cs>(c, ip, sel, off);
}

// RETF and RETF imm16 from a stack that does not wrap.
template <class Cs, class S, class T>
THREADED Exit* ret_far(Cpu* c, const TInsn* ip) {
  constexpr uint32_t w = sizeof(T);
  const uint32_t sp = c->s.r[ESP] & S::mask;
  if (!Cs::mode(c) || sp > S::mask - (2 * w - 1)) return by_row(c, ip);
  c->cur = ip;
  const uint32_t base = c->s.seg[SegSS].base;
  const T off = read_mem<T>(c, base + sp);
  const uint16_t sel = uint16_t(read_mem<T>(c, base + sp + w));
  if (!Cs::enters(c, sel, true)) return by_row(c, ip);
  if (off > c->s.seg[SegCS].limit) raise_gp0(*c);
  S::set_sp(c, sp + 2 * w + (ip->in.op == 0xCA ? ip->in.imm : 0));
  Cs::switch_to(c, sel);
  c->s.eip = off;
  return far_exit(c, ip);
}

// ---- choice ----
template <class Cs, class S, class T, bool Call>
TFn far_mem_form(const Cpu& c, const Insn& in) {
  const bool idx = in.index < 8;
  if (in.a32) {
    if (!(c.flat_mask >> in.seg & 1)) return nullptr;
    return idx ? far_mem<Cs, S, T, Call, EaFull32, SegFlat> : far_mem<Cs, S, T, Call, EaBase32, SegFlat>;
  }
  if (c.small_mask >> in.seg & 1)
    return idx ? far_mem<Cs, S, T, Call, EaFull16, SegSmall> : far_mem<Cs, S, T, Call, EaBase16, SegSmall>;
  return idx ? far_mem<Cs, S, T, Call, EaFull16, SegAny> : far_mem<Cs, S, T, Call, EaBase16, SegAny>;
}
template <class Cs, class S, class T>
TFn far_fn(Cpu& c, TInsn& t, const Insn& in) {
  switch (in.op) {
    case 0x9A: return call_far_imm<Cs, S, T>;
    case 0xEA: return jmp_far_imm<Cs, T>;
    case 0xCA:
    case 0xCB: return ret_far<Cs, S, T>;
    default:
      if (in.mod == 3) return nullptr;
      set_mem_operands(c, t, in);
      return in.reg == 3 ? far_mem_form<Cs, S, T, true>(c, in) : far_mem_form<Cs, S, T, false>(c, in);
  }
}
template <class Cs, class S>
TFn far_sized(Cpu& c, TInsn& t, const Insn& in) {
  return in.o32 ? far_fn<Cs, S, uint32_t>(c, t, in) : far_fn<Cs, S, uint16_t>(c, t, in);
}

}  // namespace

Chosen choose_far(Cpu& c, TInsn& t, const Insn& in) {
  const unsigned b = in.op;
  if (in.two || in.lock) return {};
  if (b != 0x9A && b != 0xEA && b != 0xCA && b != 0xCB && !(b == 0xFF && (in.reg == 3 || in.reg == 5))) return {};
  const bool stack16 = !c.stack32 && (c.small_mask >> SegSS & 1), stack32 = c.stack32 && (c.flat_mask >> SegSS & 1);
  TFn fn = nullptr;
  if (RealCs::mode(&c)) {
    // CS of 64 KiB and a 16-bit stack.
    if ((c.small_mask >> SegCS & 1) && stack16) fn = far_sized<RealCs, FarStack<false>>(c, t, in);
  } else if (stack16) {
    fn = far_sized<ProtCs, FarStack<false>>(c, t, in);
  } else if (stack32) {
    fn = far_sized<ProtCs, FarStack<true>>(c, t, in);
  }
  if (!fn) return {};
  return {fn, BlockEnd::Indirect, 0};
}

}  // namespace cpu
