// What the threaded engine's handlers share: continuing with the next
// handler, register and memory operands by address form and segment
// shape, and the choice of a handler at decode.
//
// A handler that may fault first sets c->cur, so that the fault finds the
// instruction's EIP and count; it changes ESP only after the last access
// that can fault (or saves it: TSavesEsp). The engine runs only without
// single step, breakpoints and alignment checks, so none of those is
// tested here.
#pragma once

#include "block.h"

#pragma GCC visibility push(hidden)

namespace cpu {

#define NEXT return ip[1].fn(c, ip + 1)

template <class T> inline T load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class T> inline void store(void* p, T v) { std::memcpy(p, &v, sizeof v); }

// Address forms: the offset of the memory operand.
struct EaBase32 {  // base + displacement (the base may be c.zero)
  static uint32_t off(const TInsn* ip) { return load<uint32_t>(ip->r2) + ip->in.disp; }
};
struct EaFull32 {  // base + index * scale + displacement
  static uint32_t off(const TInsn* ip) { return load<uint32_t>(ip->r2) + (*ip->x << ip->in.scale) + ip->in.disp; }
};
struct EaBase16 {
  static uint32_t off(const TInsn* ip) { return (load<uint32_t>(ip->r2) + ip->in.disp) & 0xFFFF; }
};
struct EaFull16 {
  static uint32_t off(const TInsn* ip) { return (load<uint32_t>(ip->r2) + *ip->x + ip->in.disp) & 0xFFFF; }
};

// Segment shapes, chosen at decode (the block's key holds them).
struct SegFlat {  // base 0, every offset, read and write
  template <class T> static uint32_t lin(Cpu*, const TInsn*, uint32_t off, uint8_t) { return off; }
};
struct SegSmall {  // offsets 0-FFFFh, read and write
  template <class T> static uint32_t lin(Cpu* c, const TInsn* ip, uint32_t off, uint8_t) {
    if (off > 0x10000u - sizeof(T)) raise_seg(*c, ip->in.seg);
    return c->s.seg[ip->in.seg].base + off;
  }
};
struct SegAny {
  template <class T> static uint32_t lin(Cpu* c, const TInsn* ip, uint32_t off, uint8_t right) {
    return seg_addr(*c, ip->in.seg, off, sizeof(T), right);
  }
};

template <class Ea, class Seg>
struct Mem {
  using Shape = Seg;
  static uint32_t off(const TInsn* ip) { return Ea::off(ip); }
  template <class T> static uint32_t lin(Cpu* c, const TInsn* ip, uint8_t right) {
    return Seg::template lin<T>(c, ip, Ea::off(ip), right);
  }
};
using M32Flat = Mem<EaBase32, SegFlat>;
using M32FlatIdx = Mem<EaFull32, SegFlat>;
using M32 = Mem<EaBase32, SegAny>;
using M32Idx = Mem<EaFull32, SegAny>;
using M16Small = Mem<EaBase16, SegSmall>;
using M16SmallIdx = Mem<EaFull16, SegSmall>;
using M16 = Mem<EaBase16, SegAny>;
using M16Idx = Mem<EaFull16, SegAny>;

// Guest memory at a linear address (no alignment check: see above).
template <class T> inline __attribute__((always_inline)) T read_mem(Cpu* c, uint32_t lin) {
  if (const uint8_t* p = held_for_read(*c, lin, sizeof(T)); __builtin_expect(p != nullptr, 1)) return load<T>(p);
  return T(read_slow(*c, lin, sizeof(T), user_mode(*c)));
}
template <class T> inline __attribute__((always_inline)) void write_mem(Cpu* c, uint32_t lin, T v) {
  if (!with_write_host(*c, lin, sizeof(T), [&](uint8_t* p) { store<T>(p, v); }))
    write_slow(*c, lin, sizeof(T), v, user_mode(*c));
}
// Read-modify-write: every check before f runs.
template <class T, class F> inline __attribute__((always_inline)) void modify_mem(Cpu* c, uint32_t lin, F f) {
  if (with_write_host(*c, lin, sizeof(T), [&](uint8_t* p) { store<T>(p, f(load<T>(p))); })) return;
  probe_lin_write(*c, lin, sizeof(T));
  const T v = T(read_slow(*c, lin, sizeof(T), user_mode(*c)));
  write_slow(*c, lin, sizeof(T), f(v), user_mode(*c));
}

// The stack, by its size and the shape of SS.
template <bool S32, class Seg> struct Stack {
  template <class T> static void push(Cpu* c, const TInsn* ip, T v) {
    const uint32_t m = S32 ? 0xFFFFFFFFu : 0xFFFFu;
    const uint32_t sp = (c->s.r[ESP] - sizeof(T)) & m;
    write_mem<T>(c, at<T>(c, ip, sp, RightWrite), v);
    c->s.r[ESP] = S32 ? sp : (c->s.r[ESP] & 0xFFFF0000u) | sp;
  }
  template <class T> static T pop(Cpu* c, const TInsn* ip) {
    const uint32_t m = S32 ? 0xFFFFFFFFu : 0xFFFFu;
    const uint32_t sp = c->s.r[ESP] & m;
    const T v = read_mem<T>(c, at<T>(c, ip, sp, RightRead));
    c->s.r[ESP] = S32 ? sp + sizeof(T) : (c->s.r[ESP] & 0xFFFF0000u) | ((sp + sizeof(T)) & 0xFFFF);
    return v;
  }
  template <class T> static uint32_t at(Cpu* c, const TInsn* ip, uint32_t sp, uint8_t right) {
    if constexpr (std::is_same_v<Seg, SegAny>) return seg_addr(*c, SegSS, sp, sizeof(T), right);
    else if constexpr (std::is_same_v<Seg, SegSmall>) {
      if (sp > 0x10000u - sizeof(T)) raise_seg(*c, SegSS);
      return c->s.seg[SegSS].base + sp;
    } else {
      (void)c, (void)ip, (void)right;
      return sp;
    }
  }
};

// ---- choosing handlers at decode ----
// How a memory operand is reached: its address form and segment shape.
enum class MemForm : uint8_t { Flat32, FlatIdx32, Any32, AnyIdx32, Small16, SmallIdx16, Any16, AnyIdx16 };
MemForm mem_form(const Cpu& c, const Insn& in);
// Fills r2 and x of a memory operand.
void set_mem_operands(Cpu& c, TInsn& t, const Insn& in);
// The register operand with ModRM or opcode number i, for operand size size.
void* reg_operand(Cpu& c, unsigned i, unsigned size);

// A handler table indexed by MemForm.
template <template <class> class H>
constexpr TFn by_form(MemForm f) {
  switch (f) {
    case MemForm::Flat32: return H<M32Flat>::fn;
    case MemForm::FlatIdx32: return H<M32FlatIdx>::fn;
    case MemForm::Any32: return H<M32>::fn;
    case MemForm::AnyIdx32: return H<M32Idx>::fn;
    case MemForm::Small16: return H<M16Small>::fn;
    case MemForm::SmallIdx16: return H<M16SmallIdx>::fn;
    case MemForm::Any16: return H<M16>::fn;
    default: return H<M16Idx>::fn;
  }
}

// How an instruction ends its block, when it does.
enum class BlockEnd : uint8_t {
  None,      // straight on
  JumpOn,    // a direct jump the block follows (decoding goes on at its target)
  Direct,    // exits[0]: the target (or the next instruction)
  Branch,    // exits[0]: the next instruction, exits[1]: the target
  Indirect,  // exits[0]: the last target seen
  Dispatch,  // back to the dispatcher
};
struct Chosen {
  TFn fn;
  BlockEnd end;
  uint32_t target;  // Direct, Branch and JumpOn: the target offset
};
// The specialised handlers by group; fn null: none for this instruction.
Chosen choose_alu(Cpu& c, TInsn& t, const Insn& in);
Chosen choose_move(Cpu& c, TInsn& t, const Insn& in);
Chosen choose_control(Cpu& c, TInsn& t, const Insn& in);
Chosen choose_far(Cpu& c, TInsn& t, const Insn& in);
Chosen choose_x87(Cpu& c, TInsn& t, const Insn& in);
// The handler of a direct jump that its block follows.
TFn jump_on_handler();
// The handler of prev (chosen and its operands set) fused with the
// conditional jump with condition cc after it; null when it has none.
TFn choose_fused(Cpu& c, const TInsn& prev, unsigned cc);
// A straight instruction or one that ends its block, run by its row.
TFn generic_handler(bool ends_block);
// The fall-through exit after a block's last instruction.
TFn fall_handler();

}  // namespace cpu

#pragma GCC visibility pop
