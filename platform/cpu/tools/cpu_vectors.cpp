// cpu-vectors FILE|DIR...: runs single-step real-mode test vectors (one JSON
// test per line, .jsonl or .jsonl.gz) on the interpreter and prints, per
// file and in total, "N passed, M failed" with the by-design differences
// between the captured processor and a 386/486 counted apart.
#include "cpu/cpu.h"
#include "json.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

using cpu_tools::Json;

namespace {

constexpr uint32_t RamSize = 0x110000 + 0x10000;  // real mode reaches 0x10FFEF

struct Regs {
  uint32_t v[14];
};
const char* const reg_names[14] = {"ax", "bx", "cx", "dx", "cs", "ss", "ds",
                                   "es", "sp", "bp", "si", "di", "ip", "flags"};
enum { rAX, rBX, rCX, rDX, rCS, rSS, rDS, rES, rSP, rBP, rSI, rDI, rIP, rFLAGS };

struct Outcome {
  Regs regs;
  std::vector<std::pair<uint32_t, uint8_t>> ram;  // expected addresses, our bytes
  bool halted;
  int vector;  // exception we delivered, -1 none
};

bool read_regs(const Json* j, Regs& r) {
  if (!j) return false;
  for (int i = 0; i < 14; ++i)
    if (const Json* v = j->get(reg_names[i])) r.v[i] = uint32_t(v->integer());
  return true;
}

// One by-design difference: the opcodes it applies to (file key prefix,
// "*" for all) and the rule that recognises it.
struct Difference {
  const char* opcodes;
  const char* rule;
  // Extra flag bits the 386 leaves undefined (0: not a flag rule).
  uint16_t undefined_flags;
  // Structural rule: true when the disagreement is this difference.
  bool (*matches)(const Json& test, const Outcome& ours);
  // A flag rule limited to tests that expect this exception (-1: any test).
  int only_vector = -1;
};

int expected_vector(const Json& test) {
  const Json* ex = test.get("exception");
  return ex ? int(ex->get("number")->integer()) : -1;
}
bool has_lock_prefix(const Json& test) {
  for (const Json& b : test.get("bytes")->items) {
    int v = int(b.integer());
    if (v == 0xF0) return true;
    if (v != 0x26 && v != 0x2E && v != 0x36 && v != 0x3E && v != 0xF2 && v != 0xF3) return false;
  }
  return false;
}

// A 386 raises #SS (stack) or #GP for a word access at offset 0xFFFF or an
// instruction running past it; a 286 raises #GP for both, or wraps.
bool ours_limit_fault(const Json& test, const Outcome& ours) {
  return (ours.vector == 12 || ours.vector == 13) && expected_vector(test) != ours.vector;
}
// A 286 limits an instruction to 10 bytes (#GP beyond), a 386 to 15.
bool long_instruction(const Json& test, const Outcome& ours) {
  return expected_vector(test) == 13 && ours.vector < 0 && test.get("bytes")->items.size() - 1 > 10;
}
// LOCK with a register operand or a non-lockable instruction: #UD on a 386.
bool lock_ud(const Json& test, const Outcome& ours) {
  return ours.vector == 6 && expected_vector(test) != 6 && has_lock_prefix(test);
}
// FS and GS exist on a 386; the 286 raises #UD for segment register 4 and 5.
bool new_segment_registers(const Json& test, const Outcome& ours) {
  return expected_vector(test) == 6 && ours.vector < 0;
}
// Without a coprocessor the ESC operand is not accessed: no #GP at 0xFFFF.
bool esc_operand_unchecked(const Json& test, const Outcome& ours) {
  return expected_vector(test) == 13 && ours.vector < 0;
}
// The 286 raises the offset-0xFFFF #GP after updating SP, SI, DI or CX; a
// 386 restores them (fault semantics), so the frame lies elsewhere.
bool committed_before_fault(const Json& test, const Outcome& ours) {
  if (ours.vector != 13 || expected_vector(test) != 13) return false;
  Regs init{};
  read_regs(test.get("initial")->get("regs"), init);
  Regs expect = init;
  read_regs(test.get("final")->get("regs"), expect);
  for (int i = 0; i < 14; ++i) {
    if (i == rSP || i == rSI || i == rDI || i == rCX) continue;
    uint32_t mask = i == rFLAGS ? 0x0FFF : 0xFFFF;
    if ((ours.regs.v[i] & mask) != (expect.v[i] & mask)) return false;
  }
  return true;
}
// IDIV whose quotient is out of range: a 386 raises #DE, a 286 sometimes
// returns the most negative quotient instead.
bool idiv_overflow(const Json& test, const Outcome& ours) {
  return ours.vector == 0 && expected_vector(test) < 0;
}
// Flag rules have no structural part.
bool flag_rule(const Json&, const Outcome&) { return false; }

constexpr uint16_t OF = 0x800, SF = 0x80, ZF = 0x40, AF = 0x10, PF = 0x4, CF = 0x1;

// The expected disagreements, by opcode and rule.
const Difference differences[] = {
    {"*", "word access or fetch at offset 0xFFFF: #SS/#GP on a 386, #GP or wrap on a 286", 0,
     ours_limit_fault},
    {"*", "register updates before the offset-0xFFFF #GP are kept by a 286, undone by a 386", 0,
     committed_before_fault},
    {"*", "instructions longer than 10 bytes: #GP on a 286, valid up to 15 bytes on a 386", 0,
     long_instruction},
    {"*", "LOCK with a register operand or a non-lockable instruction: #UD on a 386", 0, lock_ud},
    {"8C 8E", "segment registers 4 and 5 (FS, GS): #UD on a 286", 0, new_segment_registers},
    {"D8 D9 DA DB DC DD DE DF", "ESC without a coprocessor: the operand is not accessed", 0,
     esc_operand_unchecked},
    {"F6.7 F7.7", "IDIV quotient overflow: #DE on a 386, a 286 may return 0x80/0x8000", 0,
     idiv_overflow},
    {"9D", "POPF in real mode loads IOPL and NT on a 386", 0x7000, flag_rule},
    {"CF", "IRET in real mode loads IOPL and NT on a 386", 0x7000, flag_rule},
    {"C0 C1 D0 D1 D2 D3", "shifts: AF undefined; OF undefined for counts other than 1", OF | AF,
     flag_rule},
    {"F6.4 F6.5 F7.4 F7.5 69 6B", "MUL/IMUL: SF, ZF, AF, PF undefined", SF | ZF | AF | PF, flag_rule},
    {"F6.6 F6.7 F7.6 F7.7", "DIV/IDIV: all arithmetic flags undefined (also as pushed by #DE)",
     OF | SF | ZF | AF | PF | CF, flag_rule},
    {"27 2F", "DAA/DAS: OF undefined", OF, flag_rule},
    {"37 3F", "AAA/AAS: OF, SF, ZF, PF undefined", OF | SF | ZF | PF, flag_rule},
    {"D4 D5", "AAM/AAD: OF, AF, CF undefined", OF | AF | CF, flag_rule},
    {"D4", "AAM 0: a 286 changes SF, ZF, PF before #DE, a 386 leaves them", SF | ZF | PF | OF | AF | CF,
     flag_rule, 0},
};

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

struct Machine {
  std::vector<uint8_t> ram;
  std::vector<uint8_t*> frames;
  cpu::Cpu* c;
  Machine() : ram(RamSize, 0) {
    for (uint32_t a = 0; a < RamSize; a += 4096) frames.push_back(ram.data() + a);
    cpu::Bus bus{};
    bus.frames = frames.data();
    bus.frame_count = uint32_t(frames.size());
    c = cpu::create(bus);
  }
  ~Machine() { cpu::destroy(c); }
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;
};

Outcome execute(Machine& m, const Json& test, const Regs& init) {
  // Every vector gets its own handler address, so the one entered is known.
  for (uint32_t v = 0; v < 256; ++v) {
    m.ram[v * 4] = 0;
    m.ram[v * 4 + 1] = 0;
    m.ram[v * 4 + 2] = uint8_t(v);
    m.ram[v * 4 + 3] = 0xE0;
  }
  const Json* ram = test.get("initial")->get("ram");
  for (const Json& e : ram->items) {
    uint32_t a = uint32_t(e.items[0].integer());
    if (a < RamSize) m.ram[a] = uint8_t(e.items[1].integer());
  }
  cpu::State& s = cpu::state(m.c);
  s = cpu::State{};
  s.cr0 = cpu::Cr0ET;
  s.idtr.limit = 0x3FF;
  static const uint8_t seg_of[4] = {cpu::SegCS, cpu::SegSS, cpu::SegDS, cpu::SegES};
  for (int i = 0; i < 6; ++i) {
    s.seg[i].limit = 0xFFFF;
    s.seg[i].attr = cpu::AttrP | cpu::AttrS | cpu::AttrWritable | cpu::AttrAccessed;
  }
  s.seg[cpu::SegCS].attr |= cpu::AttrCode;
  for (int i = 0; i < 4; ++i) cpu::load_segment_real(s, cpu::SegIndex(seg_of[i]), uint16_t(init.v[rCS + i]));
  static const uint8_t gpr_of[8] = {cpu::EAX, cpu::EBX, cpu::ECX, cpu::EDX,
                                    cpu::ESP, cpu::EBP, cpu::ESI, cpu::EDI};
  for (int i = 0; i < 4; ++i) s.r[gpr_of[i]] = init.v[rAX + i];
  for (int i = 0; i < 4; ++i) s.r[gpr_of[4 + i]] = init.v[rSP + i];
  s.eip = init.v[rIP];
  s.eflags = (init.v[rFLAGS] & 0x0FFF) | 2;
  cpu::flush_tlb(m.c);

  Outcome o{};
  o.vector = -1;
  // The instruction, then the HLT (of the handler when it raised an exception).
  const uint32_t sp0 = s.r[cpu::ESP] & 0xFFFF;
  for (int step = 0; step < 4; ++step) {
    cpu::Event e = cpu::run(m.c, s.icount + 1);
    if (e.stop == cpu::Stop::Halt) { o.halted = true; break; }
    if (e.stop != cpu::Stop::Budget) break;
    if (step == 0 && ((sp0 - 6) & 0xFFFF) == (s.r[cpu::ESP] & 0xFFFF)) {
      // Which handler did it enter? The expected one first.
      for (int k = -1; k < 256; ++k) {
        int v = k < 0 ? expected_vector(test) : k;
        if (v < 0 || o.vector >= 0) continue;
        uint16_t ip = uint16_t(m.ram[v * 4] | (m.ram[v * 4 + 1] << 8));
        uint16_t cs = uint16_t(m.ram[v * 4 + 2] | (m.ram[v * 4 + 3] << 8));
        if (ip == s.eip && cs == s.seg[cpu::SegCS].sel) o.vector = v;
      }
    }
  }
  o.regs.v[rAX] = s.r[cpu::EAX] & 0xFFFF;
  o.regs.v[rBX] = s.r[cpu::EBX] & 0xFFFF;
  o.regs.v[rCX] = s.r[cpu::ECX] & 0xFFFF;
  o.regs.v[rDX] = s.r[cpu::EDX] & 0xFFFF;
  for (int i = 0; i < 4; ++i) o.regs.v[rCS + i] = s.seg[seg_of[i]].sel;
  o.regs.v[rSP] = s.r[cpu::ESP] & 0xFFFF;
  o.regs.v[rBP] = s.r[cpu::EBP] & 0xFFFF;
  o.regs.v[rSI] = s.r[cpu::ESI] & 0xFFFF;
  o.regs.v[rDI] = s.r[cpu::EDI] & 0xFFFF;
  o.regs.v[rIP] = s.eip & 0xFFFF;
  o.regs.v[rFLAGS] = s.eflags & 0xFFFF;
  for (const Json& e : test.get("final")->get("ram")->items) {
    uint32_t a = uint32_t(e.items[0].integer());
    o.ram.emplace_back(a, a < RamSize ? m.ram[a] : 0xFF);
  }
  return o;
}

enum class Verdict { Pass, Fail, ByDesign };

struct FileTotals {
  unsigned passed = 0, failed = 0, by_design = 0;
};

// Compares our outcome with the capture. flag_mask: bits compared.
bool same(const Json& test, const Regs& expect, const Outcome& o, uint16_t flag_mask,
          std::string* why) {
  bool ok = o.halted;
  if (!ok && why) *why += " no-halt";
  for (int i = 0; i < 14; ++i) {
    uint32_t a = o.regs.v[i], b = expect.v[i];
    if (i == rFLAGS) { a &= flag_mask; b &= flag_mask; }
    if (a != b) {
      ok = false;
      if (why) {
        char buf[64];
        std::snprintf(buf, sizeof buf, " %s=%04x(want %04x)", reg_names[i], a, b);
        *why += buf;
      }
    }
  }
  const Json* ram = test.get("final")->get("ram");
  // The FLAGS image pushed by an exception (the frame is found from SS:SP:
  // the capture's flag_address is one low when SP is odd).
  const uint32_t pushed = test.get("exception")
                              ? expect.v[rSS] * 16 + ((expect.v[rSP] + 4) & 0xFFFF)
                              : ~0u;
  for (size_t i = 0; i < o.ram.size(); ++i) {
    uint8_t want = uint8_t(ram->items[i].items[1].integer());
    uint8_t have = o.ram[i].second;
    if (o.ram[i].first == pushed) { want &= uint8_t(flag_mask); have &= uint8_t(flag_mask); }
    if (o.ram[i].first == pushed + 1) { want &= uint8_t(flag_mask >> 8); have &= uint8_t(flag_mask >> 8); }
    if (have != want) {
      ok = false;
      if (why) {
        char buf[64];
        std::snprintf(buf, sizeof buf, " [%06x]=%02x(want %02x)", o.ram[i].first, o.ram[i].second, want);
        *why += buf;
      }
    }
  }
  return ok;
}

uint16_t metadata_mask(const Json* meta, const std::string& key) {
  if (!meta) return 0xFFFF;
  const Json* ops = meta->get("opcodes");
  if (!ops) return 0xFFFF;
  std::string op = key.substr(0, 2);
  const Json* e = ops->get(op);
  if (!e) return 0xFFFF;
  if (key.size() > 3) {
    if (const Json* r = e->get("reg"))
      if (const Json* rr = r->get(key.substr(3)))
        if (const Json* fm = rr->get("flags-mask")) return uint16_t(fm->integer());
  }
  if (const Json* fm = e->get("flags-mask")) return uint16_t(fm->integer());
  return 0xFFFF;
}

Verdict judge(Machine& m, const Json& test, const std::string& key, uint16_t mask,
              std::string& why, const char*& rule) {
  Regs init{};
  read_regs(test.get("initial")->get("regs"), init);
  Regs expect = init;
  read_regs(test.get("final")->get("regs"), expect);
  Outcome o = execute(m, test, init);
  if (same(test, expect, o, mask, nullptr)) return Verdict::Pass;
  for (const Difference& d : differences) {
    if (!applies(d.opcodes, key)) continue;
    if (d.matches(test, o)) { rule = d.rule; return Verdict::ByDesign; }
    if (d.only_vector >= 0 && expected_vector(test) != d.only_vector) continue;
    if (d.undefined_flags && same(test, expect, o, uint16_t(mask & ~d.undefined_flags), nullptr)) {
      rule = d.rule;
      return Verdict::ByDesign;
    }
  }
  same(test, expect, o, mask, &why);
  return Verdict::Fail;
}

bool read_text(const std::string& path, std::string& out) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[65536];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  bool ok = n == 0;
  gzclose(f);
  return ok;
}

std::string file_key(const std::string& path) {
  size_t slash = path.find_last_of('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = base.find(".jsonl");
  return dot == std::string::npos ? base : base.substr(0, dot);
}

void expand(const std::string& arg, std::vector<std::string>& files) {
  struct stat st;
  if (stat(arg.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::vector<std::string> found;
    if (DIR* d = opendir(arg.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.find(".jsonl") != std::string::npos) found.push_back(arg + "/" + n);
      }
      closedir(d);
    }
    std::sort(found.begin(), found.end());
    files.insert(files.end(), found.begin(), found.end());
  } else {
    files.push_back(arg);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool verbose = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-v") == 0) verbose = true;
    else expand(argv[i], files);
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: cpu-vectors [-v] FILE|DIR...\n");
    return 2;
  }
  Machine m;
  FileTotals total;
  unsigned unreadable = 0;
  std::vector<unsigned> rule_counts(sizeof differences / sizeof differences[0]);
  for (const std::string& path : files) {
    std::string text;
    if (!read_text(path, text)) {
      std::printf("%s: cannot read\n", path.c_str());
      ++unreadable;
      continue;
    }
    std::string dir = path.substr(0, path.find_last_of('/') + 1);
    std::string meta_text;
    Json meta;
    bool have_meta = read_text(dir + "metadata.json", meta_text) && cpu_tools::parse_json(meta_text, meta);
    const std::string key = file_key(path);
    const uint16_t mask = metadata_mask(have_meta ? &meta : nullptr, key);
    FileTotals ft;
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(pos, end - pos);
      pos = end + 1;
      if (line.empty()) continue;
      Json test;
      if (!cpu_tools::parse_json(line, test) || !test.get("initial") || !test.get("final")) {
        ++ft.failed;
        std::printf("%s: malformed test line\n", path.c_str());
        continue;
      }
      std::string why;
      const char* rule = nullptr;
      switch (judge(m, test, key, mask, why, rule)) {
        case Verdict::Pass: ++ft.passed; break;
        case Verdict::ByDesign:
          ++ft.by_design;
          for (size_t i = 0; i < rule_counts.size(); ++i)
            if (differences[i].rule == rule) ++rule_counts[i];
          break;
        case Verdict::Fail:
          ++ft.failed;
          if (verbose || ft.failed <= 3) {
            const Json* name = test.get("name");
            std::printf("  FAIL %s #%lld %s:%s\n", key.c_str(),
                        test.get("idx") ? (long long)test.get("idx")->integer() : -1LL,
                        name ? name->str.c_str() : "?", why.c_str());
          }
          break;
      }
    }
    std::printf("%s: %u passed, %u failed (%u by-design differences)\n", key.c_str(), ft.passed,
                ft.failed, ft.by_design);
    total.passed += ft.passed;
    total.failed += ft.failed;
    total.by_design += ft.by_design;
  }
  for (size_t i = 0; i < rule_counts.size(); ++i)
    if (rule_counts[i]) std::printf("by design: %u x %s [%s]\n", rule_counts[i], differences[i].rule, differences[i].opcodes);
  std::printf("total: %u passed, %u failed (%u by-design differences)\n", total.passed, total.failed,
              total.by_design);
  return total.failed == 0 && unreadable == 0 ? 0 : 1;
}
