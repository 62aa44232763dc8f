// The threaded engine's far transfers: CALL far (direct and through
// memory), JMP far and RETF in real and virtual-8086 code, where a CS
// load is the selector and a base of selector * 16 under the rights CS
// already has. Their blocks keep a link to the last target seen, which
// serves again only for the code segment now loaded. What these handlers
// do not cover (another stack shape, a stack that wraps, a page the TLB
// does not hold) runs by the row as before, back to the dispatcher.
#include "threaded.h"

namespace cpu {

namespace {

constexpr uint16_t V86CodeAttr = AttrP | (3 << AttrDplShift) | AttrS | AttrWritable | AttrAccessed | AttrCode;

// Real or virtual-8086 mode: the block's key (CS of 64 KiB, read and write)
// admits protected-mode code only when CS holds a data segment.
inline bool real_cs(const Cpu* c) { return !pmode(*c) || v86(*c); }

// Loads CS as the row does in real and virtual-8086 mode; the limit, the
// rights and the shape bits stay what they are.
inline void load_cs_real(Cpu* c, uint16_t sel, uint32_t eip) {
  Segment& cs = c->s.seg[SegCS];
  cs.sel = sel;
  cs.base = uint32_t(sel) << 4;
  if (v86(*c)) cs.attr = V86CodeAttr;
  c->s.eip = eip;
}

// The exit after a far transfer: its link holds when the block it leads to
// was decoded for this code segment.
inline Exit* far_exit(Cpu* c, const TInsn* ip) {
  Exit* x = ip->exit;
  if (x->link && x->link->cs_base != c->s.seg[SegCS].base) x->gen = 0;
  return x;
}

// The instruction by its row, as the dispatcher would have run it.
inline Exit* by_row(Cpu* c, const TInsn* ip) { return generic_handler(true)(c, ip); }

// CALL far to sel:off on a 16-bit stack of 64 KiB: the return address is
// written whole through the TLB, after the checks the row makes in its
// order (the stack, then the offset against CS's limit).
template <class T>
inline Exit* call_far_to(Cpu* c, const TInsn* ip, uint16_t sel, uint32_t off) {
  constexpr uint32_t w = sizeof(T);
  const uint32_t sp = c->s.r[ESP] & 0xFFFF, lo = (sp - 2 * w) & 0xFFFF;
  if (lo > 0x10000 - 2 * w) raise_seg(*c, SegSS);
  uint8_t* p = write_host(*c, c->s.seg[SegSS].base + lo, 2 * w);
  if (!p) return by_row(c, ip);
  if (off > 0xFFFF) raise_gp0(*c);
  store<T>(p, T(ip->eip + ip->in.len));
  store<T>(p + w, T(c->s.seg[SegCS].sel));
  c->s.r[ESP] = (c->s.r[ESP] & 0xFFFF0000u) | lo;
  load_cs_real(c, sel, off);
  return far_exit(c, ip);
}

template <class T>
THREADED Exit* call_far_imm(Cpu* c, const TInsn* ip) {
  if (!real_cs(c)) return by_row(c, ip);
  c->cur = ip;
  return call_far_to<T>(c, ip, uint16_t(ip->in.imm2), T(ip->in.imm));
}
template <class T>
THREADED Exit* jmp_far_imm(Cpu* c, const TInsn* ip) {
  if (!real_cs(c)) return by_row(c, ip);
  c->cur = ip;
  if (T(ip->in.imm) > 0xFFFF) raise_gp0(*c);
  load_cs_real(c, uint16_t(ip->in.imm2), T(ip->in.imm));
  return far_exit(c, ip);
}

// FF /3 and /5 with 16-bit addressing: the offset, then the selector after
// it (the offset of the second read wraps at 64 KiB).
template <class T, bool Call, class Ea, class Seg>
THREADED Exit* far_mem(Cpu* c, const TInsn* ip) {
  if (!real_cs(c)) return by_row(c, ip);
  c->cur = ip;
  const uint32_t at = Ea::off(ip);
  const T off = read_mem<T>(c, Seg::template lin<T>(c, ip, at, RightRead));
  const uint16_t sel = read_mem<uint16_t>(c, Seg::template lin<uint16_t>(c, ip, (at + sizeof(T)) & 0xFFFF, RightRead));
  if (Call) return call_far_to<T>(c, ip, sel, off);
  if (off > 0xFFFF) raise_gp0(*c);
  load_cs_real(c, sel, off);
  return far_exit(c, ip);
}

// RETF and RETF imm16 from a 16-bit stack of 64 KiB that does not wrap.
template <class T>
THREADED Exit* ret_far(Cpu* c, const TInsn* ip) {
  constexpr uint32_t w = sizeof(T);
  const uint32_t sp = c->s.r[ESP] & 0xFFFF;
  if (!real_cs(c) || sp > 0x10000 - 2 * w) return by_row(c, ip);
  c->cur = ip;
  const uint32_t base = c->s.seg[SegSS].base;
  const T off = read_mem<T>(c, base + sp);
  const uint16_t sel = uint16_t(read_mem<T>(c, base + sp + w));
  if (off > 0xFFFF) raise_gp0(*c);
  const uint32_t imm = ip->in.op == 0xCA ? ip->in.imm : 0;
  c->s.r[ESP] = (c->s.r[ESP] & 0xFFFF0000u) | ((sp + 2 * w + imm) & 0xFFFF);
  load_cs_real(c, sel, off);
  return far_exit(c, ip);
}

template <class T, bool Call>
TFn far_mem_form(const Cpu& c, const Insn& in) {
  if (in.a32) return nullptr;
  const bool small = c.small_mask >> in.seg & 1, idx = in.index < 8;
  if (small) return idx ? far_mem<T, Call, EaFull16, SegSmall> : far_mem<T, Call, EaBase16, SegSmall>;
  return idx ? far_mem<T, Call, EaFull16, SegAny> : far_mem<T, Call, EaBase16, SegAny>;
}
template <class T>
TFn far_fn(Cpu& c, TInsn& t, const Insn& in) {
  switch (in.op) {
    case 0x9A: return call_far_imm<T>;
    case 0xEA: return jmp_far_imm<T>;
    case 0xCA:
    case 0xCB: return ret_far<T>;
    default:
      if (in.mod == 3) return nullptr;
      set_mem_operands(c, t, in);
      return in.reg == 3 ? far_mem_form<T, true>(c, in) : far_mem_form<T, false>(c, in);
  }
}

}  // namespace

Chosen choose_far(Cpu& c, TInsn& t, const Insn& in) {
  const unsigned b = in.op;
  if (in.two || in.lock) return {};
  if (b != 0x9A && b != 0xEA && b != 0xCA && b != 0xCB && !(b == 0xFF && (in.reg == 3 || in.reg == 5))) return {};
  // Real and virtual-8086 code: CS and SS of 64 KiB, a 16-bit stack.
  if (!(c.small_mask >> SegCS & 1) || !(c.small_mask >> SegSS & 1) || c.stack32) return {};
  const TFn fn = in.o32 ? far_fn<uint32_t>(c, t, in) : far_fn<uint16_t>(c, t, in);
  if (!fn) return {};
  return {fn, BlockEnd::Indirect, 0};
}

}  // namespace cpu
