/*
 * Decodes one instruction's bytes, lists the fetch and memory accesses they lead to, and finds the
 * first one that leaves its 64 KB segment. decode16 comes first, since the other functions read
 * the Insn16 it fills. first_crossing walks the list built by accesses, which takes operand sizes
 * from the opcode tables, addresses from effective_address, and string elements from a replay that
 * steps the registers with after_elements. Nothing is kept between calls: registers and test
 * memory are passed in and never changed.
 */
#include "instruction_model.h"

namespace cpu_tools {

namespace {

// A8 and A9 lie inside the A4-AF range but are TEST with an immediate, so they are taken out.
bool is_string(uint8_t op) { return (op >= 0x6C && op <= 0x6F) || (op >= 0xA4 && op <= 0xAF && op != 0xA8 && op != 0xA9); }
bool string_reads_si(uint8_t op) { return op == 0x6E || op == 0x6F || (op >= 0xA4 && op <= 0xA7) || op == 0xAC || op == 0xAD; }
bool string_uses_di(uint8_t op) { return op == 0x6C || op == 0x6D || (op >= 0xA4 && op <= 0xA7) || (op >= 0xAA && op <= 0xAF && op != 0xAC && op != 0xAD); }
// CMPS and SCAS, where a REP prefix also tests equality; the other string instructions repeat by
// CX alone.
bool string_compares(uint8_t op) { return op == 0xA6 || op == 0xA7 || op == 0xAE || op == 0xAF; }

// Opcodes with a ModRM byte in the 16-bit set.
bool has_modrm(uint8_t op) {
  // In each row of eight ALU opcodes only the first four take a ModRM byte; 4 and 5 use the
  // accumulator with an immediate, and 6 and 7 are one-byte instructions or prefixes.
  if (op < 0x40) return (op & 7) < 4;
  switch (op) {
    case 0x62: case 0x63: case 0x69: case 0x6B:
    case 0xC0: case 0xC1: case 0xC4: case 0xC5: case 0xC6: case 0xC7:
    case 0xD0: case 0xD1: case 0xD2: case 0xD3:
    case 0xF6: case 0xF7: case 0xFE: case 0xFF:
      return true;
    default:
      return (op >= 0x80 && op <= 0x8F) || (op >= 0xD8 && op <= 0xDF);
  }
}

// Bytes of the memory operand of an ESC instruction (the coprocessor's,
// 16-bit forms of the environment and state images), by opcode and reg.
unsigned esc_size(uint8_t op, uint8_t reg) {
  // Rows run from D8 to DF, columns by the reg field; 0 means no memory operand. The 94 bytes of
  // FNSAVE are the 14-byte environment and eight 10-byte registers.
  static const uint8_t sizes[8][8] = {
      {4, 4, 4, 4, 4, 4, 4, 4},    // D8: m32 real
      {4, 0, 4, 4, 14, 2, 14, 2},  // D9: FLD/FST m32, FLDENV, FLDCW, FNSTENV, FNSTCW
      {4, 4, 4, 4, 4, 4, 4, 4},    // DA: m32 integer
      {4, 4, 4, 4, 0, 10, 0, 10},  // DB: FILD/FIST m32, FLD/FSTP m80
      {8, 8, 8, 8, 8, 8, 8, 8},    // DC: m64 real
      {8, 8, 8, 8, 94, 0, 94, 2},  // DD: FLD/FST m64, FRSTOR, FNSAVE, FNSTSW
      {2, 2, 2, 2, 2, 2, 2, 2},    // DE: m16 integer
      {2, 2, 2, 2, 10, 8, 10, 8},  // DF: FILD/FIST m16, FBLD, FILD m64, FBSTP, FISTP m64
  };
  return sizes[op - 0xD8][reg];
}

// Bytes of the ModRM memory operand a 386 accesses (0: none, or #UD).
unsigned modrm_size(const Insn16& in) {
  if (!in.has_modrm || in.mod == 3) return 0;
  const uint8_t op = in.op, reg = in.reg;
  if (op < 0x40) return (op & 1) ? 2 : 1;
  switch (op) {
    // Both words count as one access of 4 bytes, so an operand at 0xFFFD already crosses although
    // its first word fits.
    case 0x62: case 0xC4: case 0xC5: return 4;  // BOUND, LES, LDS: two words
    case 0x69: case 0x6B: return 2;
    case 0x8C: return reg < 6 ? 2 : 0;
    case 0x8D: return 0;  // LEA
    // Segment register 1 is CS, which MOV cannot load.
    case 0x8E: return reg < 6 && reg != 1 ? 2 : 0;
    case 0x8F: case 0xC7: return reg == 0 ? 2 : 0;
    case 0xC6: return reg == 0 ? 1 : 0;
    case 0xFE: return reg < 2 ? 1 : 0;
    // Far CALL and JMP (3 and 5) read an offset and a segment; 7 is not an instruction.
    case 0xFF: return reg == 3 || reg == 5 ? 4 : reg == 7 ? 0 : 2;
    default: break;
  }
  if (op >= 0xD8 && op <= 0xDF) return esc_size(op, reg);
  if (op == 0x63) return 0;                // ARPL: #UD in real mode
  return (op & 1) ? 2 : 1;                 // 80-8B, C0-D3, F6/F7
}

// Plays pushes and pops on its own copy of SP and appends to the caller's list, so stack accesses
// keep their place among the others. A push moves SP before the access: from SP=1 the word lands
// at 0xFFFF and crosses, from SP=0 it lands at 0xFFFE and fits.
struct Stack {
  uint16_t sp;
  std::vector<Access>& out;
  void push(unsigned n = 1) {
    for (unsigned i = 0; i < n; ++i) {
      sp = uint16_t(sp - 2);
      out.push_back({Seg::SS, sp, 2, 0});
    }
  }
  void pop(unsigned n = 1) {
    for (unsigned i = 0; i < n; ++i) {
      out.push_back({Seg::SS, sp, 2, 0});
      sp = uint16_t(sp + 2);
    }
  }
};

// Seg values are indices into Regs, so the cast picks the segment register. The sum is not cut to
// 20 bits: FFFF:FFFF gives 0x10FFEF.
uint32_t physical(const Regs& r, Seg s, uint16_t off) { return r.v[int(s)] * 16 + off; }

// String elements in order; REPE/REPNE comparisons are played from memory.
void string_accesses(const Insn16& in, const Regs& r, const TestMemory& mem, std::vector<Access>& out) {
  const uint8_t op = in.op;
  const unsigned w = (op & 1) ? 2 : 1;
  const Seg src = in.has_override ? in.override_seg : Seg::DS;
  // REP with CX=0 makes no data access at all.
  const unsigned count = in.rep ? r.v[rCX] & 0xFFFF : 1;
  for (unsigned i = 0; i < count; ++i) {
    const Regs at = after_elements(in, r, i);
    const uint16_t si = uint16_t(at.v[rSI]), di = uint16_t(at.v[rDI]);
    // The source goes before the destination, which decides the vector when both would cross. An
    // override moves only the SI side; DI stays in ES.
    if (string_reads_si(op)) out.push_back({src, si, uint8_t(w), uint16_t(i)});
    if (string_uses_di(op)) out.push_back({Seg::ES, di, uint8_t(w), uint16_t(i)});
    if (!in.rep || !string_compares(op)) continue;
    // A word element at offset 0xFFFF ends the instruction with its fault.
    if ((string_reads_si(op) && si + w - 1 > 0xFFFF) || di + w - 1 > 0xFFFF) return;
    uint32_t a = 0, b = 0;
    if (op == 0xA6 || op == 0xA7) {
      if (!mem.read(physical(r, src, si), w, a)) return;
    } else {
      a = r.v[rAX] & (w == 2 ? 0xFFFF : 0xFF);
    }
    if (!mem.read(physical(r, Seg::ES, di), w, b)) return;
    const bool equal = a == b;
    // REPE (F3) goes on while the elements are equal, REPNE (F2) while they differ. The element
    // that ends the loop is already in the list.
    if (equal != (in.rep == 0xF3)) return;
  }
}

}  // namespace

// Every early return leaves known false, with the fields read so far filled in. Callers must test
// known before relying on the operand fields.
Insn16 decode16(const std::vector<uint8_t>& bytes) {
  Insn16 in;
  in.length = unsigned(bytes.size());
  unsigned n = 0;
  // Prefixes may come in any order; of several overrides or REP prefixes the last one wins.
  for (; n < bytes.size(); ++n) {
    const uint8_t b = bytes[n];
    if (b == 0x26) { in.has_override = true; in.override_seg = Seg::ES; }
    else if (b == 0x2E) { in.has_override = true; in.override_seg = Seg::CS; }
    else if (b == 0x36) { in.has_override = true; in.override_seg = Seg::SS; }
    else if (b == 0x3E) { in.has_override = true; in.override_seg = Seg::DS; }
    else if (b == 0xF0) in.lock = true;
    else if (b == 0xF2 || b == 0xF3) in.rep = b;
    else break;
  }
  if (n >= bytes.size()) return in;
  in.op = bytes[n];
  in.op_at = n++;
  if (in.op == 0x0F || in.op == 0x66 || in.op == 0x67 || in.op == 0x64 || in.op == 0x65) return in;
  in.has_modrm = has_modrm(in.op);
  if (in.has_modrm) {
    if (n >= bytes.size()) return in;
    const uint8_t m = bytes[n++];
    in.mod = m >> 6;
    in.reg = (m >> 3) & 7;
    in.rm = m & 7;
    // mod 0 with rm 6 is a bare 16-bit address instead of [BP].
    unsigned disp_bytes = in.mod == 1 ? 1 : in.mod == 2 || (in.mod == 0 && in.rm == 6) ? 2 : 0;
    if (n + disp_bytes > bytes.size()) return in;
    // Sign-extended to 16 bits, so 0xFE becomes 0xFFFE and adds as -2 once the address is cut to
    // 16 bits.
    if (disp_bytes == 1) in.disp = uint16_t(int16_t(int8_t(bytes[n])));
    if (disp_bytes == 2) in.disp = uint16_t(bytes[n] | bytes[n + 1] << 8);
    n += disp_bytes;
  }
  in.after_modrm = n;
  for (unsigned i = 0; i < sizeof in.imm && n + i < bytes.size(); ++i) in.imm[i] = bytes[n + i];
  in.known = true;
  return in;
}

// The sum wraps within the segment: BX=0xFFF0 with SI=0x20 gives offset 0x10. Forms based on BP
// default to SS, the direct address to DS, and an override replaces either.
uint16_t effective_address(const Insn16& in, const Regs& r, Seg& seg) {
  static const int base[8] = {rBX, rBX, rBP, rBP, rSI, rDI, rBP, rBX};
  static const int index[8] = {rSI, rDI, rSI, rDI, -1, -1, -1, -1};
  uint32_t ea = in.disp;
  bool bp_based = false;
  if (!(in.mod == 0 && in.rm == 6)) {
    ea += r.v[base[in.rm]];
    if (index[in.rm] >= 0) ea += r.v[index[in.rm]];
    bp_based = base[in.rm] == rBP;
  }
  seg = in.has_override ? in.override_seg : bp_based ? Seg::SS : Seg::DS;
  return uint16_t(ea);
}

bool lockable(const Insn16& in) {
  if (!in.has_modrm || in.mod == 3) return false;
  const uint8_t op = in.op;
  // Forms 0 and 1 write to r/m; 2 and 3 have a register destination even when ModRM names memory.
  if (op < 0x40) return (op & 7) < 2 && op != 0x38 && op != 0x39;  // ALU r/m,r except CMP
  switch (op) {
    case 0x80: case 0x81: case 0x82: case 0x83: return in.reg != 7;
    case 0x86: case 0x87: return true;
    case 0xF6: case 0xF7: return in.reg == 2 || in.reg == 3;
    case 0xFE: case 0xFF: return in.reg < 2;
    default: return false;
  }
}

bool modrm_operand(const Insn16& in, const Regs& r, const TestMemory& mem, unsigned size, uint32_t& value) {
  static const int word_reg[8] = {rAX, rCX, rDX, rBX, rSP, rBP, rSI, rDI};
  if (in.mod == 3) {
    // Byte registers 4 to 7 are the high halves of the first four words: rm 5 picks CX and shifts
    // by 8, giving CH.
    if (size == 1) value = (r.v[word_reg[in.rm & 3]] >> (in.rm >= 4 ? 8 : 0)) & 0xFF;
    else value = r.v[word_reg[in.rm]] & 0xFFFF;
    return true;
  }
  Seg seg;
  const uint16_t ea = effective_address(in, r, seg);
  return mem.read(physical(r, seg, ea), size, value);
}

namespace {

// The fetch and the accesses in order; the list ends early where a value
// it depends on (a REPE/REPNE comparison) is not in the test.
std::vector<Access> accesses(const Insn16& in, const Regs& r, const TestMemory& mem) {
  std::vector<Access> out;
  if (!in.known) return out;
  // The whole instruction is one access: at IP=0xFFFE a length of 3 ends at 0x10000 and crosses
  // before any data is touched.
  out.push_back({Seg::CS, uint16_t(r.v[rIP]), uint8_t(in.length), 0});
  const uint8_t op = in.op, reg = in.reg;
  Stack st{uint16_t(r.v[rSP]), out};
  const unsigned msize = modrm_size(in);
  Seg mseg = Seg::DS;
  const uint16_t ea = msize ? effective_address(in, r, mseg) : 0;
  auto operand = [&] { if (msize) out.push_back({mseg, ea, uint8_t(msize), 0}); };

  if (is_string(op)) {
    string_accesses(in, r, mem, out);
    return out;
  }
  if (op == 0x8F) {  // POP r/m: the stack first
    st.pop();
    operand();
    return out;
  }
  // CALL and PUSH through memory read their operand before they push, so a crossing operand is
  // found ahead of the stack.
  operand();
  if (op == 0xFF) {
    if (reg == 2 || reg == 6) st.push();
    if (reg == 3) st.push(2);
    return out;
  }
  const Seg data = in.has_override ? in.override_seg : Seg::DS;
  switch (op) {
    case 0x06: case 0x0E: case 0x16: case 0x1E: case 0x68: case 0x6A: case 0x9C: case 0xE8:
      st.push();
      break;
    case 0x07: case 0x17: case 0x1F: case 0x9D: case 0xC2: case 0xC3:
      st.pop();
      break;
    case 0x60: st.push(8); break;
    case 0x61: st.pop(8); break;
    case 0x9A: st.push(2); break;
    case 0xCA: case 0xCB: st.pop(2); break;
    case 0xCF: st.pop(3); break;
    case 0xCC: case 0xCD: st.push(3); break;
    case 0xCE: if (r.v[rFLAGS] & 0x800) st.push(3); break;
    case 0xA0: case 0xA1: case 0xA2: case 0xA3:
      out.push_back({data, uint16_t(in.imm[0] | in.imm[1] << 8), uint8_t((op & 1) ? 2 : 1), 0});
      break;
    case 0xD7: out.push_back({data, uint16_t(r.v[rBX] + (r.v[rAX] & 0xFF)), 1, 0}); break;
    case 0xC8: {  // ENTER: BP, the outer frame pointers, the new one
      // The level is the byte after the 16-bit frame size, taken modulo 32. Level 0 pushes only
      // BP; level 3 pushes BP, copies two outer pointers and pushes the new one, four pushes in
      // all.
      const unsigned level = in.imm[2] & 31;
      st.push();
      uint16_t bp = uint16_t(r.v[rBP]);
      for (unsigned i = 1; i < level; ++i) {
        bp = uint16_t(bp - 2);
        out.push_back({Seg::SS, bp, 2, 0});
        st.push();
      }
      if (level) st.push();
      break;
    }
    // LEAVE loads SP from BP first, so it pops at BP and not at the current SP.
    case 0xC9: out.push_back({Seg::SS, uint16_t(r.v[rBP]), 2, 0}); break;
    default:
      if (op >= 0x50 && op <= 0x57) st.push();
      if (op >= 0x58 && op <= 0x5F) st.pop();
      break;
  }
  return out;
}

}  // namespace

Crossing first_crossing(const Insn16& in, const Regs& r, const TestMemory& mem) {
  Crossing c;
  for (const Access& a : accesses(in, r, mem)) {
    // Worked out in 32 bits, as a 16-bit sum would wrap and hide the crossing. A byte at 0xFFFF
    // ends at 0xFFFF and fits; a word there ends at 0x10000.
    if (uint32_t(a.offset) + a.size - 1 > 0xFFFF) {
      c.found = true;
      c.at = a;
      c.vector = a.seg == Seg::SS ? VecSS : VecGP;
      return c;
    }
  }
  return c;
}

Regs after_elements(const Insn16& in, const Regs& r, unsigned elements) {
  Regs out = r;
  if (!is_string(in.op)) return out;
  const unsigned w = (in.op & 1) ? 2 : 1;
  // With the direction flag set the step is negative and wraps in 16 bits: three words down from
  // SI=4 give 0xFFFE.
  const uint32_t step = (r.v[rFLAGS] & 0x400) ? uint32_t(-int32_t(w * elements)) : w * elements;
  if (string_reads_si(in.op)) out.v[rSI] = (r.v[rSI] + step) & 0xFFFF;
  if (string_uses_di(in.op)) out.v[rDI] = (r.v[rDI] + step) & 0xFFFF;
  if (in.rep) out.v[rCX] = (r.v[rCX] - elements) & 0xFFFF;
  return out;
}

}  // namespace cpu_tools
