// The x87 instructions: the decode of an ESC instruction into its handler,
// the register stack and the exception bookkeeping the handlers share.
#pragma once

#include "core.h"

// Hidden, as core.h's declarations are (the arithmetic's too, when this is
// the first to include it): calls to them are direct, without the PIC
// register set-up.
#pragma GCC visibility push(hidden)

#include "x87_float.h"

namespace cpu {
namespace x87 {

// How an ESC instruction starts: waiting instructions first take a pending
// unmasked exception (#MF, or Stop::FpuError with CR0.NE clear); ordinary
// ones then record the instruction and operand pointers.
enum class Form : uint8_t {
  Undefined,  // #UD
  Ordinary,   // waiting, pointers recorded
  Control,    // waiting, pointers kept (FLDCW, FLDENV, FRSTOR)
  NoWait,     // FNSTCW, FNSTSW, FNSTENV, FNSAVE, FNCLEX, FNINIT, FNENI, FNDISI, FNSETPM
};
// A register form's handler, and a memory form's: its operand is at offset
// off in segment in.seg.
struct Entry {
  Handler fn;
  Form form;
};
using MemHandler = void (*)(Cpu& c, const Insn& in, uint32_t off);
struct MemEntry {
  MemHandler fn;
  Form form;
};
// The handler of D8-DF with its ModRM: memory forms by opcode and reg,
// register forms by opcode and the ModRM's low six bits.
const Entry& reg_entry(const Insn& in);
const MemEntry& mem_entry(const Insn& in);
void install_tables();

// ---- running an ESC instruction (both engines) ----
// A waiting instruction with an unmasked exception pending does not run:
// #MF, or with CR0.NE clear the coprocessor-error stop at the instruction
// (at offset eip in CS).
[[noreturn]] void take_pending(Cpu& c, uint32_t eip);
// In real and virtual-8086 mode the pointers are linear addresses.
inline uint32_t pointer(const Cpu& c, unsigned seg, uint32_t off) {
  return pmode(c) && !v86(c) ? off : c.s.seg[seg].base + off;
}
inline void start(Cpu& c, Form form, uint32_t eip) {
  if (c.s.cr0 & (Cr0EM | Cr0TS)) raise_noerr(c, VecNM);
  if (form != Form::NoWait && (c.s.x87.sw & FpES)) take_pending(c, eip);
}
inline uint16_t opcode_of(const Insn& in) {
  return uint16_t(((in.op & 7u) << 8) | (in.mod << 6) | (in.reg << 3) | in.rm);
}
[[gnu::always_inline]] inline void record_ip(Cpu& c, uint16_t opcode, uint32_t eip) {
  X87& x = c.s.x87;
  x.opcode = opcode;
  x.ip = pointer(c, SegCS, eip);
  x.cs = c.s.seg[SegCS].sel;
}
inline void record_ip(Cpu& c, const Insn& in, uint32_t eip) { record_ip(c, opcode_of(in), eip); }
inline void run_reg(Cpu& c, const Entry& e, const Insn& in, uint32_t eip) {
  start(c, e.form, eip);
  e.fn(c, in);
  if (e.form == Form::Ordinary) record_ip(c, in, eip);
}
[[gnu::always_inline]] inline void record_dp(Cpu& c, const Insn& in, uint32_t off) {
  c.s.x87.dp = pointer(c, in.seg, off);
  c.s.x87.ds = c.s.seg[in.seg].sel;
}
inline void run_mem(Cpu& c, const MemEntry& e, const Insn& in, uint32_t eip, uint32_t off) {
  start(c, e.form, eip);
  e.fn(c, in, off);
  if (e.form == Form::Ordinary) {
    record_ip(c, in, eip);
    record_dp(c, in, off);
  }
}

// ---- the register stack ----
inline unsigned top(const Cpu& c) { return (c.s.x87.sw >> FpTopShift) & 7; }
[[gnu::always_inline]] inline void set_top(Cpu& c, unsigned t) {
  c.s.x87.sw = uint16_t((c.s.x87.sw & ~(7u << FpTopShift)) | ((t & 7) << FpTopShift));
}
inline unsigned phys(const Cpu& c, unsigned i) { return (top(c) + i) & 7; }
inline bool empty_phys(const Cpu& c, unsigned p) { return ((c.s.x87.tw >> (2 * p)) & 3) == TagEmpty; }
inline bool empty(const Cpu& c, unsigned i) { return empty_phys(c, phys(c, i)); }
inline const Fp80& st(const Cpu& c, unsigned i) { return c.s.x87.st[phys(c, i)]; }
[[gnu::always_inline]] inline void set_tag(Cpu& c, unsigned p, unsigned tag) {
  c.s.x87.tw = uint16_t((c.s.x87.tw & ~(3u << (2 * p))) | (tag << (2 * p)));
}
[[gnu::always_inline]] inline void set_st(Cpu& c, unsigned i, const Fp80& v) {
  const unsigned p = phys(c, i);
  c.s.x87.st[p] = v;
  set_tag(c, p, tag_of(v));
}
[[gnu::always_inline]] inline void pop(Cpu& c) {
  set_tag(c, top(c), TagEmpty);
  set_top(c, top(c) + 1);
}
[[gnu::always_inline]] inline void push(Cpu& c, const Fp80& v) {
  set_top(c, top(c) - 1);
  set_st(c, 0, v);
}

// ---- exceptions ----
// ES and B from the unmasked flags.
[[gnu::always_inline]] inline void update_summary(Cpu& c) {
  X87& x = c.s.x87;
  if (x.sw & ~x.cw & 0x3F) x.sw |= FpES | FpB;
  else x.sw &= uint16_t(~(FpES | FpB));
}
// Adds the flags raised, sets C1 from the rounding (or clears it) and ES/B
// from the unmasked flags.
void commit(Cpu& c, const Ctx& k);
// The common outcome: no denormal operand, nothing raised but PE. commit
// of such an outcome, inline.
inline bool plain(const Ctx& k) { return !k.denormal && !(k.flags & ~FpPE); }
[[gnu::always_inline]] inline void commit_plain(Cpu& c, const Ctx& k) {
  c.s.x87.sw = uint16_t(((c.s.x87.sw | k.flags) & ~FpC1) | (k.up && k.flags ? FpC1 : 0));
  update_summary(c);
}
// Stack faults: IE and SF with C1 (1 overflow, 0 underflow). True when
// masked (the instruction goes on with the indefinite value).
bool stack_fault(Cpu& c, bool overflow);
inline void set_cc(Cpu& c, uint16_t cc, uint16_t mask) {
  c.s.x87.sw = uint16_t((c.s.x87.sw & ~mask) | (cc & mask));
}
constexpr uint16_t CcAll = FpC0 | FpC1 | FpC2 | FpC3;

// The operations by the reg field of D8: ADD MUL COM COMP SUB SUBR DIV DIVR
// (the destination is the first operand; 2 and 3 are not operations).
inline Fp80 apply(Ctx& k, unsigned op, const Fp80& dst, const Fp80& src) {
  switch (op) {
    case 0: return add(k, dst, src, false);
    case 1: return mul(k, dst, src);
    case 4: return add(k, dst, src, true);
    case 5: return add(k, src, dst, true);
    case 6: return div(k, dst, src);
    default: return div(k, src, dst);
  }
}
// DC and DE name ST(i) = ST(i) op ST(0) with SUB/SUBR and DIV/DIVR swapped.
constexpr unsigned swapped_op(unsigned reg) { return reg >= 4 ? reg ^ 1 : reg; }

// ST(0) = f(ST(0)): the one-operand instructions.
template <Fp80 (*F)(Ctx&, const Fp80&)>
void on_st0(Cpu& c, const Insn&) {
  Ctx k(c.s.x87.cw);
  if (empty(c, 0)) {
    if (stack_fault(c, false)) set_st(c, 0, Indefinite);
    return;
  }
  const Fp80 r = F(k, st(c, 0));
  commit(c, k);
  if (!k.abort()) set_st(c, 0, r);
}

// Pushes v (C1 cleared), or takes the stack overflow: false when nothing was pushed.
bool push_checked(Cpu& c, const Fp80& v);

// ---- memory formats ----
inline void put80(uint8_t* b, const Fp80& v) {
  std::memcpy(b, &v.sig, 8);
  b[8] = uint8_t(v.se);
  b[9] = uint8_t(v.se >> 8);
}
inline Fp80 get80(const uint8_t* b) {
  Fp80 v;
  std::memcpy(&v.sig, b, 8);
  v.se = uint16_t(b[8] | b[9] << 8);
  return v;
}
// v as a real of Size bytes (Int false: m32, m64, m80) or an integer (m16,
// m32, m64) at b; false when nothing may be stored.
template <unsigned Size, bool Int> inline bool to_memory(Ctx& k, const Fp80& v, uint8_t* b) {
  bool ok = true;
  if (Int) {
    int64_t w = 0;
    ok = to_int(k, v, Size, w);
    std::memcpy(b, &w, Size);
  } else if (Size == 4) {
    uint32_t w = 0;
    ok = to_single(k, v, w);
    std::memcpy(b, &w, 4);
  } else if (Size == 8) {
    uint64_t w = 0;
    ok = to_double(k, v, w);
    std::memcpy(b, &w, 8);
  } else {
    put80(b, v);
  }
  return ok;
}

// ---- memory operands: the whole operand is checked before any byte moves ----
// Walks the pages of [lin, lin + size) for the access (faults as it would).
void probe_operand(Cpu& c, uint32_t lin, unsigned size, bool write);
// The operand at offset off of in.seg checked whole: segment, alignment
// (words, double words and 8-byte reals by their size, m80 by 8, the 16-bit
// images of 14 and 94 bytes by 2, the 32-bit ones by 4) and paging; its
// linear address. Within one page the TLB holds for the access nothing can
// fault, and nothing is walked.
inline uint32_t operand_linear(Cpu& c, const Insn& in, uint32_t off, unsigned size, bool write) {
  const uint32_t lin = seg_addr(c, in.seg, off, size, write ? RightWrite : RightRead);
  const unsigned align = size <= 8 ? size : size == 10 ? 8 : size == 14 || size == 94 ? 2 : 4;
  if ((lin & (align - 1)) && align_checked(c)) raise(c, VecAC, 0);
  const uint32_t page = lin & ~0xFFFu;
  const TlbEntry& e = c.tlb[(lin >> 12) & (TlbSize - 1)];
  if (((lin + (size - 1)) & ~0xFFFu) != page || (write ? e.wtag != page && e.ctag != page : e.rtag != page))
    probe_operand(c, lin, size, write);
  return lin;
}
// Bytes at a linear address: within one page held by the TLB they move at
// once (pages with data breakpoints are never held); otherwise byte by byte.
void read_bytes(Cpu& c, uint32_t lin, void* out, unsigned size);
void write_bytes(Cpu& c, uint32_t lin, const void* data, unsigned size);
inline void read_at(Cpu& c, uint32_t lin, void* out, unsigned size) {
  if (const uint8_t* p = held_for_read(c, lin, size))
    std::memcpy(out, p, size);
  else
    read_bytes(c, lin, out, size);
}
inline void write_at(Cpu& c, uint32_t lin, const void* data, unsigned size) {
  if ((lin & 0xFFF) + size <= 0x1000)
    if (uint8_t* p = write_host(c, lin, size)) {
      std::memcpy(p, data, size);
      return;
    }
  write_bytes(c, lin, data, size);
}
inline void read_operand(Cpu& c, const Insn& in, uint32_t off, void* out, unsigned size) {
  read_at(c, operand_linear(c, in, off, size, false), out, size);
}
inline void write_operand(Cpu& c, const Insn& in, uint32_t off, const void* data, unsigned size) {
  write_at(c, operand_linear(c, in, off, size, true), data, size);
}

// ---- groups of handlers (x87_exec.cpp, x87_env.cpp, x87_transcend.cpp) ----
void install_arith(MemEntry (&mem)[8][8], Entry (&reg)[8][64]);
void install_moves(MemEntry (&mem)[8][8], Entry (&reg)[8][64]);
void install_env(MemEntry (&mem)[8][8], Entry (&reg)[8][64]);
void install_transcendental(Entry (&reg)[8][64]);

}  // namespace x87

// ESC D8-DF and WAIT.
void install_x87(OpRow* t);

}  // namespace cpu

#pragma GCC visibility pop
