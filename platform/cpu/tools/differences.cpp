#include "differences.h"

#include "instruction_model.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace cpu_tools {

struct Case {
  const Json& test;
  const Outcome& ours;
  uint16_t flag_mask;
  Regs init, expect;
  int expected_vector;
  Insn16 insn;
  TestMemory mem;
  Crossing crossing;  // the first access past offset 0xFFFF
  Regs untouched;     // the registers had the instruction done nothing but fault
  Regs at_fault;      // what a 386 leaves at that fault
};

namespace {

constexpr uint16_t OF = 0x800, SF = 0x80, ZF = 0x40, AF = 0x10, PF = 0x4, CF = 0x1;

bool same_vector(const Case& c, int vector, std::string* why) {
  if (c.ours.vector == vector) return true;
  if (why) *why += " vector " + std::to_string(c.ours.vector) + "(want " + std::to_string(vector) + ")";
  return false;
}

// Our registers against `want`, FLAGS under the case's mask.
bool same_registers(const Case& c, const Regs& want, std::string* why, uint16_t flag_mask) {
  bool ok = c.ours.halted;
  if (!ok && why) *why += " no-halt";
  char buf[64];
  for (int i = 0; i < VectorRegCount; ++i) {
    uint32_t have = c.ours.regs.v[i], w = want.v[i];
    if (i == rFLAGS) { have &= flag_mask; w &= flag_mask; }
    if (have == w) continue;
    ok = false;
    if (why) {
      std::snprintf(buf, sizeof buf, " %s=%04x(want %04x)", vector_reg_names[i], have, w);
      *why += buf;
    }
  }
  return ok;
}

// Compares our outcome with `want` (registers) and the captured memory. The
// captured exception frame is compared with ours wherever ours lies; its
// FLAGS word and the FLAGS register under flag_mask.
bool compare(const Case& c, const Regs& want, uint16_t flag_mask, std::string* why) {
  bool ok = same_registers(c, want, why, flag_mask);
  char buf[64];
  const Json* ram = c.test.get("final")->get("ram");
  if (ram->items.size() != c.ours.ram.size()) {
    if (why) *why += " memory not read";
    return false;
  }
  const bool frame = c.expected_vector != VecNone;
  for (size_t i = 0; i < c.ours.ram.size(); ++i) {
    const uint32_t addr = c.ours.ram[i].first;
    uint8_t w = uint8_t(ram->items[i].items[1].integer());
    uint8_t have = c.ours.ram[i].second;
    for (unsigned k = 0; frame && k < 6; ++k) {
      if (addr != c.expect.v[rSS] * 16 + ((c.expect.v[rSP] + k) & 0xFFFF)) continue;
      have = c.ours.frame[k];
      if (k >= 4) {
        const uint8_t m = uint8_t(k == 4 ? flag_mask : flag_mask >> 8);
        w &= m;
        have &= m;
      }
      break;
    }
    if (have == w) continue;
    ok = false;
    if (why) {
      std::snprintf(buf, sizeof buf, " [%06x]=%02x(want %02x)", addr, have, w);
      *why += buf;
    }
  }
  return ok;
}

// Where our run ends after entering the handler of our own vector.
void at_our_handler(const Case& c, Regs& want) {
  want.v[rCS] = c.ours.handler_cs;
  want.v[rIP] = (c.ours.handler_ip + 1u) & 0xFFFF;
}

// The registers a 286 updates before its offset-0xFFFF #GP and keeps: SP
// of POP m16, SI, DI and CX of string instructions.
constexpr int kept_regs[] = {rSP, rSI, rDI, rCX};
bool kept_by_286(const Case& c) {
  for (int r : kept_regs)
    if (c.expect.v[r] != c.untouched.v[r]) return true;
  return false;
}

// A word access or fetch runs past offset 0xFFFF through SS: the 286 raises
// #GP, a 386 #SS; the rest as captured.
bool ss_crossing_holds(const Case& c) {
  return c.crossing.found && c.crossing.vector == VecSS && c.expected_vector == VecGP && !kept_by_286(c);
}
bool ss_crossing_as_386(const Case& c, std::string* why) {
  if (!same_vector(c, VecSS, why)) return false;
  Regs want = c.expect;
  at_our_handler(c, want);
  return compare(c, want, c.flag_mask, why);
}

// The 286 kept register updates before that fault: where it wrote one, ours
// holds what a 386 leaves (the string elements done, SP before the
// instruction less the frame); every other register and memory as captured.
bool kept_holds(const Case& c) {
  return c.crossing.found && c.expected_vector == VecGP && kept_by_286(c);
}
bool kept_as_386(const Case& c, std::string* why) {
  if (!same_vector(c, c.crossing.vector, why)) return false;
  Regs want = c.expect;
  if (c.ours.vector != c.expected_vector) at_our_handler(c, want);
  for (int r : kept_regs)
    if (c.expect.v[r] != c.untouched.v[r]) want.v[r] = c.at_fault.v[r];
  return compare(c, want, c.flag_mask, why);
}

// A 286 limits an instruction to 10 bytes (#GP beyond), a 386 to 15.
bool long_holds(const Case& c) { return c.insn.length > 10 && c.insn.length <= 15 && c.expected_vector == VecGP; }
bool long_as_386(const Case& c, std::string* why) { return same_vector(c, VecNone, why); }

// LOCK on an instruction that cannot be locked or on a register
// destination: #UD on a 386, ignored by a 286.
bool lock_holds(const Case& c) {
  return c.insn.known && c.insn.lock && !lockable(c.insn) && c.expected_vector != VecUD;
}
bool lock_as_386(const Case& c, std::string* why) { return same_vector(c, VecUD, why); }

// MOV to and from segment registers 4 and 5 (FS, GS): #UD on a 286.
bool fs_gs_holds(const Case& c) {
  return c.insn.known && (c.insn.op == 0x8C || c.insn.op == 0x8E) && (c.insn.reg == 4 || c.insn.reg == 5) &&
         c.expected_vector == VecUD;
}
bool fs_gs_as_386(const Case& c, std::string* why) { return same_vector(c, VecNone, why); }

// IDIV whose quotient is beyond the signed range: #DE on a 386, while a 286
// may return the most negative quotient.
bool idiv_holds(const Case& c) {
  const Insn16& in = c.insn;
  if (!in.known || (in.op != 0xF6 && in.op != 0xF7) || in.reg != 7 || c.expected_vector != VecNone) return false;
  const bool word = in.op == 0xF7;
  uint32_t divisor;
  if (!modrm_operand(in, c.init, c.mem, word ? 2 : 1, divisor)) return false;
  const int64_t d = word ? int16_t(divisor) : int8_t(divisor);
  if (d == 0) return false;
  const int64_t dividend =
      word ? int32_t((c.init.v[rDX] & 0xFFFF) << 16 | (c.init.v[rAX] & 0xFFFF)) : int16_t(c.init.v[rAX]);
  const int64_t q = dividend / d;
  const int64_t lo = word ? -32768 : -128, hi = word ? 32767 : 127;
  const uint32_t most_negative = word ? 0x8000 : 0x80;
  return (q < lo || q > hi) && (c.expect.v[rAX] & (word ? 0xFFFF : 0xFF)) == most_negative;
}
bool idiv_as_386(const Case& c, std::string* why) { return same_vector(c, VecDE, why); }

bool applies(const char* list, const std::string& key) {
  if (std::strcmp(list, "*") == 0) return true;
  std::string l = list;
  size_t pos = 0;
  while (pos < l.size()) {
    size_t end = l.find(' ', pos);
    if (end == std::string::npos) end = l.size();
    std::string item = l.substr(pos, end - pos);
    if (key == item || key.compare(0, item.size() + 1, item + ".") == 0) return true;
    pos = end + 1;
  }
  return false;
}

}  // namespace

const Difference differences[] = {
    {"*", "word access or fetch at offset 0xFFFF through SS: #SS on a 386, #GP on a 286", 0,
     ss_crossing_holds, ss_crossing_as_386},
    {"*", "register updates before the offset-0xFFFF #GP are kept by a 286, undone by a 386", 0,
     kept_holds, kept_as_386},
    {"*", "instructions longer than 10 bytes: #GP on a 286, valid up to 15 bytes on a 386", 0,
     long_holds, long_as_386},
    {"*", "LOCK with a register operand or a non-lockable instruction: #UD on a 386", 0, lock_holds,
     lock_as_386},
    {"8C 8E", "segment registers 4 and 5 (FS, GS): #UD on a 286", 0, fs_gs_holds, fs_gs_as_386},
    {"F6.7 F7.7", "IDIV quotient overflow: #DE on a 386, a 286 may return 0x80/0x8000", 0, idiv_holds,
     idiv_as_386},
    {"9D", "POPF in real mode loads IOPL and NT on a 386", 0x7000, nullptr, nullptr},
    {"CF", "IRET in real mode loads IOPL and NT on a 386", 0x7000, nullptr, nullptr},
    {"C0 C1 D0 D1 D2 D3", "shifts: AF undefined; OF undefined for counts other than 1", OF | AF, nullptr, nullptr},
    {"F6.4 F6.5 F7.4 F7.5 69 6B", "MUL/IMUL: SF, ZF, AF, PF undefined", SF | ZF | AF | PF, nullptr, nullptr},
    {"F6.6 F6.7 F7.6 F7.7", "DIV/IDIV: all arithmetic flags undefined (also as pushed by #DE)",
     OF | SF | ZF | AF | PF | CF, nullptr, nullptr},
    {"27 2F", "DAA/DAS: OF undefined", OF, nullptr, nullptr},
    {"37 3F", "AAA/AAS: OF, SF, ZF, PF undefined", OF | SF | ZF | PF, nullptr, nullptr},
    {"D4 D5", "AAM/AAD: OF, AF, CF undefined", OF | AF | CF, nullptr, nullptr},
    {"D4", "AAM 0: a 286 changes SF, ZF, PF before #DE, a 386 leaves them", SF | ZF | PF | OF | AF | CF,
     nullptr, nullptr, VecDE},
};
const unsigned difference_count = sizeof differences / sizeof differences[0];

Judgement judge(const Json& test, const std::string& key, uint16_t flag_mask, const Outcome& ours) {
  std::vector<uint8_t> bytes = test_bytes(test);
  if (!bytes.empty()) bytes.pop_back();  // the HLT
  Case c{test, ours, flag_mask, initial_regs(test), final_regs(test), expected_vector(test),
         decode16(bytes), initial_memory(test), {}, {}, {}};
  c.crossing = first_crossing(c.insn, c.init, c.mem);
  c.untouched = c.init;
  c.untouched.v[rSP] = (c.init.v[rSP] - 6) & 0xFFFF;
  c.at_fault = after_elements(c.insn, c.init, c.crossing.at.iteration);
  c.at_fault.v[rSP] = c.untouched.v[rSP];
  Judgement j;
  // Where a difference's condition holds, a 386 does not do what the 286
  // did: ours must be the 386's outcome, and matching the capture is a fault.
  const Difference* held = nullptr;
  for (unsigned i = 0; i < difference_count; ++i) {
    const Difference& d = differences[i];
    if (!d.holds || !applies(d.opcodes, key) || !d.holds(c)) continue;
    if (d.as_386(c, nullptr)) {
      j.verdict = Verdict::ByDesign;
      j.rule = &d;
      return j;
    }
    if (!held) held = &d;
  }
  if (held) {
    j.why = std::string(" not as a 386 (") + held->rule + "):";
    held->as_386(c, &j.why);
    return j;
  }
  if (compare(c, c.expect, flag_mask, nullptr)) {
    j.verdict = Verdict::Pass;
    return j;
  }
  for (unsigned i = 0; i < difference_count; ++i) {
    const Difference& d = differences[i];
    if (!d.undefined_flags || !applies(d.opcodes, key)) continue;
    if (d.only_vector != VecNone && c.expected_vector != d.only_vector) continue;
    if (compare(c, c.expect, uint16_t(flag_mask & ~d.undefined_flags), nullptr)) {
      j.verdict = Verdict::ByDesign;
      j.rule = &d;
      return j;
    }
  }
  compare(c, c.expect, flag_mask, &j.why);
  return j;
}

}  // namespace cpu_tools
