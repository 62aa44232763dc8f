// The by-design rules of the vector runner on crafted captures: each
// documented 286/386 difference is accepted where its condition holds, and
// each fault of the kind the rules once hid (a wrong #SS or #GP, a register
// update kept before a fault, a wrong result or #UD under LOCK, ...) fails.
#include "differences.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace cpu_tools {
namespace {

using Ram = std::vector<std::pair<uint32_t, uint8_t>>;
using Changes = std::vector<std::pair<int, uint32_t>>;

// A crafted capture: the instruction at CS:IP followed by HLT, the
// registers and memory before it, and what the 286 left.
struct Capture {
  std::vector<uint8_t> bytes;
  Regs init{}, fin{};
  Ram ram, final_ram;
  int vector = VecNone;
  uint16_t handler_cs = 0, handler_ip = 0;
};

uint32_t phys(uint32_t seg, uint32_t off) { return seg * 16 + (off & 0xFFFF); }

Regs with(Regs r, const Changes& changes) {
  for (const auto& [reg, value] : changes) r.v[reg] = value;
  return r;
}

void put_word(Ram& ram, uint32_t addr, uint32_t v) {
  ram.emplace_back(addr, uint8_t(v));
  ram.emplace_back(addr + 1, uint8_t(v >> 8));
}

// The instruction with the registers before it; the 286 completes it with
// `changes` and the memory writes given (done() below), or faults.
Capture start(std::vector<uint8_t> bytes, const Changes& regs) {
  Capture t;
  t.bytes = std::move(bytes);
  Regs r{};
  const uint32_t base[VectorRegCount] = {0x1234, 0x0010, 0x0003, 0x0000, 0x1000, 0x2000, 0x3000,
                                         0x4000, 0x0100, 0x0020, 0x0040, 0x0080, 0x0100, 0x0002};
  for (int i = 0; i < VectorRegCount; ++i) r.v[i] = base[i];
  t.init = with(r, regs);
  for (size_t i = 0; i <= t.bytes.size(); ++i)
    t.ram.emplace_back(phys(t.init.v[rCS], t.init.v[rIP] + i), i < t.bytes.size() ? t.bytes[i] : 0xF4);
  t.fin = t.init;
  t.fin.v[rIP] = (t.init.v[rIP] + t.bytes.size() + 1) & 0xFFFF;
  return t;
}

Capture done(Capture t, const Changes& changes, const Ram& writes = {}) {
  t.fin = with(t.fin, changes);
  t.final_ram = writes;
  return t;
}

// The 286 raises `vector` with the registers at the fault (its kept
// updates), through a handler of the test's own vector table.
Capture faults(Capture t, int vector, const Changes& kept = {}) {
  const Regs at = with(t.init, kept);
  t.vector = vector;
  t.handler_cs = uint16_t(0x0500 + vector);
  t.handler_ip = 0;
  put_word(t.ram, uint32_t(vector) * 4, t.handler_ip);
  put_word(t.ram, uint32_t(vector) * 4 + 2, t.handler_cs);
  t.ram.emplace_back(phys(t.handler_cs, t.handler_ip), 0xF4);
  t.fin = at;
  t.fin.v[rSP] = (at.v[rSP] - 6) & 0xFFFF;
  t.fin.v[rCS] = t.handler_cs;
  t.fin.v[rIP] = t.handler_ip + 1;
  t.fin.v[rFLAGS] = at.v[rFLAGS] & ~0x300u;
  const uint32_t frame = phys(at.v[rSS], t.fin.v[rSP]);
  put_word(t.final_ram, frame, t.init.v[rIP]);
  put_word(t.final_ram, frame + 2, t.init.v[rCS]);
  put_word(t.final_ram, frame + 4, at.v[rFLAGS]);
  return t;
}

std::string json(const Capture& t) {
  auto regs = [](const Regs& r) {
    std::string s = "{";
    for (int i = 0; i < VectorRegCount; ++i)
      s += std::string(i ? "," : "") + "\"" + vector_reg_names[i] + "\":" + std::to_string(r.v[i]);
    return s + "}";
  };
  auto ram = [](const Ram& m) {
    std::string s = "[";
    for (size_t i = 0; i < m.size(); ++i)
      s += std::string(i ? "," : "") + "[" + std::to_string(m[i].first) + "," + std::to_string(m[i].second) + "]";
    return s + "]";
  };
  std::string bytes = "[";
  for (uint8_t b : t.bytes) bytes += std::to_string(b) + ",";
  bytes += "244]";
  std::string s = "{\"idx\":0,\"name\":\"crafted\",\"bytes\":" + bytes + ",\"initial\":{\"regs\":" + regs(t.init) +
                  ",\"ram\":" + ram(t.ram) + "},\"final\":{\"regs\":" + regs(t.fin) + ",\"ram\":" + ram(t.final_ram) + "}";
  if (t.vector != VecNone) s += ",\"exception\":{\"number\":" + std::to_string(t.vector) + ",\"flag_address\":0}";
  return s + "}";
}

uint8_t byte_at(const Ram& ram, uint32_t addr, uint8_t otherwise) {
  for (const auto& [a, v] : ram)
    if (a == addr) return v;
  return otherwise;
}

// Our outcome as the capture has it, with `changes` over its registers.
Outcome as_captured(const Capture& t, const Changes& changes = {}) {
  Outcome o{};
  o.regs = with(t.fin, changes);
  o.ram = t.final_ram;
  o.halted = true;
  o.vector = t.vector;
  o.handler_cs = t.handler_cs;
  o.handler_ip = t.handler_ip;
  for (unsigned k = 0; k < 6; ++k)
    o.frame[k] = byte_at(t.final_ram, phys(o.regs.v[rSS], o.regs.v[rSP] + k), 0);
  return o;
}

// Ours raises `vector` with the registers at the fault (the initial ones
// with `at` over them) through our own handler at E0vv:0000 unless the
// capture's vector is the same; the captured addresses hold what they held
// before, or our `writes`.
Outcome faulted(const Capture& t, int vector, const Changes& at = {}, const Ram& writes = {}) {
  const Regs r = with(t.init, at);
  Outcome o{};
  o.halted = true;
  o.vector = vector;
  o.handler_cs = vector == t.vector ? t.handler_cs : uint16_t(0xE000 + vector);
  o.handler_ip = vector == t.vector ? t.handler_ip : 0;
  o.regs = r;
  o.regs.v[rSP] = (r.v[rSP] - 6) & 0xFFFF;
  o.regs.v[rCS] = o.handler_cs;
  o.regs.v[rIP] = o.handler_ip + 1;
  o.regs.v[rFLAGS] = r.v[rFLAGS] & ~0x300u;
  const uint32_t frame[3] = {t.init.v[rIP], t.init.v[rCS], r.v[rFLAGS]};
  for (unsigned k = 0; k < 6; ++k) o.frame[k] = uint8_t(frame[k / 2] >> (k % 2 * 8));
  for (const auto& [a, v] : t.final_ram) o.ram.emplace_back(a, byte_at(writes, a, byte_at(t.ram, a, 0)));
  return o;
}

// Ours completes the instruction with `changes` over the initial registers;
// the captured addresses hold what they held before.
Outcome completed(const Capture& t, const Changes& changes = {}) {
  Outcome o{};
  o.halted = true;
  o.vector = VecNone;
  o.regs = with(t.init, changes);
  o.regs.v[rIP] = (t.init.v[rIP] + t.bytes.size() + 1) & 0xFFFF;
  for (const auto& [a, v] : t.final_ram) o.ram.emplace_back(a, byte_at(t.ram, a, 0));
  return o;
}

struct Row {
  const char* what;
  Capture capture;
  const char* key;
  Outcome ours;
  Verdict verdict;
  const char* rule;  // words of the rule, for ByDesign
};

std::vector<Row> rows() {
  // MOV AX,[BX+SI] at offset 0x0050, nowhere near 0xFFFF.
  const Capture mov = done(start({0x8B, 0x00}, {}), {{rAX, 0xBEEF}});
  // MOV AX,[BP+SI] at SS:FFFF.
  const Capture mov_ss = faults(start({0x8B, 0x02}, {{rBP, 0xFFBF}}), VecGP);
  // MOV AX,[SI] at DS:FFFF: #GP on both.
  const Capture mov_ds = faults(start({0x8B, 0x04}, {{rSI, 0xFFFF}}), VecGP);
  // MOV AX,[SI] at DS:FFFE: a whole word inside the segment.
  const Capture mov_fffe = done(start({0x8B, 0x04}, {{rSI, 0xFFFE}}), {{rAX, 0x5678}});
  // POP word [SI] at DS:FFFF: the 286 has popped before its #GP.
  const Capture pop = faults(start({0x8F, 0x04}, {{rSI, 0xFFFF}}), VecGP, {{rSP, 0x0102}});
  // STOSW at ES:FFFF: the 286 moved DI on.
  const Capture stos = faults(start({0xAB}, {{rDI, 0xFFFF}}), VecGP, {{rDI, 0x0001}});
  // REP STOSW from ES:FFFB, 3 words: two written, the third at FFFF
  // faults; the 286 counted that one too.
  Ram stored;
  put_word(stored, phys(0x4000, 0xFFFB), 0x1234);
  put_word(stored, phys(0x4000, 0xFFFD), 0x1234);
  Capture rep_stos = faults(start({0xF3, 0xAB}, {{rDI, 0xFFFB}}), VecGP, {{rDI, 0x0001}, {rCX, 0}});
  rep_stos.final_ram.insert(rep_stos.final_ram.end(), stored.begin(), stored.end());
  // LODSW at DS:0040 with a #GP that kept SI: no access explains it.
  const Capture lods = faults(start({0xAD}, {}), VecGP, {{rSI, 0x0042}});
  // LOCK ADD AL,CL, LOCK ADD [BX],AL, LOCK CMP [BX],AL: the 286 runs them.
  const Capture lock_reg = done(start({0xF0, 0x00, 0xC8}, {}), {{rAX, 0x1237}});
  const Capture lock_mem = done(start({0xF0, 0x00, 0x07}, {}), {}, {{phys(0x3000, 0x10), 0x34}});
  const Capture lock_cmp = done(start({0xF0, 0x38, 0x07}, {}), {{rFLAGS, 0x0046}});
  // MOV [BX],FS and MOV [BX],(segment register 6): #UD on the 286.
  const Capture mov_fs = faults(start({0x8C, 0x27}, {}), VecUD);
  const Capture mov_sreg6 = faults(start({0x8C, 0x37}, {}), VecUD);
  // FADD dword [SI] at DS:FFFF: #GP on the 286 and on a 386 with its
  // coprocessor.
  const Capture esc = faults(start({0xD8, 0x04}, {{rSI, 0xFFFF}}), VecGP);
  // IDIV BL: 0x81C1 / -4 is beyond the byte range, the 286 returns 0x80;
  // -8 / -2 = 4; -256 / 2 = -128, the most negative quotient.
  const Capture idiv_over = done(start({0xF6, 0xFB}, {{rAX, 0x81C1}, {rBX, 0x00FC}}), {{rAX, 0xC180}});
  const Capture idiv = done(start({0xF6, 0xFB}, {{rAX, 0xFFF8}, {rBX, 0x00FE}}), {{rAX, 0x0004}});
  const Capture idiv_min = done(start({0xF6, 0xFB}, {{rAX, 0xFF00}, {rBX, 0x0002}}), {{rAX, 0x0080}});
  // ADD word [ES:BX],1234h behind seven ES prefixes: 11 bytes.
  const Capture long_add = faults(start({0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x81, 0x07, 0x34, 0x12}, {}), VecGP);
  // SHL AL,1.
  const Capture shl = done(start({0xD0, 0xE0}, {}), {{rAX, 0x1268}, {rFLAGS, 0x0806}});

  return {
      {"MOV r16,m16 as captured", mov, "8B", as_captured(mov), Verdict::Pass, nullptr},
      {"MOV r16,m16 with a #SS for an operand inside the segment", mov, "8B", faulted(mov, VecSS), Verdict::Fail, nullptr},
      {"MOV r16,m16 with a #GP for an operand inside the segment", mov, "8B", faulted(mov, VecGP), Verdict::Fail, nullptr},
      {"a word at SS:FFFF: #SS", mov_ss, "8B", faulted(mov_ss, VecSS), Verdict::ByDesign, "through SS"},
      {"a word at SS:FFFF: #GP as the 286", mov_ss, "8B", as_captured(mov_ss), Verdict::Fail, nullptr},
      {"a word at SS:FFFF: #SS with AX changed", mov_ss, "8B", faulted(mov_ss, VecSS, {{rAX, 0}}), Verdict::Fail, nullptr},
      {"a word at DS:FFFF: #GP", mov_ds, "8B", faulted(mov_ds, VecGP), Verdict::Pass, nullptr},
      {"a word at DS:FFFF: #SS", mov_ds, "8B", faulted(mov_ds, VecSS), Verdict::Fail, nullptr},
      {"a word at DS:FFFE: #GP", mov_fffe, "8B", faulted(mov_fffe, VecGP), Verdict::Fail, nullptr},
      {"a word at DS:FFFE: #SS", mov_fffe, "8B", faulted(mov_fffe, VecSS), Verdict::Fail, nullptr},
      {"POP m16 at FFFF: SP restored", pop, "8F", faulted(pop, VecGP), Verdict::ByDesign, "kept by a 286"},
      {"POP m16 at FFFF: SP kept as the 286", pop, "8F", as_captured(pop), Verdict::Fail, nullptr},
      {"POP m16 at FFFF: SP restored, BX changed", pop, "8F", faulted(pop, VecGP, {{rBX, 1}}), Verdict::Fail, nullptr},
      {"POP m16 at FFFF: SP restored, #SS", pop, "8F", faulted(pop, VecSS), Verdict::Fail, nullptr},
      {"STOSW at FFFF: DI restored", stos, "AB", faulted(stos, VecGP), Verdict::ByDesign, "kept by a 286"},
      {"STOSW at FFFF: DI kept as the 286", stos, "AB", as_captured(stos), Verdict::Fail, nullptr},
      {"REP STOSW to FFFF: at the third word", rep_stos, "AB",
       faulted(rep_stos, VecGP, {{rDI, 0xFFFF}, {rCX, 1}}, stored), Verdict::ByDesign, "kept by a 286"},
      {"REP STOSW to FFFF: CX counted as the 286", rep_stos, "AB",
       faulted(rep_stos, VecGP, {{rDI, 0xFFFF}, {rCX, 0}}, stored), Verdict::Fail, nullptr},
      {"REP STOSW to FFFF: at the first word", rep_stos, "AB", faulted(rep_stos, VecGP, {}, stored),
       Verdict::Fail, nullptr},
      {"REP STOSW to FFFF: the second word not written", rep_stos, "AB",
       faulted(rep_stos, VecGP, {{rDI, 0xFFFF}, {rCX, 1}}, {stored[0], stored[1]}), Verdict::Fail, nullptr},
      {"LODSW inside the segment, #GP with SI kept: SI restored", lods, "AD", faulted(lods, VecGP),
       Verdict::Fail, nullptr},
      {"LOCK ADD AL,CL: #UD", lock_reg, "00", faulted(lock_reg, VecUD), Verdict::ByDesign, "LOCK"},
      {"LOCK ADD AL,CL: run as the 286", lock_reg, "00", as_captured(lock_reg), Verdict::Fail, nullptr},
      {"LOCK ADD [BX],AL: #UD", lock_mem, "00", faulted(lock_mem, VecUD), Verdict::Fail, nullptr},
      {"LOCK ADD [BX],AL: a wrong result", lock_mem, "00", completed(lock_mem), Verdict::Fail, nullptr},
      {"LOCK CMP [BX],AL: #UD", lock_cmp, "38", faulted(lock_cmp, VecUD), Verdict::ByDesign, "LOCK"},
      {"LOCK CMP [BX],AL: run as the 286", lock_cmp, "38", as_captured(lock_cmp), Verdict::Fail, nullptr},
      {"MOV [BX],FS: run", mov_fs, "8C", completed(mov_fs), Verdict::ByDesign, "FS, GS"},
      {"MOV [BX],FS: #UD as the 286", mov_fs, "8C", as_captured(mov_fs), Verdict::Fail, nullptr},
      {"MOV [BX],segment register 6: run", mov_sreg6, "8C", completed(mov_sreg6), Verdict::Fail, nullptr},
      {"ESC at FFFF: #GP", esc, "D8", faulted(esc, VecGP), Verdict::Pass, nullptr},
      {"ESC at FFFF: nothing done", esc, "D8", completed(esc), Verdict::Fail, nullptr},
      {"IDIV beyond the range: #DE", idiv_over, "F6.7", faulted(idiv_over, VecDE), Verdict::ByDesign, "IDIV"},
      {"IDIV within the range: #DE", idiv, "F6.7", faulted(idiv, VecDE), Verdict::Fail, nullptr},
      {"IDIV to -128: #DE", idiv_min, "F6.7", faulted(idiv_min, VecDE), Verdict::Fail, nullptr},
      {"11 bytes: run", long_add, "81.0", completed(long_add), Verdict::ByDesign, "longer than 10"},
      {"11 bytes: #GP as the 286", long_add, "81.0", as_captured(long_add), Verdict::Fail, nullptr},
      {"SHL: AF differs", shl, "D0.4", as_captured(shl, {{rFLAGS, 0x0816}}), Verdict::ByDesign, "shifts"},
      {"SHL: CF differs", shl, "D0.4", as_captured(shl, {{rFLAGS, 0x0807}}), Verdict::Fail, nullptr},
  };
}

TEST(VectorRules, EachCaseIsJudged) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.what);
    Json test;
    ASSERT_TRUE(parse_json(json(row.capture), test));
    const Judgement j = judge(test, row.key, 0x0FD5, row.ours);
    EXPECT_EQ(int(j.verdict), int(row.verdict)) << (j.rule ? j.rule->rule : "") << j.why;
    if (row.verdict == Verdict::ByDesign && j.rule) {
      EXPECT_NE(std::string(j.rule->rule).find(row.rule), std::string::npos) << j.rule->rule;
    }
  }
}

}  // namespace
}  // namespace cpu_tools
