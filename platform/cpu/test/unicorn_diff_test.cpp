// Differential runs against the Unicorn engine: random instruction sequences
// in 32-bit flat code and in 16-bit real-mode code, x87 instructions among
// them, state compared after every instruction (flags masked by the ones
// documented as undefined; Unicorn's known x87 divergences counted apart).
#include "cpu/cpu.h"

#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t MemSize = 0x10000;
// Each sequence has its own code slot: Unicorn keeps translations of code
// it has run, so an address is never reused for other code.
constexpr uint32_t CodeBase = 0x8000;
constexpr uint32_t CodeSlot = 0x800;
constexpr unsigned CodeSlots = (0x10000 - CodeBase) / CodeSlot;  // 16-bit code stays below 64 KiB
constexpr uint32_t LowSize = CodeBase;  // data and stack, refilled per sequence
constexpr uint32_t DataAt = 0x4000;  // 1 KiB of operands
constexpr uint32_t DataSize = 0x400;
constexpr uint32_t StackTop = 0x7000;
constexpr uint32_t StackCheck = 0x400;  // bytes below StackTop compared

constexpr uint32_t OF = 0x800, SF = 0x80, ZF = 0x40, AF = 0x10, PF = 0x4, CF = 0x1;
constexpr uint32_t Arith = OF | SF | ZF | AF | PF | CF;

struct Rng {
  uint64_t s;
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return uint32_t(s >> 11);
  }
  uint32_t below(uint32_t n) { return next() % n; }
  bool chance(unsigned pct) { return below(100) < pct; }
};

// Registers an instruction may write: not ESP, and not EBP (the base of
// memory operands).
const uint8_t free_regs[6] = {0, 1, 2, 3, 6, 7};

struct Emitter {
  std::vector<uint8_t> b;
  bool code32;
  unsigned depth = 0;  // x87 registers in use at this point of the sequence
  void byte(uint32_t v) { b.push_back(uint8_t(v)); }
  void word(uint32_t v) { byte(v); byte(v >> 8); }
  void dword(uint32_t v) { word(v); word(v >> 16); }
};

// A ModRM operand: a free register, or memory inside the data area reached
// by [disp], [EBP+disp8] or [EBP+disp32] (16-bit: [disp16], [BP+disp8]).
enum Operand { RegOrMem, MemOnly };
void modrm(Emitter& e, Rng& r, unsigned reg, bool allow_mem, bool a32, unsigned width,
           Operand kind = RegOrMem) {
  unsigned span = DataSize - 8;
  if (kind == RegOrMem && (!allow_mem || r.chance(45))) {
    unsigned rm = free_regs[r.below(6)];
    if (width == 1) rm = r.below(8) & 3 ? r.below(4) : 4 + r.below(4);  // AL..BL, AH..BH
    e.byte(0xC0 | (reg << 3) | rm);
    return;
  }
  unsigned off = r.below(span);
  unsigned form = r.below(3);
  if (a32) {
    if (form == 0) { e.byte((reg << 3) | 5); e.dword(DataAt + off); }
    else if (form == 1) { e.byte(0x40 | (reg << 3) | 5); e.byte(int8_t(off & 0x7F)); }
    else { e.byte(0x80 | (reg << 3) | 5); e.dword(off); }
  } else {
    if (form == 0) { e.byte((reg << 3) | 6); e.word(DataAt + off); }
    else { e.byte(0x40 | (reg << 3) | 6); e.byte(off & 0x7F); }
  }
}

// One instruction row: how to emit it and which flags it leaves undefined.
struct Row {
  const char* name;
  uint32_t undefined;
  void (*emit)(Emitter& e, Rng& r, bool o32, bool a32);
};

unsigned free_reg(Rng& r) { return free_regs[r.below(6)]; }

// Rows that put set-up instructions before the one under test move the size
// prefixes already emitted behind the set-up.
std::vector<uint8_t> take_prefixes(Emitter& e, bool o32, bool a32) {
  size_t n = (o32 != e.code32) + (a32 != e.code32);
  std::vector<uint8_t> p(e.b.end() - long(n), e.b.end());
  e.b.resize(e.b.size() - n);
  return p;
}
void put_prefixes(Emitter& e, const std::vector<uint8_t>& p) { e.b.insert(e.b.end(), p.begin(), p.end()); }
void imm(Emitter& e, Rng& r, unsigned width) {
  uint32_t v = r.next();
  if (r.chance(20)) v = r.chance(50) ? 0 : 0xFFFFFFFFu;
  if (r.chance(10)) v = 0x80000000u >> (32 - 8 * width);
  if (width == 1) e.byte(v);
  else if (width == 2) e.word(v);
  else e.dword(v);
}


// x87 operands live in a slot of the data area, written by a MOV just
// before the instruction that reads them.
constexpr uint32_t FpSlot = DataAt + 0x3C0;
void set_slot(Emitter& e, uint32_t off, uint32_t v) {
  if (e.code32) { e.byte(0xC7); e.byte(0x05); e.dword(FpSlot + off); }
  else { e.byte(0x66); e.byte(0xC7); e.byte(0x06); e.word(FpSlot + off); }
  e.dword(v);
}
void slot_operand(Emitter& e, unsigned reg, bool a32) {
  if (a32) { e.byte(reg << 3 | 5); e.dword(FpSlot); }
  else { e.byte(reg << 3 | 6); e.word(FpSlot); }
}
// Mostly ordinary normal values, sometimes zeros, infinities and quiet NaNs.
uint32_t fp_single(Rng& r) {
  const uint32_t sign = r.chance(40) ? 0x80000000u : 0;
  if (r.chance(8)) return sign | (const uint32_t[]){0, 0x7F800000u, 0x7FC00000u}[r.below(3)];
  return sign | (127 + r.below(41) - 20) << 23 | (r.next() & 0x7FFFFF);
}
uint64_t fp_double(Rng& r) {
  const uint64_t sign = r.chance(40) ? 1ull << 63 : 0;
  if (r.chance(8)) return sign | (const uint64_t[]){0, 0x7FF0000000000000ull, 0x7FF8000000000000ull}[r.below(3)];
  return sign | uint64_t(1023 + r.below(81) - 40) << 52 | ((uint64_t(r.next()) << 20 ^ r.next()) & 0xFFFFFFFFFFFFFull);
}
#define EMIT [](Emitter & e, Rng & r, [[maybe_unused]] bool o32, [[maybe_unused]] bool a32)
const Row rows[] = {
    {"alu r/m,r", 0, EMIT {
       unsigned op = r.below(8) * 8 + r.below(4);
       unsigned w = (op & 1) ? (o32 ? 4 : 2) : 1;
       e.byte(op);
       modrm(e, r, w == 1 ? r.below(8) : free_reg(r), true, a32, w);
     }},
    {"alu acc,imm", 0, EMIT {
       unsigned op = r.below(8) * 8 + 4 + r.below(2);
       e.byte(op);
       imm(e, r, (op & 1) ? (o32 ? 4 : 2) : 1);
     }},
    {"alu r/m,imm", 0, EMIT {
       unsigned op = 0x80 + r.below(4);
       if (op == 0x82) op = 0x80;
       e.byte(op);
       unsigned w = op == 0x81 || op == 0x83 ? (o32 ? 4 : 2) : 1;
       modrm(e, r, r.below(8), true, a32, w);
       imm(e, r, op == 0x81 ? w : 1);
     }},
    {"inc/dec r", 0, EMIT { e.byte(0x40 + r.below(2) * 8 + free_reg(r)); }},
    {"inc/dec r/m", 0, EMIT {
       unsigned op = 0xFE + r.below(2);
       e.byte(op);
       modrm(e, r, r.below(2), true, a32, op == 0xFE ? 1 : (o32 ? 4 : 2));
     }},
    {"test", 0, EMIT {
       unsigned op = 0x84 + r.below(2);
       e.byte(op);
       modrm(e, r, op == 0x84 ? r.below(8) : free_reg(r), true, a32, op == 0x84 ? 1 : 2);
     }},
    {"not/neg", 0, EMIT {
       unsigned op = 0xF6 + r.below(2);
       e.byte(op);
       modrm(e, r, 2 + r.below(2), true, a32, op == 0xF6 ? 1 : (o32 ? 4 : 2));
     }},
    {"mul/imul", SF | ZF | AF | PF, EMIT {
       unsigned op = 0xF6 + r.below(2);
       e.byte(op);
       modrm(e, r, 4 + r.below(2), true, a32, op == 0xF6 ? 1 : (o32 ? 4 : 2));
     }},
    {"imul r,r/m(,imm)", SF | ZF | AF | PF, EMIT {
       unsigned k = r.below(3);
       unsigned w = o32 ? 4 : 2;
       if (k == 0) { e.byte(0x0F); e.byte(0xAF); modrm(e, r, free_reg(r), true, a32, w); }
       else if (k == 1) { e.byte(0x69); modrm(e, r, free_reg(r), true, a32, w); imm(e, r, w); }
       else { e.byte(0x6B); modrm(e, r, free_reg(r), true, a32, w); imm(e, r, 1); }
     }},
    {"div/idiv", Arith, EMIT {
       unsigned op = 0xF6 + r.below(2);
       // Mostly without quotient overflow: the high half is cleared first
       // (the size prefixes already emitted move behind the clearing).
       if (r.chance(90)) {
         std::vector<uint8_t> p = take_prefixes(e, o32, a32);
         if (op == 0xF6) { e.byte(0xB4); e.byte(0); }        // mov ah,0
         else { if (!e.code32) e.byte(0x66); e.byte(0x31); e.byte(0xD2); }  // xor edx,edx
         put_prefixes(e, p);
       }
       e.byte(op);
       modrm(e, r, 6 + r.below(2), true, a32, op == 0xF6 ? 1 : (o32 ? 4 : 2));
     }},
    {"shift/rotate", OF | AF, EMIT {
       unsigned op = (const unsigned[]){0xC0, 0xC1, 0xD0, 0xD1, 0xD2, 0xD3}[r.below(6)];
       e.byte(op);
       unsigned sub = r.below(8);
       if (sub == 6) sub = 4;
       modrm(e, r, sub, true, a32, (op & 1) ? (o32 ? 4 : 2) : 1);
       if (op < 0xD0) e.byte(r.chance(70) ? r.below(9) : r.below(256));
     }},
    {"shld/shrd", OF | AF, EMIT {
       bool cl = o32 && r.chance(50);
       e.byte(0x0F);
       e.byte((r.chance(50) ? 0xA4 : 0xAC) + (cl ? 1 : 0));
       modrm(e, r, free_reg(r), true, a32, o32 ? 4 : 2);
       if (!cl) e.byte(r.below(o32 ? 32 : 17));
     }},
    {"bt* r,r", OF | SF | ZF | AF | PF, EMIT {
       e.byte(0x0F);
       e.byte((const unsigned[]){0xA3, 0xAB, 0xB3, 0xBB}[r.below(4)]);
       e.byte(0xC0 | (free_reg(r) << 3) | free_reg(r));
     }},
    {"bt* r/m,imm", OF | SF | ZF | AF | PF, EMIT {
       e.byte(0x0F);
       e.byte(0xBA);
       modrm(e, r, 4 + r.below(4), true, a32, o32 ? 4 : 2);
       e.byte(r.below(256));
     }},
    {"bsf/bsr", OF | SF | AF | PF | CF, EMIT {
       e.byte(0x0F);
       e.byte(0xBC + r.below(2));
       modrm(e, r, free_reg(r), true, a32, o32 ? 4 : 2);
     }},
    {"mov", 0, EMIT {
       unsigned op = 0x88 + r.below(4);
       unsigned w = (op & 1) ? (o32 ? 4 : 2) : 1;
       e.byte(op);
       modrm(e, r, w == 1 ? r.below(8) : free_reg(r), true, a32, w);
     }},
    {"mov imm", 0, EMIT {
       unsigned k = r.below(3);
       if (k == 0) { e.byte(0xB0 + r.below(8)); imm(e, r, 1); }
       else if (k == 1) { e.byte(0xB8 + free_reg(r)); imm(e, r, o32 ? 4 : 2); }
       else { e.byte(0xC7); modrm(e, r, 0, true, a32, o32 ? 4 : 2); imm(e, r, o32 ? 4 : 2); }
     }},
    {"movzx/movsx", 0, EMIT {
       e.byte(0x0F);
       unsigned op = (const unsigned[]){0xB6, 0xB7, 0xBE, 0xBF}[r.below(4)];
       e.byte(op);
       modrm(e, r, free_reg(r), true, a32, (op & 1) ? 2 : 1);
     }},
    {"lea", 0, EMIT {
       e.byte(0x8D);
       modrm(e, r, free_reg(r), true, a32, 4, MemOnly);
     }},
    {"xchg", 0, EMIT {
       if (r.chance(50)) { e.byte(0x90 + free_reg(r)); return; }
       unsigned op = 0x86 + r.below(2);
       e.byte(op);
       modrm(e, r, op == 0x86 ? r.below(8) : free_reg(r), true, a32, op == 0x86 ? 1 : 2);
     }},
    {"cbw/cwd/lahf/sahf", 0, EMIT { e.byte((const unsigned[]){0x98, 0x99, 0x9E, 0x9F}[r.below(4)]); }},
    {"flag ops", 0, EMIT { e.byte((const unsigned[]){0xF5, 0xF8, 0xF9, 0xFC, 0xFD}[r.below(5)]); }},
    {"setcc", 0, EMIT {
       e.byte(0x0F);
       e.byte(0x90 + r.below(16));
       modrm(e, r, 0, true, a32, 1);
     }},
    {"jcc/jmp/loop over a filler", 0, EMIT {
       unsigned k = r.below(4);
       if (k == 0) e.byte(0x70 + r.below(16));
       else if (k == 1) e.byte(0xEB);
       else if (k == 2) e.byte(0xE0 + r.below(4));
       else { e.byte(0x0F); e.byte(0x80 + r.below(16)); }
       if (k == 3) { if (o32) e.dword(2); else e.word(2); }
       else e.byte(2);
       e.byte(0x89);  // mov eax,eax: two bytes that the branch skips
       e.byte(0xC0);
     }},
    {"push/pop", 0, EMIT {
       unsigned k = r.below(5);
       if (k == 0) e.byte(0x50 + r.below(8));
       else if (k == 1) e.byte(0x58 + free_reg(r));
       else if (k == 2) { e.byte(0x68); imm(e, r, o32 ? 4 : 2); }
       else if (k == 3) { e.byte(0x6A); imm(e, r, 1); }
       else e.byte(0x9C);
     }},
    {"daa/das", OF, EMIT { e.byte(r.chance(50) ? 0x27 : 0x2F); }},
    {"aaa/aas", OF | SF | ZF | PF, EMIT { e.byte(r.chance(50) ? 0x37 : 0x3F); }},
    {"aam/aad", OF | AF | CF, EMIT {
       e.byte(r.chance(50) ? 0xD4 : 0xD5);
       e.byte(1 + r.below(255));
     }},
    {"cmpxchg/xadd", 0, EMIT {
       e.byte(0x0F);
       unsigned op = (const unsigned[]){0xB0, 0xB1, 0xC0, 0xC1}[r.below(4)];
       e.byte(op);
       modrm(e, r, (op & 1) ? free_reg(r) : r.below(8), true, a32, (op & 1) ? 2 : 1);
     }},
    {"bswap", 0, EMIT {
       if (!o32) { e.byte(0x90); return; }
       e.byte(0x0F);
       e.byte(0xC8 + free_reg(r));
     }},
    {"cmpxchg8b", 0, EMIT {
       e.byte(0x0F);
       e.byte(0xC7);
       modrm(e, r, 1, true, a32, 4, MemOnly);
     }},
    {"string", 0, EMIT {
       // mov esi/edi/ecx to safe places (full width), then one (REP) string
       // instruction.
       std::vector<uint8_t> p = take_prefixes(e, o32, a32);
       auto mov = [&](unsigned reg, uint32_t v) {
         if (!e.code32) e.byte(0x66);
         e.byte(0xB8 + reg);
         e.dword(v);
       };
       mov(6, DataAt + 0x100 + r.below(0x100));
       mov(7, DataAt + 0x200 + r.below(0x100));
       mov(1, r.below(9));
       put_prefixes(e, p);
       if (r.chance(60)) e.byte(r.chance(50) ? 0xF3 : 0xF2);
       e.byte((const unsigned[]){0xA4, 0xA5, 0xA6, 0xA7, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF}[r.below(10)]);
     }},
    {"fld m32/m64, fild m16/m32", 0, EMIT {
       std::vector<uint8_t> p = take_prefixes(e, o32, a32);
       if (e.depth >= 7) { put_prefixes(e, p); e.byte(0xDD); e.byte(0xD8); --e.depth; return; }  // fstp st0
       const unsigned k = r.below(4);
       if (k == 1) { const uint64_t v = fp_double(r); set_slot(e, 0, uint32_t(v)); set_slot(e, 4, uint32_t(v >> 32)); }
       else set_slot(e, 0, k == 0 ? fp_single(r) : r.next() >> r.below(32));
       put_prefixes(e, p);
       e.byte((const unsigned[]){0xD9, 0xDD, 0xDB, 0xDF}[k]);
       slot_operand(e, 0, a32);
       ++e.depth;
     }},
    {"x87 arithmetic st,st(i)", 0, EMIT {
       if (e.depth < 2) { e.byte(0xD9); e.byte(0xE8); ++e.depth; return; }  // fld1
       const unsigned op = (const unsigned[]){0xD8, 0xDC, 0xDE}[r.below(3)];
       const unsigned sub = (const unsigned[]){0, 1, 4, 5, 6, 7}[r.below(6)];
       e.byte(op);
       e.byte(0xC0 | sub << 3 | (1 + r.below(e.depth - 1)));
       if (op == 0xDE) --e.depth;
     }},
    {"x87 arithmetic with memory", 0, EMIT {
       std::vector<uint8_t> p = take_prefixes(e, o32, a32);
       if (e.depth < 1) { put_prefixes(e, p); e.byte(0xD9); e.byte(0xEB); ++e.depth; return; }  // fldpi
       const unsigned op = (const unsigned[]){0xD8, 0xDC, 0xDA, 0xDE}[r.below(4)];
       if (op == 0xDC) { const uint64_t v = fp_double(r); set_slot(e, 0, uint32_t(v)); set_slot(e, 4, uint32_t(v >> 32)); }
       else set_slot(e, 0, op == 0xD8 ? fp_single(r) : r.next() >> r.below(32));
       put_prefixes(e, p);
       e.byte(op);
       slot_operand(e, (const unsigned[]){0, 1, 4, 5, 6, 7}[r.below(6)], a32);
     }},
    {"x87 compare, fnstsw ax", 0, EMIT {
       if (e.depth < 2) { e.byte(0xD9); e.byte(0xEE); ++e.depth; return; }  // fldz
       const unsigned k = r.below(4);
       const unsigned i = 1 + r.below(e.depth - 1);
       if (k == 0) { e.byte(0xD8); e.byte(0xD0 + i); }
       else if (k == 1) { e.byte(0xDD); e.byte(0xE0 + i); }
       else if (k == 2) { e.byte(0xD8); e.byte(0xD8 + i); --e.depth; }
       else { e.byte(0xD9); e.byte(0xE4); }  // ftst
       e.byte(0xDF);
       e.byte(0xE0);
     }},
    {"x87 stores", 0, EMIT {
       if (e.depth < 2) { e.byte(0xD9); e.byte(0xE8); ++e.depth; return; }
       const unsigned k = r.below(7);
       static const uint8_t forms[7][2] = {{0xD9, 2}, {0xDD, 2}, {0xD9, 3}, {0xDB, 7}, {0xDF, 2}, {0xDB, 2}, {0xDB, 3}};
       e.byte(forms[k][0]);
       slot_operand(e, forms[k][1], a32);
       if (k == 2 || k == 3 || k == 6) --e.depth;
     }},
    {"x87 one operand", 0, EMIT {
       if (e.depth < 1) { e.byte(0xD9); e.byte(0xEA); ++e.depth; return; }  // fldl2e
       e.byte(0xD9);
       e.byte((const unsigned[]){0xE0, 0xE1, 0xFA, 0xFC, 0xE5}[r.below(5)]);  // fchs fabs fsqrt frndint fxam
     }},
    {"x87 register moves and constants", 0, EMIT {
       const unsigned k = r.below(4);
       if (k == 0 && e.depth >= 2) { e.byte(0xD9); e.byte(0xC8 + 1 + r.below(e.depth - 1)); return; }  // fxch
       if (k == 1 && e.depth >= 2) { e.byte(0xDD); e.byte(0xD8 + 1 + r.below(e.depth - 1)); --e.depth; return; }
       if (e.depth >= 7) { e.byte(0xDD); e.byte(0xD8); --e.depth; return; }
       if (k == 2 && e.depth >= 1) { e.byte(0xD9); e.byte(0xC0 + r.below(e.depth)); ++e.depth; return; }  // fld st(i)
       e.byte(0xD9);
       e.byte(0xE8 + r.below(7));  // the constants
       ++e.depth;
     }},
    {"fprem, fprem1, fscale, fxtract, fincstp with fdecstp", 0, EMIT {
       if (e.depth < 2) { e.byte(0xD9); e.byte(0xE9); ++e.depth; return; }  // fldl2t
       const unsigned k = r.below(5);
       e.byte(0xD9);
       if (k == 3 && e.depth < 7) { e.byte(0xF4); ++e.depth; return; }  // fxtract
       if (k == 4) { e.byte(0xF7); e.byte(0xD9); e.byte(0xF6); return; }
       e.byte((const unsigned[]){0xF8, 0xF5, 0xFD, 0xFD}[k]);
     }},
    {"fldcw (rounding and precision), fnstcw", 0, EMIT {
       std::vector<uint8_t> p = take_prefixes(e, o32, a32);
       set_slot(e, 0, 0x037F | r.below(4) << 10 | (const unsigned[]){0, 2, 3}[r.below(3)] << 8);
       put_prefixes(e, p);
       e.byte(0xD9);
       slot_operand(e, r.chance(70) ? 5 : 7, a32);
     }},
};
const Row flag_setup = {"push/popf", 0, nullptr};
#undef EMIT

// Opcode prefixes that change the operand or address size.
void emit_instruction(Emitter& e, Rng& r, const Row& row) {
  bool o32 = e.code32, a32 = e.code32;
  if (r.chance(15)) { e.byte(0x66); o32 = !o32; }
  if (r.chance(10)) { e.byte(0x67); a32 = !a32; }
  row.emit(e, r, o32, a32);
}

struct Pair {
  std::vector<uint8_t> ours, theirs;
  std::vector<uint8_t*> frames;
  cpu::Cpu* c = nullptr;
  uc_engine* uc = nullptr;
  uint32_t intno = ~0u;
  bool code32;

  explicit Pair(bool c32) : ours(MemSize), theirs(MemSize), code32(c32) {
    for (uint32_t a = 0; a < MemSize; a += 4096) frames.push_back(ours.data() + a);
    cpu::Bus bus{};
    bus.frames = frames.data();
    bus.frame_count = uint32_t(frames.size());
    c = cpu::create(bus);
  }
  void open_engine() {
    if (uc) uc_close(uc);
    intno = ~0u;
    uc_open(UC_ARCH_X86, code32 ? UC_MODE_32 : UC_MODE_16, &uc);
    uc_mem_map_ptr(uc, 0, MemSize, UC_PROT_ALL, theirs.data());
    uc_hook h;
    uc_hook_add(uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&Pair::on_intr), this, 1, 0);
  }
  ~Pair() {
    uc_close(uc);
    cpu::destroy(c);
  }
  Pair(const Pair&) = delete;
  Pair& operator=(const Pair&) = delete;
  static void on_intr(uc_engine* u, uint32_t n, void* self) {
    static_cast<Pair*>(self)->intno = n;
    uc_emu_stop(u);
  }

  uint32_t code_at = 0;  // linear address of the sequence's code
  bool compare_fp = false;  // the sequence's FNINIT has run on both

  void start(Rng& r, const std::vector<uint8_t>& code, unsigned slot, bool new_code) {
    // A fresh engine after an exception (Unicorn's state is not reliable
    // then) and when the code slots have all been used.
    if (!uc || intno != ~0u || (new_code && slot == 0)) open_engine();
    for (uint32_t i = 0; i < LowSize; ++i) ours[i] = uint8_t(r.next());
    code_at = CodeBase + slot * CodeSlot;
    std::memcpy(ours.data() + code_at, code.data(), code.size());
    std::memcpy(theirs.data(), ours.data(), LowSize);
    std::memcpy(theirs.data() + code_at, code.data(), code.size());
    cpu::State& s = cpu::state(c);
    s = cpu::State{};
    uint32_t regs[8];
    for (uint32_t& v : regs) {
      v = r.next();
      if (r.chance(15)) v &= 0xFF;
      if (!code32 && r.chance(50)) v &= 0xFFFF;
    }
    regs[cpu::ESP] = StackTop - 0x100;
    regs[cpu::EBP] = DataAt;
    static const int uc_regs[8] = {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_EBX,
                                   UC_X86_REG_ESP, UC_X86_REG_EBP, UC_X86_REG_ESI, UC_X86_REG_EDI};
    for (int i = 0; i < 8; ++i) {
      s.r[i] = regs[i];
      uc_reg_write(uc, uc_regs[i], &regs[i]);
    }
    s.eflags = 2;
    uint32_t fl = 2;
    uc_reg_write(uc, UC_X86_REG_EFLAGS, &fl);
    s.eip = code_at;
    if (code32) {
      s.cr0 = cpu::Cr0PE | cpu::Cr0ET;
      s.cpl = 3;
      for (int i = 0; i < 6; ++i) {
        s.seg[i] = cpu::Segment{uint16_t(i == cpu::SegCS ? 0x1B : 0x23),
                                uint16_t(0xF3 | cpu::AttrDB | cpu::AttrG | (i == cpu::SegCS ? 0x08 : 0)), 0,
                                0xFFFFFFFFu};
      }
    } else {
      s.cr0 = cpu::Cr0ET;
      for (int i = 0; i < 6; ++i)
        s.seg[i] = cpu::Segment{0, uint16_t(0x93 | (i == cpu::SegCS ? 0x08 : 0)), 0, 0xFFFF};
      uint32_t zero = 0;
      for (int sr : {UC_X86_REG_CS, UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_SS, UC_X86_REG_FS,
                     UC_X86_REG_GS})
        uc_reg_write(uc, sr, &zero);
    }
    // Real mode: the vector table; 32-bit: no IDT, so every event stops.
    s.idtr.limit = code32 ? 0 : 0x3FF;
    cpu::flush_tlb(c);
    uc_reg_write(uc, UC_X86_REG_EIP, &s.eip);
  }

  // Control, status and tag words, and the registers in use.
  std::string compare_x87() {
    const cpu::X87& x = cpu::state(c).x87;
    uint32_t cw = 0, sw = 0, tw = 0;
    uc_reg_read(uc, UC_X86_REG_FPCW, &cw);
    uc_reg_read(uc, UC_X86_REG_FPSW, &sw);
    uc_reg_read(uc, UC_X86_REG_FPTAG, &tw);
    std::string d;
    char buf[96];
    if (uint16_t(cw) != x.cw) { std::snprintf(buf, sizeof buf, " fcw ours %04x theirs %04x", x.cw, cw & 0xFFFF); d += buf; }
    if (uint16_t(sw) != x.sw) { std::snprintf(buf, sizeof buf, " fsw ours %04x theirs %04x", x.sw, sw & 0xFFFF); d += buf; }
    if (uint16_t(tw) != x.tw) { std::snprintf(buf, sizeof buf, " ftw ours %04x theirs %04x", x.tw, tw & 0xFFFF); d += buf; }
    for (int i = 0; i < 8; ++i) {
      if (((x.tw >> (2 * i)) & 3) == 3) continue;
      uint8_t v[16] = {};
      uc_reg_read(uc, UC_X86_REG_FP0 + i, v);
      uint64_t sig;
      uint16_t se;
      std::memcpy(&sig, v, 8);
      std::memcpy(&se, v + 8, 2);
      if (sig != x.st[i].sig || se != x.st[i].se) {
        std::snprintf(buf, sizeof buf, " r%d ours %04x:%016llx theirs %04x:%016llx", i, x.st[i].se,
                      (unsigned long long)x.st[i].sig, se, (unsigned long long)sig);
        d += buf;
      }
    }
    return d;
  }

  // Steps both by one instruction; returns a description of a difference.
  std::string step(uint32_t undefined, bool& stopped) {
    cpu::State& s = cpu::state(c);
    const uint32_t eip0 = s.eip;
    intno = ~0u;
    cpu::Event ev = cpu::run(c, s.icount + 1);
    // Unicorn steps a REP instruction one element at a time: step it until
    // it leaves the instruction.
    uint32_t at = eip0;
    for (int i = 0; i < 64 && at == eip0 && intno == ~0u; ++i) {
      if (uc_err err = uc_emu_start(uc, at, 0xFFFFFFFFu, 0, 1)) {
        stopped = true;
        return std::string("unicorn: ") + uc_strerror(err);
      }
      uc_reg_read(uc, UC_X86_REG_EIP, &at);
      if (!code32) at &= 0xFFFF;
    }
    const bool ours_ex = ev.stop == cpu::Stop::Exception || ev.stop == cpu::Stop::SoftInt;
    if (intno != ~0u) {
      // Theirs raised an exception: ours must have raised the same (in real
      // mode ours has entered the handler from the vector table).
      stopped = true;
      uint32_t handler = uint32_t(ours[intno * 4] | ours[intno * 4 + 1] << 8);
      bool same = code32 ? ours_ex && ev.vector == intno : s.eip == handler;
      if (!same) return "exception " + std::to_string(intno) + " only theirs";
      return "";
    }
    if (ours_ex) {
      stopped = true;
      return "exception " + std::to_string(ev.vector) + " only ours";
    }
    static const int uc_regs[8] = {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_EBX,
                                   UC_X86_REG_ESP, UC_X86_REG_EBP, UC_X86_REG_ESI, UC_X86_REG_EDI};
    static const char* names[8] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
    std::string diff;
    char buf[96];
    for (int i = 0; i < 8; ++i) {
      uint32_t v = 0;
      uc_reg_read(uc, uc_regs[i], &v);
      if (v != s.r[i]) {
        std::snprintf(buf, sizeof buf, " %s ours %08x theirs %08x", names[i], s.r[i], v);
        diff += buf;
      }
    }
    uint32_t eip = 0, fl = 0;
    uc_reg_read(uc, UC_X86_REG_EIP, &eip);
    uc_reg_read(uc, UC_X86_REG_EFLAGS, &fl);
    if (eip != s.eip) {
      std::snprintf(buf, sizeof buf, " eip ours %08x theirs %08x", s.eip, eip);
      diff += buf;
    }
    const uint32_t fmask = 0xCD5 & ~undefined;
    if ((fl & fmask) != (s.eflags & fmask)) {
      std::snprintf(buf, sizeof buf, " flags ours %03x theirs %03x", s.eflags & 0xFFF, fl & 0xFFF);
      diff += buf;
    }
    // Undefined flags carry on into later instructions: take theirs.
    s.eflags = (s.eflags & ~undefined) | (fl & undefined);
    if (compare_fp) diff += compare_x87();
    for (uint32_t a : {DataAt, StackTop - StackCheck}) {
      uint32_t n = a == DataAt ? DataSize : StackCheck;
      if (std::memcmp(ours.data() + a, theirs.data() + a, n) != 0) {
        for (uint32_t i = 0; i < n; ++i)
          if (ours[a + i] != theirs[a + i]) {
            std::snprintf(buf, sizeof buf, " mem[%05x] ours %02x theirs %02x", a + i, ours[a + i],
                          theirs[a + i]);
            diff += buf;
            break;
          }
      }
    }
    return diff;
  }
};

// Where Unicorn's x87 is known to differ from the processor. A difference
// that one of these explains is counted apart and ends that run of the
// sequence (the two states no longer match); any other fails the test.
struct X87View {
  const uint8_t* insn;  // past its prefixes
  uint16_t ours_sw, theirs_sw;
  bool only_status;  // nothing but the status word differs
  const std::string& diff;
};
// Bits ours has and theirs lacks, none the other way, all within `bits`
// (with kept_c1, C1 may differ either way: Unicorn leaves it as it was).
bool lacks(const X87View& v, uint16_t bits, bool kept_c1 = false) {
  const uint16_t d = v.ours_sw ^ v.theirs_sw;
  const uint16_t either = kept_c1 ? cpu::FpC1 : 0;
  return v.only_status && d && !(d & ~(bits | either)) && !(v.theirs_sw & d & ~either);
}
bool fist(const X87View& v) {
  const unsigned reg = (v.insn[1] >> 3) & 7;
  return (v.insn[1] & 0xC0) != 0xC0 && (v.insn[0] == 0xDF || v.insn[0] == 0xDB) && (reg == 2 || reg == 3);
}
struct Divergence {
  const char* what;
  bool (*explains)(const X87View&);
  bool resync;  // ours takes their status word and the run goes on
  unsigned seen;
};
constexpr uint16_t RoundingFlags = cpu::FpPE | cpu::FpUE | cpu::FpOE | cpu::FpDE | cpu::FpC1;
Divergence divergences[] = {
    {"FIST/FISTP out of range: the integer indefinite without IE",
     [](const X87View& v) { return fist(v) && lacks(v, cpu::FpIE | RoundingFlags); }, true, 0},
    {"FSQRT of a value with the sign set (-0 and NaNs too): C2, the other condition codes cleared, no IE",
     [](const X87View& v) {
       const uint16_t d = v.ours_sw ^ v.theirs_sw;
       return v.only_status && v.insn[0] == 0xD9 && v.insn[1] == 0xFA && (v.theirs_sw & cpu::FpC2) &&
              !(d & ~(cpu::FpIE | cpu::FpC0 | cpu::FpC1 | cpu::FpC2 | cpu::FpC3));
     }, true, 0},
    {"a zero divisor raises ZE whatever the dividend (0/0 and NaN/0 too)",
     [](const X87View& v) {
       const uint16_t d = v.ours_sw ^ v.theirs_sw;
       const unsigned sub = (v.insn[1] >> 3) & 7;
       return v.only_status && (sub == 6 || sub == 7) && (v.theirs_sw & d & cpu::FpZE) &&
              !(d & ~(RoundingFlags | cpu::FpIE | cpu::FpZE));
     }, true, 0},
    {"C1 kept by loads, stores and register moves (the processor clears it)",
     [](const X87View& v) { return v.only_status && (v.ours_sw ^ v.theirs_sw) == cpu::FpC1 && (v.theirs_sw & cpu::FpC1); },
     true, 0},
    {"no IE, PE, UE, OE or DE and C1 not set by rounding up (or kept) in arithmetic, conversions and stores",
     [](const X87View& v) { return lacks(v, RoundingFlags | cpu::FpIE, true); }, true, 0},
    {"FLDL2T, FLDL2E, FLDPI, FLDLG2, FLDLN2 not rounded by the rounding control",
     [](const X87View& v) { return v.insn[0] == 0xD9 && v.insn[1] >= 0xE9 && v.insn[1] <= 0xED; }, false, 0},
    {"FXTRACT of a zero: no ZE",
     [](const X87View& v) { return v.insn[0] == 0xD9 && v.insn[1] == 0xF4 && lacks(v, RoundingFlags | cpu::FpZE, true); }, true, 0},
    {"FXTRACT and FSCALE with an infinity or a NaN taken as a finite value (exponent 16384)",
     [](const X87View& v) {
       const bool special = v.diff.find("ours 7fff:") != std::string::npos || v.diff.find("ours ffff:") != std::string::npos;
       return v.insn[0] == 0xD9 && (v.insn[1] == 0xF4 || v.insn[1] == 0xFD) && special;
     }, false, 0},
    {"FINCSTP and FDECSTP clear C0, C2 and C3 (the processor keeps them)",
     [](const X87View& v) {
       return v.insn[0] == 0xD9 && (v.insn[1] == 0xF6 || v.insn[1] == 0xF7) &&
              lacks(v, cpu::FpC0 | cpu::FpC2 | cpu::FpC3);
     }, true, 0},
    {"FPREM and FPREM1 computed in double precision (remainders and quotient bits inexact)",
     [](const X87View& v) { return v.insn[0] == 0xD9 && (v.insn[1] == 0xF8 || v.insn[1] == 0xF5); }, false, 0},
    {"the indefinite result of an invalid operation has the sign clear",
     [](const X87View& v) { return v.diff.find("ours ffff:c000000000000000 theirs 7fff:c000000000000000") != std::string::npos; },
     false, 0},
};

const Divergence* known_divergence(const std::vector<uint8_t>& code, size_t at, uint16_t ours_sw, uint16_t theirs_sw,
                                   const std::string& diff) {
  while (at < code.size() && (code[at] == 0x66 || code[at] == 0x67)) ++at;
  if (at + 1 >= code.size() || code[at] < 0xD8 || code[at] > 0xDF) return nullptr;
  char status[64];
  std::snprintf(status, sizeof status, " fsw ours %04x theirs %04x", ours_sw, theirs_sw);
  const X87View v{&code[at], ours_sw, theirs_sw, diff == status, diff};
  for (Divergence& d : divergences)
    if (d.explains(v)) {
      ++d.seen;
      return &d;
    }
  return nullptr;
}

std::string hex(const std::vector<uint8_t>& b, size_t from, size_t to) {
  std::string s;
  char buf[4];
  for (size_t i = from; i < to && i < b.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02x ", b[i]);
    s += buf;
  }
  return s;
}

uint64_t x87_compared = 0;  // of the instructions compared, x87 ones

// Runs `sequences` random sequences of `length` instructions from seed.
// Returns the number of instructions compared; reports the first difference.
uint64_t run_seed(bool code32, uint64_t seed, unsigned sequences, unsigned length) {
  Pair p(code32);
  Rng r{seed * 0x9E3779B97F4A7C15ull + 1};
  uint64_t compared = 0;
  for (unsigned q = 0; q < sequences; ++q) {
    Emitter e;
    e.code32 = code32;
    // Flags are set by the code itself (PUSH imm, POPF), as both engines run it.
    e.byte(0x68);
    uint32_t fl = 2 | (r.next() & (CF | PF | AF | ZF | SF | OF | 0x400));
    if (code32) e.dword(fl); else e.word(fl);
    e.byte(0x9D);
    const size_t fninit_at = e.b.size();
    e.byte(0xDB);  // fninit: each sequence starts with the coprocessor as FNINIT leaves it
    e.byte(0xE3);
    std::vector<size_t> starts{0};
    std::vector<const Row*> which{&flag_setup};
    for (unsigned i = 0; i < length; ++i) {
      const Row& row = rows[r.below(sizeof rows / sizeof rows[0])];
      size_t at = e.b.size();
      emit_instruction(e, r, row);
      // The string row and the branch row hold more than one instruction.
      starts.push_back(at);
      which.push_back(&row);
    }
    e.byte(0xF4);
    // Each sequence runs from several random states (Unicorn translates
    // its code once).
    for (unsigned pass = 0; pass < 3; ++pass) {
    p.start(r, e.b, q % CodeSlots, pass == 0);
    const size_t steps = length * 5;
    uint32_t last = 0;
    for (size_t n = 0; n < steps; ++n) {
      uint32_t eip = cpu::state(p.c).eip - p.code_at;
      if (eip >= e.b.size() - 1) break;
      // Undefined flags of the row the instruction comes from.
      size_t k = 0;
      while (k + 1 < starts.size() && starts[k + 1] <= eip) ++k;
      bool stopped = false;
      p.compare_fp = eip >= fninit_at;
      const uint32_t prev = last;
      last = eip;
      std::string d = p.step(which[k]->undefined, stopped);
      ++compared;
      size_t op = eip;
      while (op < e.b.size() && (e.b[op] == 0x66 || e.b[op] == 0x67)) ++op;
      if (op < e.b.size() && e.b[op] >= 0xD8 && e.b[op] <= 0xDF) ++x87_compared;
      if (!d.empty()) {
        uint32_t theirs_sw = 0;
        uc_reg_read(p.uc, UC_X86_REG_FPSW, &theirs_sw);
        cpu::X87& x = cpu::state(p.c).x87;
        if (const Divergence* known = known_divergence(e.b, eip, x.sw, uint16_t(theirs_sw), d)) {
          if (!known->resync) break;
          x.sw = uint16_t(theirs_sw);
          continue;
        }
        ADD_FAILURE() << (code32 ? "32-bit" : "16-bit") << " seed " << seed << " sequence " << q
                      << " row '" << which[k]->name << "' bytes " << hex(e.b, eip, eip + 15)
                      << "(after " << hex(e.b, prev, eip) << "):" << d;
        return compared;
      }
      if (stopped) break;
    }
    }
  }
  return compared;
}

void print_divergences() {
  std::printf("  of them x87 instructions: %llu\n", (unsigned long long)x87_compared);
  x87_compared = 0;
  for (Divergence& d : divergences) {
    std::printf("  Unicorn's known divergence, seen %u times: %s\n", d.seen, d.what);
    d.seen = 0;
  }
}

TEST(UnicornDiff, Flat32) {
  uint64_t n = 0;
  for (uint64_t seed = 1; seed <= 12 && !HasFailure(); ++seed) n += run_seed(true, seed, 250, 60);
  EXPECT_GT(n, 500000u);
  std::printf("32-bit: %llu instructions compared\n", (unsigned long long)n);
  print_divergences();
}

TEST(UnicornDiff, Real16) {
  uint64_t n = 0;
  for (uint64_t seed = 1; seed <= 12 && !HasFailure(); ++seed) n += run_seed(false, seed, 250, 60);
  EXPECT_GT(n, 500000u);
  std::printf("16-bit: %llu instructions compared\n", (unsigned long long)n);
  print_divergences();
}

}  // namespace
