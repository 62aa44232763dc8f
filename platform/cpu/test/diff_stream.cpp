#include "diff_stream.h"

#include <cstdio>

namespace diff {

// The bytes of a sequence being emitted, and what its rows have taken.
struct Emitter {
  std::vector<uint8_t> b;
  bool code32;
  const StreamKind* kind;
  size_t prefix_at = 0;  // where the prefixes of the instruction being emitted begin
  std::vector<Reloc> relocs;
  unsigned gates[2] = {0, 0};  // gate slots taken, 16- and 32-bit
  unsigned depth = 0;          // x87 registers in use at this point of the sequence
  void byte(uint32_t v) { b.push_back(uint8_t(v)); }
  void word(uint32_t v) { byte(v); byte(v >> 8); }
  void dword(uint32_t v) { word(v); word(v >> 16); }
  void imm(bool o32, uint32_t v) { if (o32) dword(v); else word(v); }
  // The operand-size prefix when o32 is not the code's own size.
  void size(bool o32) { if (o32 != code32) byte(0x66); }
};

namespace {

constexpr uint32_t OF = 0x800, SF = 0x80, ZF = 0x40, AF = 0x10, PF = 0x4, CF = 0x1;
constexpr uint32_t Arith = OF | SF | ZF | AF | PF | CF;

// Registers an instruction may write: not ESP, and not EBP (the base of
// memory operands).
const uint8_t free_regs[6] = {0, 1, 2, 3, 6, 7};
unsigned free_reg(Rng& r) { return free_regs[r.below(6)]; }

// A ModRM operand: a free register, or memory inside the data area reached
// by [disp], [EBP+disp8] or [EBP+disp32] (16-bit: [disp16], [BP+disp8]).
enum Operand { RegOrMem, MemOnly };
void modrm(Emitter& e, Rng& r, unsigned reg, bool allow_mem, bool a32, unsigned width, Operand kind = RegOrMem) {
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

// [DataAt + off] in the code's own address size.
void mem_at(Emitter& e, unsigned reg, uint32_t off) {
  if (e.code32) { e.byte((reg << 3) | 5); e.dword(DataAt + off); }
  else { e.byte((reg << 3) | 6); e.word(DataAt + off); }
}
// MOV word/dword [DataAt + off], imm; returns where the immediate lies.
size_t store(Emitter& e, uint32_t off, bool o32, uint32_t v) {
  e.size(o32);
  e.byte(0xC7);
  mem_at(e, 0, off);
  const size_t at = e.b.size();
  e.imm(o32, v);
  return at;
}
uint32_t pointer_slot(Rng& r) { return r.below(DataSize - 8) & ~1u; }

// Rows that put set-up instructions before the one under test move the
// prefixes already emitted behind the set-up.
std::vector<uint8_t> take_prefixes(Emitter& e) {
  std::vector<uint8_t> p(e.b.begin() + long(e.prefix_at), e.b.end());
  e.b.resize(e.prefix_at);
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

// A shift or rotate in any form, by 1, CL or an immediate (mostly below 9).
void shift_rotate(Emitter& e, Rng& r, bool o32, bool a32) {
  const unsigned op = (const unsigned[]){0xC0, 0xC1, 0xD0, 0xD1, 0xD2, 0xD3}[r.below(6)];
  e.byte(op);
  unsigned sub = r.below(8);
  if (sub == 6) sub = 4;
  modrm(e, r, sub, true, a32, (op & 1) ? (o32 ? 4 : 2) : 1);
  if (op < 0xD0) e.byte(r.chance(70) ? r.below(9) : r.below(256));
}

// ---- x87 ----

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

// ---- segments and far transfers ----

enum : unsigned { ES, CS, SS, DS, FS, GS };
const unsigned loadable[5] = {ES, SS, DS, FS, GS};

// A selector for a load into `sreg`: in real mode a paragraph that keeps
// the base at most MaxDataBase; in protected mode one valid for the
// register (GS may hold read-only data or code) or, now and then, one whose
// load faults.
uint16_t pick_selector(Emitter& e, Rng& r, unsigned sreg) {
  if (!e.kind->protected_mode) return uint16_t(r.below(MaxDataBase / 16 + 1));
  const Selectors& s = selectors(e.kind->cpl);
  const bool fault = r.chance(4);
  const std::vector<uint16_t>* v = &s.data;
  if (sreg == SS) v = fault ? &s.stack_faults : &s.stack;
  else if (fault) v = &s.data_faults;
  else if (sreg == GS && r.chance(50)) v = &s.read_only;
  return (*v)[r.below(uint32_t(v->size()))];
}

// Makes the far pointer whose offset field is at `off_at` and selector
// field at `sel_at` lead to byte `target` of the sequence (or fault). A
// JMP or CALL may name any RPL up to the CPL, a return only the CPL.
void far_pointer(Emitter& e, Rng& r, size_t off_at, uint8_t width, size_t sel_at, size_t target,
                 bool ret = false) {
  if (!e.kind->protected_mode) {
    Reloc x{};
    x.kind = Reloc::RealFar;
    x.at = off_at;
    x.width = width;
    x.sel_at = sel_at;
    x.target = target;
    x.back = uint16_t(r.below(0x800));
    e.relocs.push_back(x);
    return;
  }
  const Selectors& s = selectors(e.kind->cpl);
  if (r.chance(4)) {
    const uint16_t sel = s.code_faults[r.below(uint32_t(s.code_faults.size()))];
    e.b[sel_at] = uint8_t(sel);
    e.b[sel_at + 1] = uint8_t(sel >> 8);
    return;
  }
  const std::vector<CodeTarget>& v = s.code[e.code32];
  const CodeTarget t = v[r.below(uint32_t(v.size()))];
  const unsigned cpl = e.kind->cpl;
  const unsigned rpl = !ret ? r.below(cpl + 1) : r.chance(4) ? r.below(cpl) : cpl;
  const uint16_t sel = uint16_t((t.sel & ~3u) | rpl);
  e.b[sel_at] = uint8_t(sel);
  e.b[sel_at + 1] = uint8_t(sel >> 8);
  Reloc x{};
  x.kind = Reloc::FarOffset;
  x.at = off_at;
  x.width = width;
  x.target = target;
  x.base = t.base;
  e.relocs.push_back(x);
}

// A far JMP or CALL (FF /5, FF /3 through memory, or EA/9A) with operand
// size o32; `fill(off_at, sel_at)` is told where the pointer's offset and
// selector fields lie once the instruction is emitted.
template <class Fill>
void far_branch(Emitter& e, Rng& r, bool o32, bool call, Fill fill) {
  const uint8_t width = o32 ? 4 : 2;
  if (r.chance(40)) {  // through memory
    const uint32_t slot = pointer_slot(r);
    const size_t off_at = store(e, slot, o32, 0);
    const size_t sel_at = store(e, slot + width, false, 0);
    e.size(o32);
    e.byte(0xFF);
    mem_at(e, call ? 3 : 5, slot);
    fill(off_at, sel_at);
    return;
  }
  e.size(o32);
  e.byte(call ? 0x9A : 0xEA);
  const size_t off_at = e.b.size();
  e.imm(o32, 0);
  const size_t sel_at = e.b.size();
  e.word(0);
  fill(off_at, sel_at);
}

// After a far CALL: a short jump over the far return that the call leads
// to, the return itself (RETF or RETF imm16). Returns where it begins.
size_t return_over(Emitter& e, Rng& r, bool o32) {
  const bool imm16 = r.chance(30);
  const unsigned len = (o32 != e.code32) + (imm16 ? 3 : 1);
  e.byte(0xEB);
  e.byte(len);
  const size_t at = e.b.size();
  e.size(o32);
  if (imm16) { e.byte(0xCA); e.word(r.below(3) * 2); }
  else e.byte(0xCB);
  return at;
}

// One row: how to emit it, which flags it leaves undefined, and how it
// takes prefixes.
enum RowFlags : uint8_t {
  OwnPrefixes = 1,    // chooses its own prefixes
  ReadsOnly = 2,      // its memory operand is only read: any segment may hold it
  ProtectedOnly = 4,
  NoSegment = 8,      // no segment override: its operand is written through DS just before
  X87 = 16,
};

}  // namespace

struct Row {
  const char* name;
  uint32_t undefined;
  void (*emit)(Emitter& e, Rng& r, bool o32, bool a32);
  uint8_t flags;
  uint32_t inside = 0;  // undefined after its first instruction, until the next sets them
};

namespace {

#define EMIT [](Emitter & e, Rng & r, [[maybe_unused]] bool o32, [[maybe_unused]] bool a32)
const Row rows[] = {
    {"alu r/m,r", 0, EMIT {
       unsigned op = r.below(8) * 8 + r.below(4);
       unsigned w = (op & 1) ? (o32 ? 4 : 2) : 1;
       e.byte(op);
       modrm(e, r, w == 1 ? r.below(8) : free_reg(r), true, a32, w);
     }, 0},
    {"alu acc,imm", 0, EMIT {
       unsigned op = r.below(8) * 8 + 4 + r.below(2);
       e.byte(op);
       imm(e, r, (op & 1) ? (o32 ? 4 : 2) : 1);
     }, 0},
    {"alu r/m,imm", 0, EMIT {
       unsigned op = 0x80 + r.below(4);
       if (op == 0x82) op = 0x80;
       e.byte(op);
       unsigned w = op == 0x81 || op == 0x83 ? (o32 ? 4 : 2) : 1;
       modrm(e, r, r.below(8), true, a32, w);
       imm(e, r, op == 0x81 ? w : 1);
     }, 0},
    {"inc/dec r", 0, EMIT { e.byte(0x40 + r.below(2) * 8 + free_reg(r)); }, 0},
    {"inc/dec r/m", 0, EMIT {
       unsigned op = 0xFE + r.below(2);
       e.byte(op);
       modrm(e, r, r.below(2), true, a32, op == 0xFE ? 1 : (o32 ? 4 : 2));
     }, 0},
    {"test", 0, EMIT {
       unsigned op = 0x84 + r.below(2);
       e.byte(op);
       modrm(e, r, op == 0x84 ? r.below(8) : free_reg(r), true, a32, op == 0x84 ? 1 : 2);
     }, ReadsOnly},
    {"not/neg", 0, EMIT {
       unsigned op = 0xF6 + r.below(2);
       e.byte(op);
       modrm(e, r, 2 + r.below(2), true, a32, op == 0xF6 ? 1 : (o32 ? 4 : 2));
     }, 0},
    {"mul/imul", SF | ZF | AF | PF, EMIT {
       unsigned op = 0xF6 + r.below(2);
       e.byte(op);
       modrm(e, r, 4 + r.below(2), true, a32, op == 0xF6 ? 1 : (o32 ? 4 : 2));
     }, ReadsOnly},
    {"imul r,r/m(,imm)", SF | ZF | AF | PF, EMIT {
       unsigned k = r.below(3);
       unsigned w = o32 ? 4 : 2;
       if (k == 0) { e.byte(0x0F); e.byte(0xAF); modrm(e, r, free_reg(r), true, a32, w); }
       else if (k == 1) { e.byte(0x69); modrm(e, r, free_reg(r), true, a32, w); imm(e, r, w); }
       else { e.byte(0x6B); modrm(e, r, free_reg(r), true, a32, w); imm(e, r, 1); }
     }, ReadsOnly},
    {"div/idiv", Arith, EMIT {
       unsigned op = 0xF6 + r.below(2);
       // Mostly without quotient overflow: the high half is cleared first
       // (the prefixes already emitted move behind the clearing).
       if (r.chance(90)) {
         std::vector<uint8_t> p = take_prefixes(e);
         if (op == 0xF6) { e.byte(0xB4); e.byte(0); }        // mov ah,0
         else { e.size(true); e.byte(0x31); e.byte(0xD2); }  // xor edx,edx
         put_prefixes(e, p);
       }
       e.byte(op);
       modrm(e, r, 6 + r.below(2), true, a32, op == 0xF6 ? 1 : (o32 ? 4 : 2));
     }, ReadsOnly},
    {"shift/rotate", OF | AF, EMIT { shift_rotate(e, r, o32, a32); }, 0},
    {"shift/rotate, then what sets the flags it left undefined", 0, EMIT {
       shift_rotate(e, r, o32, a32);
       if (r.chance(30)) {  // INC or DEC: OF and AF, CF kept
         e.byte(0x40 + r.below(2) * 8 + free_reg(r));
       } else {  // ALU or TEST of registers: every flag
         e.byte(r.chance(15) ? 0x85 : r.below(8) * 8 + 1);
         e.byte(0xC0 | free_reg(r) << 3 | free_reg(r));
       }
     }, 0, OF | AF},
    {"shld/shrd", OF | AF, EMIT {
       bool cl = o32 && r.chance(50);
       e.byte(0x0F);
       e.byte((r.chance(50) ? 0xA4 : 0xAC) + (cl ? 1 : 0));
       modrm(e, r, free_reg(r), true, a32, o32 ? 4 : 2);
       if (!cl) e.byte(r.below(o32 ? 32 : 17));
     }, 0},
    {"bt* r,r", OF | SF | ZF | AF | PF, EMIT {
       e.byte(0x0F);
       e.byte((const unsigned[]){0xA3, 0xAB, 0xB3, 0xBB}[r.below(4)]);
       e.byte(0xC0 | (free_reg(r) << 3) | free_reg(r));
     }, 0},
    {"bt* r/m,imm", OF | SF | ZF | AF | PF, EMIT {
       e.byte(0x0F);
       e.byte(0xBA);
       modrm(e, r, 4 + r.below(4), true, a32, o32 ? 4 : 2);
       e.byte(r.below(256));
     }, 0},
    {"bsf/bsr", OF | SF | AF | PF | CF, EMIT {
       e.byte(0x0F);
       e.byte(0xBC + r.below(2));
       modrm(e, r, free_reg(r), true, a32, o32 ? 4 : 2);
     }, ReadsOnly},
    {"mov", 0, EMIT {
       unsigned op = 0x88 + r.below(4);
       unsigned w = (op & 1) ? (o32 ? 4 : 2) : 1;
       e.byte(op);
       modrm(e, r, w == 1 ? r.below(8) : free_reg(r), true, a32, w);
     }, 0},
    {"mov imm", 0, EMIT {
       unsigned k = r.below(3);
       if (k == 0) { e.byte(0xB0 + r.below(8)); imm(e, r, 1); }
       else if (k == 1) { e.byte(0xB8 + free_reg(r)); imm(e, r, o32 ? 4 : 2); }
       else { e.byte(0xC7); modrm(e, r, 0, true, a32, o32 ? 4 : 2); imm(e, r, o32 ? 4 : 2); }
     }, 0},
    {"movzx/movsx", 0, EMIT {
       e.byte(0x0F);
       unsigned op = (const unsigned[]){0xB6, 0xB7, 0xBE, 0xBF}[r.below(4)];
       e.byte(op);
       modrm(e, r, free_reg(r), true, a32, (op & 1) ? 2 : 1);
     }, ReadsOnly},
    {"lea", 0, EMIT {
       e.byte(0x8D);
       modrm(e, r, free_reg(r), true, a32, 4, MemOnly);
     }, ReadsOnly},
    {"xchg", 0, EMIT {
       if (r.chance(50)) { e.byte(0x90 + free_reg(r)); return; }
       unsigned op = 0x86 + r.below(2);
       e.byte(op);
       modrm(e, r, op == 0x86 ? r.below(8) : free_reg(r), true, a32, op == 0x86 ? 1 : 2);
     }, 0},
    {"cbw/cwd/lahf/sahf", 0, EMIT { e.byte((const unsigned[]){0x98, 0x99, 0x9E, 0x9F}[r.below(4)]); }, 0},
    {"flag ops", 0, EMIT { e.byte((const unsigned[]){0xF5, 0xF8, 0xF9, 0xFC, 0xFD}[r.below(5)]); }, 0},
    {"setcc", 0, EMIT {
       e.byte(0x0F);
       e.byte(0x90 + r.below(16));
       modrm(e, r, 0, true, a32, 1);
     }, 0},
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
     }, 0},
    {"push/pop", 0, EMIT {
       unsigned k = r.below(5);
       if (k == 0) e.byte(0x50 + r.below(8));
       else if (k == 1) e.byte(0x58 + free_reg(r));
       else if (k == 2) { e.byte(0x68); imm(e, r, o32 ? 4 : 2); }
       else if (k == 3) { e.byte(0x6A); imm(e, r, 1); }
       else e.byte(0x9C);
     }, 0},
    {"push r/m, pop r", 0, EMIT {
       e.byte(0xFF);
       modrm(e, r, 6, true, a32, o32 ? 4 : 2);
       if (r.chance(60)) e.byte(0x58 + free_reg(r));
     }, ReadsOnly},
    {"call near, ret", 0, EMIT {
       // A CALL of a MOV and RET (now and then RET n) that lie behind a
       // jump over them.
       const unsigned n = r.chance(20) ? 2 * (1 + r.below(2)) : 0;
       e.byte(0xE8);
       e.imm(e.code32, 2);
       e.byte(0xEB);
       e.byte(n ? 5 : 3);
       e.byte(0x89);
       e.byte(0xC0 | free_reg(r) << 3 | free_reg(r));
       if (n) { e.byte(0xC2); e.word(n); }
       else e.byte(0xC3);
     }, OwnPrefixes},
    {"daa/das", OF, EMIT { e.byte(r.chance(50) ? 0x27 : 0x2F); }, 0},
    {"aaa/aas", OF | SF | ZF | PF, EMIT { e.byte(r.chance(50) ? 0x37 : 0x3F); }, 0},
    {"aam/aad", OF | AF | CF, EMIT {
       e.byte(r.chance(50) ? 0xD4 : 0xD5);
       e.byte(1 + r.below(255));
     }, 0},
    {"cmpxchg/xadd", 0, EMIT {
       e.byte(0x0F);
       unsigned op = (const unsigned[]){0xB0, 0xB1, 0xC0, 0xC1}[r.below(4)];
       e.byte(op);
       modrm(e, r, (op & 1) ? free_reg(r) : r.below(8), true, a32, (op & 1) ? 2 : 1);
     }, 0},
    {"bswap", 0, EMIT {
       if (!o32) { e.byte(0x90); return; }
       e.byte(0x0F);
       e.byte(0xC8 + free_reg(r));
     }, 0},
    {"cmpxchg8b", 0, EMIT {
       e.byte(0x0F);
       e.byte(0xC7);
       modrm(e, r, 1, true, a32, 4, MemOnly);
     }, 0},
    {"string", 0, EMIT {
       // mov esi/edi/ecx to safe places (full width), then one (REP) string
       // instruction.
       std::vector<uint8_t> p = take_prefixes(e);
       auto mov = [&](unsigned reg, uint32_t v) {
         e.size(true);
         e.byte(0xB8 + reg);
         e.dword(v);
       };
       mov(6, DataAt + 0x100 + r.below(0x100));
       mov(7, DataAt + 0x200 + r.below(0x100));
       mov(1, r.below(9));
       put_prefixes(e, p);
       if (r.chance(60)) e.byte(r.chance(50) ? 0xF3 : 0xF2);
       e.byte((const unsigned[]){0xA4, 0xA5, 0xA6, 0xA7, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF}[r.below(10)]);
     }, 0},
    {"enter/leave", 0, EMIT {
       // A frame of up to 3 levels and back (LEAVE restores EBP, the base
       // of memory operands); the outer frame pointers are read below EBP.
       const bool o = e.code32 ^ r.chance(20);
       e.size(o);
       e.byte(0xC8);
       e.word(r.below(0x10) * 4);
       e.byte(r.chance(40) ? 0 : r.below(4));
       if (r.chance(50)) { e.byte(0x6A); e.byte(r.next()); }
       e.size(o);
       e.byte(0xC9);
     }, OwnPrefixes},
    {"pusha/popa", 0, EMIT {
       const bool o = e.code32 ^ r.chance(20);
       e.size(o);
       e.byte(0x60);
       const unsigned reg = free_reg(r);
       if (r.chance(50)) { e.byte(0xF7); e.byte(0xD0 | reg); }  // not reg: POPA restores it
       e.size(o);
       e.byte(0x61);
     }, OwnPrefixes},
    {"xlat", 0, EMIT {
       std::vector<uint8_t> p = take_prefixes(e);
       e.size(true);
       e.byte(0xBB);  // mov ebx, table
       e.dword(DataAt + r.below(0x300));
       put_prefixes(e, p);
       e.byte(0xD7);
     }, ReadsOnly},
    {"mov sreg,r/m16", 0, EMIT {
       const unsigned sreg = loadable[r.below(5)];
       const uint16_t sel = pick_selector(e, r, sreg);
       if (r.chance(50)) {
         const unsigned reg = free_reg(r);
         e.size(false);
         e.byte(0xB8 + reg);
         e.word(sel);
         e.byte(0x8E);
         e.byte(0xC0 | sreg << 3 | reg);
       } else {
         const uint32_t slot = pointer_slot(r);
         store(e, slot, false, sel);
         e.byte(0x8E);
         mem_at(e, sreg, slot);
       }
     }, OwnPrefixes},
    {"push imm, pop sreg", 0, EMIT {
       const unsigned sreg = loadable[r.below(5)];
       e.byte(0x68);
       e.imm(e.code32, pick_selector(e, r, sreg));
       if (sreg == FS || sreg == GS) { e.byte(0x0F); e.byte(sreg == FS ? 0xA1 : 0xA9); }
       else e.byte(sreg == ES ? 0x07 : sreg == SS ? 0x17 : 0x1F);
     }, OwnPrefixes},
    {"push sreg", 0, EMIT {
       const unsigned sreg = r.below(6);
       if (sreg == FS || sreg == GS) { e.byte(0x0F); e.byte(sreg == FS ? 0xA0 : 0xA8); }
       else e.byte(0x06 + sreg * 8);
     }, 0},
    {"mov r/m,sreg", 0, EMIT {
       e.byte(0x8C);
       modrm(e, r, r.below(6), true, a32, 2);
     }, 0},
    {"lds/les/lss/lfs/lgs", 0, EMIT {
       // The far pointer is stored first, then loaded into a free register
       // and the segment register.
       const bool o = e.code32 ^ r.chance(20);
       const unsigned k = r.below(5);
       static const unsigned sreg_of[5] = {ES, DS, SS, FS, GS};
       const uint32_t slot = pointer_slot(r);
       store(e, slot, o, r.next());
       store(e, slot + (o ? 4 : 2), false, pick_selector(e, r, sreg_of[k]));
       e.size(o);
       if (k < 2) e.byte(k == 0 ? 0xC4 : 0xC5);
       else { e.byte(0x0F); e.byte((const unsigned[]){0xB2, 0xB4, 0xB5}[k - 2]); }
       mem_at(e, free_reg(r), slot);
     }, OwnPrefixes},
    {"jmp far", 0, EMIT {
       const bool o = e.code32 ^ r.chance(15);
       far_branch(e, r, o, false, [&](size_t off_at, size_t sel_at) {
         far_pointer(e, r, off_at, o ? 4 : 2, sel_at, e.b.size());
       });
     }, OwnPrefixes},
    {"call far, retf", 0, EMIT {
       const bool o = e.code32 ^ r.chance(15);
       size_t off_at = 0, sel_at = 0;
       far_branch(e, r, o, true, [&](size_t a, size_t s) { off_at = a; sel_at = s; });
       const size_t ret = return_over(e, r, o);
       far_pointer(e, r, off_at, o ? 4 : 2, sel_at, ret);
     }, OwnPrefixes},
    {"push far pointer, retf", 0, EMIT {
       const bool o = e.code32 ^ r.chance(15);
       e.size(o);
       e.byte(0x68);
       const size_t sel_at = e.b.size();
       e.imm(o, 0);
       e.size(o);
       e.byte(0x68);
       const size_t off_at = e.b.size();
       e.imm(o, 0);
       e.size(o);
       e.byte(0xCB);
       far_pointer(e, r, off_at, o ? 4 : 2, sel_at, e.b.size(), true);
     }, OwnPrefixes},
    {"call/jmp through a gate", 0, EMIT {
       // A call gate of the code's size to a code segment of the same
       // privilege; JMP lands after itself, CALL on a RETF that returns.
       const bool g32 = e.code32;
       if (e.gates[g32] >= GateSlots) { e.byte(0x90); return; }  // every gate taken
       const bool call = r.chance(60);
       const uint16_t gate = gate_selector(e.gates[g32], g32);
       e.byte(call ? 0x9A : 0xEA);
       e.imm(g32, r.next());  // ignored
       e.word(gate);
       Reloc x{};
       x.kind = Reloc::Gate;
       x.target = e.b.size();
       if (call) {
         e.byte(0xEB);
         e.byte(1);
         x.target = e.b.size();
         e.byte(0xCB);
       }
       const std::vector<CodeTarget>& v = selectors(e.kind->cpl).gate_code[g32];
       const CodeTarget t = v[r.below(uint32_t(v.size()))];
       x.slot = e.gates[g32]++;
       x.gate32 = g32;
       x.sel = t.sel;
       x.base = t.base;
       e.relocs.push_back(x);
     }, OwnPrefixes | ProtectedOnly},
    {"read or write through SS, now and then the supervisor page", 0, EMIT {
       // #PF at CPL 3 (a read or a write), an access at CPL 1.
       if (!e.code32) e.byte(0x67);
       e.byte(0x36);
       e.byte(r.chance(30) ? 0x89 : 0x8B);
       e.byte((free_reg(r) << 3) | 5);
       e.dword(r.chance(10) ? ProbeAt + r.below(ProbeSize - 4) : DataAt + r.below(DataSize - 4));
     }, OwnPrefixes | ProtectedOnly},
    {"fld m32/m64, fild m16/m32", 0, EMIT {
       std::vector<uint8_t> p = take_prefixes(e);
       if (e.depth >= 7) { put_prefixes(e, p); e.byte(0xDD); e.byte(0xD8); --e.depth; return; }  // fstp st0
       const unsigned k = r.below(4);
       if (k == 1) { const uint64_t v = fp_double(r); set_slot(e, 0, uint32_t(v)); set_slot(e, 4, uint32_t(v >> 32)); }
       else set_slot(e, 0, k == 0 ? fp_single(r) : r.next() >> r.below(32));
       put_prefixes(e, p);
       e.byte((const unsigned[]){0xD9, 0xDD, 0xDB, 0xDF}[k]);
       slot_operand(e, 0, a32);
       ++e.depth;
     }, NoSegment | X87},
    {"x87 arithmetic st,st(i)", 0, EMIT {
       if (e.depth < 2) { e.byte(0xD9); e.byte(0xE8); ++e.depth; return; }  // fld1
       const unsigned op = (const unsigned[]){0xD8, 0xDC, 0xDE}[r.below(3)];
       const unsigned sub = (const unsigned[]){0, 1, 4, 5, 6, 7}[r.below(6)];
       e.byte(op);
       e.byte(0xC0 | sub << 3 | (1 + r.below(e.depth - 1)));
       if (op == 0xDE) --e.depth;
     }, NoSegment | X87},
    {"x87 arithmetic with memory", 0, EMIT {
       std::vector<uint8_t> p = take_prefixes(e);
       if (e.depth < 1) { put_prefixes(e, p); e.byte(0xD9); e.byte(0xEB); ++e.depth; return; }  // fldpi
       const unsigned op = (const unsigned[]){0xD8, 0xDC, 0xDA, 0xDE}[r.below(4)];
       if (op == 0xDC) { const uint64_t v = fp_double(r); set_slot(e, 0, uint32_t(v)); set_slot(e, 4, uint32_t(v >> 32)); }
       else set_slot(e, 0, op == 0xD8 ? fp_single(r) : r.next() >> r.below(32));
       put_prefixes(e, p);
       e.byte(op);
       slot_operand(e, (const unsigned[]){0, 1, 4, 5, 6, 7}[r.below(6)], a32);
     }, NoSegment | X87},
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
     }, NoSegment | X87},
    {"x87 stores", 0, EMIT {
       if (e.depth < 2) { e.byte(0xD9); e.byte(0xE8); ++e.depth; return; }
       const unsigned k = r.below(7);
       static const uint8_t forms[7][2] = {{0xD9, 2}, {0xDD, 2}, {0xD9, 3}, {0xDB, 7}, {0xDF, 2}, {0xDB, 2}, {0xDB, 3}};
       e.byte(forms[k][0]);
       slot_operand(e, forms[k][1], a32);
       if (k == 2 || k == 3 || k == 6) --e.depth;
     }, NoSegment | X87},
    {"x87 one operand", 0, EMIT {
       if (e.depth < 1) { e.byte(0xD9); e.byte(0xEA); ++e.depth; return; }  // fldl2e
       e.byte(0xD9);
       e.byte((const unsigned[]){0xE0, 0xE1, 0xFA, 0xFC, 0xE5}[r.below(5)]);  // fchs fabs fsqrt frndint fxam
     }, NoSegment | X87},
    {"x87 register moves and constants", 0, EMIT {
       const unsigned k = r.below(4);
       if (k == 0 && e.depth >= 2) { e.byte(0xD9); e.byte(0xC8 + 1 + r.below(e.depth - 1)); return; }  // fxch
       if (k == 1 && e.depth >= 2) { e.byte(0xDD); e.byte(0xD8 + 1 + r.below(e.depth - 1)); --e.depth; return; }
       if (e.depth >= 7) { e.byte(0xDD); e.byte(0xD8); --e.depth; return; }
       if (k == 2 && e.depth >= 1) { e.byte(0xD9); e.byte(0xC0 + r.below(e.depth)); ++e.depth; return; }  // fld st(i)
       e.byte(0xD9);
       e.byte(0xE8 + r.below(7));  // the constants
       ++e.depth;
     }, NoSegment | X87},
    {"fprem, fprem1, fscale, fxtract, fincstp with fdecstp", 0, EMIT {
       if (e.depth < 2) { e.byte(0xD9); e.byte(0xE9); ++e.depth; return; }  // fldl2t
       const unsigned k = r.below(5);
       e.byte(0xD9);
       if (k == 3 && e.depth < 7) { e.byte(0xF4); ++e.depth; return; }  // fxtract
       if (k == 4) { e.byte(0xF7); e.byte(0xD9); e.byte(0xF6); return; }
       e.byte((const unsigned[]){0xF8, 0xF5, 0xFD, 0xFD}[k]);
     }, NoSegment | X87},
    {"fldcw (rounding and precision), fnstcw", 0, EMIT {
       std::vector<uint8_t> p = take_prefixes(e);
       set_slot(e, 0, 0x037F | r.below(4) << 10 | (const unsigned[]){0, 2, 3}[r.below(3)] << 8);
       put_prefixes(e, p);
       e.byte(0xD9);
       slot_operand(e, r.chance(70) ? 5 : 7, a32);
     }, NoSegment | X87},
};
#undef EMIT
const Row flag_setup = {"push/popf", 0, nullptr, 0};

// A segment override for a memory operand: one whose segment may be
// written, or any for an operand that is only read.
uint8_t segment_prefix(Emitter& e, Rng& r, bool reads_only) {
  static const uint8_t writable[5] = {0x26, 0x36, 0x3E, 0x64, 0x65};  // real mode: GS too
  static const uint8_t any[6] = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65};
  if (reads_only) return any[r.below(6)];
  // In protected mode GS may hold read-only data or code.
  return writable[r.below(e.kind->protected_mode ? 4 : 5)];
}

void emit_instruction(Emitter& e, Rng& r, const Row& row) {
  bool o32 = e.code32, a32 = e.code32;
  e.prefix_at = e.b.size();
  if (!(row.flags & OwnPrefixes)) {
    if (!(row.flags & NoSegment) && r.chance(12)) e.byte(segment_prefix(e, r, row.flags & ReadsOnly));
    if (r.chance(15)) { e.byte(0x66); o32 = !o32; }
    if (r.chance(10)) { e.byte(0x67); a32 = !a32; }
  }
  row.emit(e, r, o32, a32);
}

}  // namespace

uint32_t undefined_flags(const Row& row) { return row.undefined; }
uint32_t undefined_after_step(const Sequence& s, size_t k, size_t pos) {
  return s.rows[k]->undefined | (pos == s.starts[k] ? s.rows[k]->inside : 0);
}
uint32_t undefined_before(const Sequence& s, size_t pos) {
  size_t k = 0;
  while (k + 1 < s.starts.size() && s.starts[k + 1] <= pos) ++k;
  if (pos > s.starts[k]) return s.rows[k]->inside;
  return k ? s.rows[k - 1]->undefined : 0;
}
const char* row_name(const Row& row) { return row.name; }

Sequence make_sequence(Rng& r, const StreamKind& kind, unsigned length, RowMix mix) {
  std::vector<const Row*> usable;
  for (const Row& row : rows) {
    if (!kind.protected_mode && (row.flags & ProtectedOnly)) continue;
    if (mix == RowMix::DefinedFlags && (row.undefined || (row.flags & X87))) continue;
    usable.push_back(&row);
  }
  Emitter e;
  e.code32 = kind.code32;
  e.kind = &kind;
  Sequence s;
  // Flags are set by the code itself (PUSH imm, POPF), as both engines run it.
  e.byte(0x68);
  e.imm(kind.code32, 2 | (r.next() & (CF | PF | AF | ZF | SF | OF | 0x400)));
  e.byte(0x9D);
  e.byte(0xDB);  // fninit: each sequence starts with the coprocessor as FNINIT leaves it
  e.byte(0xE3);
  s.fp_from = e.b.size();
  s.starts.push_back(0);
  s.rows.push_back(&flag_setup);
  for (unsigned i = 0; i < length; ++i) {
    const Row& row = *usable[r.below(uint32_t(usable.size()))];
    s.starts.push_back(e.b.size());
    s.rows.push_back(&row);
    emit_instruction(e, r, row);
  }
  e.byte(0xF4);
  s.bytes = std::move(e.b);
  s.relocs = std::move(e.relocs);
  return s;
}

std::vector<uint8_t> relocated(const Sequence& s, uint32_t code_at, std::vector<GateWrite>& gates) {
  std::vector<uint8_t> b = s.bytes;
  auto put = [&](size_t at, unsigned width, uint32_t v) {
    for (unsigned i = 0; i < width; ++i) b[at + i] = uint8_t(v >> (8 * i));
  };
  gates.clear();
  for (const Reloc& x : s.relocs) {
    const uint32_t target = code_at + uint32_t(x.target);
    if (x.kind == Reloc::FarOffset) {
      put(x.at, x.width, target - x.base);
    } else if (x.kind == Reloc::RealFar) {
      const uint32_t seg = (target >> 4) - x.back;
      put(x.at, x.width, target - seg * 16);
      put(x.sel_at, 2, seg);
    } else {
      gates.push_back({x.slot, x.gate32, x.sel, target - x.base});
    }
  }
  return b;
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

}  // namespace diff
