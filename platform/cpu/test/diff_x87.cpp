/*
 * Matches a difference between two x87 states after one instruction against a table of accepted
 * ones. known_divergence skips the prefixes, packs the opcode bytes, both status words and the
 * difference text into a view, and asks the table's predicates in order until one accepts. The
 * predicates go by opcode, by status bits or by searching the text, so they depend on its exact
 * format. The counts in the table persist from call to call.
 */
#include "diff_x87.h"

#include "cpu/cpu.h"

#include <cstdio>

namespace diff {

// Borrows the code bytes and the text, so it must not outlive the call that builds it.
struct X87View {
  const uint8_t* insn;  // past its prefixes
  uint16_t ours_sw, theirs_sw;
  bool only_status;  // nothing but the status word differs
  const std::string& diff;
};

namespace {
// Bits ours has and theirs lacks, none the other way, all within `bits`
// (with kept_c1, C1 may differ either way: Unicorn leaves it as it was).
bool lacks(const X87View& v, uint16_t bits, bool kept_c1 = false) {
  const uint16_t d = v.ours_sw ^ v.theirs_sw;
  const uint16_t either = kept_c1 ? cpu::FpC1 : 0;
  // With ours 3821 and theirs 3800, d is 0021 (IE and PE): accepted when `bits` holds both,
  // refused with the two swapped. Equal status words are refused too.
  return v.only_status && d && !(d & ~(bits | either)) && !(v.theirs_sw & d & ~either);
}
bool fist(const X87View& v) {
  const unsigned reg = (v.insn[1] >> 3) & 7;
  // A mod field of 3 is a register form, where the same opcodes encode other instructions.
  return (v.insn[1] & 0xC0) != 0xC0 && (v.insn[0] == 0xDF || v.insn[0] == 0xDB) && (reg == 2 || reg == 3);
}
constexpr uint16_t RoundingFlags = cpu::FpPE | cpu::FpUE | cpu::FpOE | cpu::FpDE | cpu::FpC1;
}  // namespace

// The first match wins, so narrow entries precede broad ones: a FIST lacking IE would also fit the
// general arithmetic entry. An entry with resync set must require only_status, because copying the
// status word repairs nothing else.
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
       // ZE must be theirs alone; for 0/0, ours with IE and theirs with ZE give d = 0005, which
       // passes.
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
       // An exponent field of 7fff marks an infinity or a NaN; less the bias 3fff it gives the
       // 16384 named above.
       const bool special = v.diff.find("ours 7fff:") != std::string::npos || v.diff.find("ours ffff:") != std::string::npos;
       return v.insn[0] == 0xD9 && (v.insn[1] == 0xF4 || v.insn[1] == 0xFD) && special;
     }, false, 0},
    {"FSCALE by minus infinity: the exact zero rounded by the rounding control (a denormal rounding away)",
     [](const X87View& v) {
       return v.insn[0] == 0xD9 && v.insn[1] == 0xFD &&
              (v.diff.find("ours 0000:0000000000000000 theirs 0000:0000000000000001") != std::string::npos ||
               v.diff.find("ours 8000:0000000000000000 theirs 8000:0000000000000001") != std::string::npos);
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

// Computed here because the header's declaration leaves the array's size unknown.
const unsigned divergence_count = sizeof divergences / sizeof divergences[0];

bool is_x87(const std::vector<uint8_t>& code, size_t at) {
  while (at < code.size() && (code[at] == 0x66 || code[at] == 0x67)) ++at;
  // Requires a second byte as well, since the predicates read insn[1]; a lone D9 at the end is
  // refused.
  return at + 1 < code.size() && code[at] >= 0xD8 && code[at] <= 0xDF;
}

const Divergence* known_divergence(const std::vector<uint8_t>& code, size_t at, uint16_t ours_sw, uint16_t theirs_sw,
                                   const std::string& diff) {
  // This check also bounds the prefix loop below, which has no size test of its own.
  if (!is_x87(code, at)) return nullptr;
  while (code[at] == 0x66 || code[at] == 0x67) ++at;
  char status[64];
  // Must match the caller's status-word text to the character, leading space included; otherwise
  // only_status stays false and the status-only entries never match.
  std::snprintf(status, sizeof status, " fsw ours %04x theirs %04x", ours_sw, theirs_sw);
  const X87View v{&code[at], ours_sw, theirs_sw, diff == status, diff};
  for (Divergence& d : divergences)
    if (d.explains(v)) {
      ++d.seen;
      return &d;
    }
  return nullptr;
}

}  // namespace diff
