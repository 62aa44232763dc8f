// cpu-vectors FILE|DIR...: runs single-step real-mode test vectors (one JSON
// test per line, .jsonl or .jsonl.gz) on the interpreter and prints, per
// file and in total, "N passed, M failed" with the by-design differences
// between the captured processor and a 386/486 counted apart.
#include "cpu/cpu.h"
#include "differences.h"
#include "json.h"
#include "vectors.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace cpu_tools;

namespace {

// The highest real-mode address is FFFF:FFFF, 0xFFFF0 + 0xFFFF = 0x10FFEF. RAM goes on past it to
// 0x120000, so a segment:offset sum such as the stack read in execute() needs no bounds check.
constexpr uint32_t RamSize = 0x110000 + 0x10000;  // real mode reaches 0x10FFEF

// One machine serves the whole run. frames holds raw pointers into ram, one per 4 KB page, so ram
// must not be resized once they are taken. Copying is deleted because both copies would destroy
// the same c.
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

// Runs one test and returns what the CPU ended with, for judge() to compare. RAM is not cleared
// between tests: only the vector table, the handler HLTs and the bytes listed under "initial" are
// rewritten, so a test must list the memory it depends on.
Outcome execute(Machine& m, const Json& test, const Regs& init) {
  // Every vector gets its own handler, a HLT at E0vv:0000, so the one
  // entered is known (the test's own vector table entries replace them).
  for (uint32_t v = 0; v < 256; ++v) {
    m.ram[v * 4] = 0;
    m.ram[v * 4 + 1] = 0;
    m.ram[v * 4 + 2] = uint8_t(v);
    m.ram[v * 4 + 3] = 0xE0;
    // For v = 6 the table entry at 0x18 reads 00 00 06 E0, that is E006:0000, and the HLT lands at
    // linear 0xE0060.
    m.ram[0xE0000 + v * 16] = 0xF4;
  }
  const Json* ram = test.get("initial")->get("ram");
  for (const Json& e : ram->items) {
    uint32_t a = uint32_t(e.items[0].integer());
    if (a < RamSize) m.ram[a] = uint8_t(e.items[1].integer());
  }
  cpu::State& s = cpu::state(m.c);
  s = cpu::State{};
  s.cr0 = cpu::Cr0ET;
  // 256 vectors of 4 bytes each, less one.
  s.idtr.limit = 0x3FF;
  // Pairs the test's segment order (CS, SS, DS, ES, consecutive from rCS) with the CPU's own
  // indices. The same table serves the way back below.
  static const uint8_t seg_of[4] = {cpu::SegCS, cpu::SegSS, cpu::SegDS, cpu::SegES};
  // All six get a 64 KB limit and data attributes, since the tests supply no FS or GS.
  for (int i = 0; i < 6; ++i) {
    s.seg[i].limit = 0xFFFF;
    s.seg[i].attr = cpu::AttrP | cpu::AttrS | cpu::AttrWritable | cpu::AttrAccessed;
  }
  s.seg[cpu::SegCS].attr |= cpu::AttrCode;
  for (int i = 0; i < 4; ++i) cpu::load_segment_real(s, cpu::SegIndex(seg_of[i]), uint16_t(init.v[rCS + i]));
  // The tests order these AX, BX, CX, DX and then SP, BP, SI, DI, which is not the order of the
  // x86 register encoding, hence the table.
  static const uint8_t gpr_of[8] = {cpu::EAX, cpu::EBX, cpu::ECX, cpu::EDX,
                                    cpu::ESP, cpu::EBP, cpu::ESI, cpu::EDI};
  for (int i = 0; i < 4; ++i) s.r[gpr_of[i]] = init.v[rAX + i];
  for (int i = 0; i < 4; ++i) s.r[gpr_of[4 + i]] = init.v[rSP + i];
  s.eip = init.v[rIP];
  // Bits 12-15 are dropped and reserved bit 1 is forced on: 0xF400 becomes 0x0402.
  s.eflags = (init.v[rFLAGS] & 0x0FFF) | 2;
  cpu::flush_tlb(m.c);

  Outcome o{};
  o.vector = VecNone;
  // The instruction, then the HLT (of the handler when it raised an exception).
  const uint32_t sp0 = s.r[cpu::ESP] & 0xFFFF;
  for (int step = 0; step < 4; ++step) {
    cpu::Event e = cpu::run(m.c, s.icount + 1);
    if (e.stop == cpu::Stop::Halt) { o.halted = true; break; }
    if (e.stop != cpu::Stop::Budget) break;
    // A real-mode interrupt pushes FLAGS, CS and IP, six bytes, with SP wrapping at 64 KB: from
    // 0x0002 it goes to 0xFFFC. Other instructions can move SP as far, so CS:IP must also match a
    // vector entry below.
    if (step == 0 && ((sp0 - 6) & 0xFFFF) == (s.r[cpu::ESP] & 0xFFFF)) {
      // Which handler did it enter? The expected one first.
      for (int k = -1; k < 256; ++k) {
        int v = k < 0 ? expected_vector(test) : k;
        if (v < 0 || o.vector >= 0) continue;
        uint16_t ip = uint16_t(m.ram[v * 4] | (m.ram[v * 4 + 1] << 8));
        uint16_t cs = uint16_t(m.ram[v * 4 + 2] | (m.ram[v * 4 + 3] << 8));
        if (ip != s.eip || cs != s.seg[cpu::SegCS].sel) continue;
        o.vector = v;
        o.handler_cs = cs;
        o.handler_ip = ip;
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
  // The six bytes at SS:SP, which are IP, CS and FLAGS if a handler was just entered. The offset
  // wraps inside the segment as the pushes do.
  for (unsigned k = 0; k < 6; ++k)
    o.frame[k] = m.ram[o.regs.v[rSS] * 16 + ((o.regs.v[rSP] + k) & 0xFFFF)];
  // Only addresses the test lists under "final" are captured; one beyond RAM reads as 0xFF.
  for (const Json& e : test.get("final")->get("ram")->items) {
    uint32_t a = uint32_t(e.items[0].integer());
    o.ram.emplace_back(a, a < RamSize ? m.ram[a] : 0xFF);
  }
  return o;
}

struct FileTotals {
  unsigned passed = 0, failed = 0, by_design = 0;
};

// Picks the flags to compare, most specific first: key "F7.4" tries reg "4" of opcode "F7", then
// "F7" itself, then falls back to all 16 bits.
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

// gzread passes uncompressed files through unchanged, so one path serves both formats. It returns
// 0 at the end and a negative value on error; after an error out may already hold part of the
// text.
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

// "dir/F7.4.jsonl.gz" gives "F7.4".
std::string file_key(const std::string& path) {
  size_t slash = path.find_last_of('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = base.find(".jsonl");
  return dot == std::string::npos ? base : base.substr(0, dot);
}

// Directories are read one level deep and sorted, since readdir promises no order. A path that
// does not exist is kept as a file, so main() reports it as unreadable.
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
  std::vector<unsigned> rule_counts(difference_count);
  for (const std::string& path : files) {
    std::string text;
    if (!read_text(path, text)) {
      std::printf("%s: cannot read\n", path.c_str());
      ++unreadable;
      continue;
    }
    // Without a slash, npos + 1 wraps to 0, dir is empty and metadata.json is looked up in the
    // current directory.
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
      // execute() dereferences these members unchecked, so they are verified first. A malformed
      // line counts as a failure and so affects the exit status.
      if (!cpu_tools::parse_json(line, test) || !test.get("initial") || !test.get("final") ||
          !test.get("final")->get("ram") || !test.get("initial")->get("ram")) {
        ++ft.failed;
        std::printf("%s: malformed test line\n", path.c_str());
        continue;
      }
      const Judgement j = judge(test, key, mask, execute(m, test, initial_regs(test)));
      switch (j.verdict) {
        case Verdict::Pass: ++ft.passed; break;
        case Verdict::ByDesign:
          ++ft.by_design;
          // j.rule points into the differences array, so the subtraction gives its index, which
          // rule_counts shares.
          ++rule_counts[size_t(j.rule - differences)];
          if (verbose) std::printf("  BY DESIGN %s #%lld: %s\n", key.c_str(),
                                   test.get("idx") ? (long long)test.get("idx")->integer() : -1LL, j.rule->rule);
          break;
        case Verdict::Fail:
          ++ft.failed;
          // Without -v only a file's first three failures are detailed; malformed lines use up
          // that allowance too.
          if (verbose || ft.failed <= 3) {
            const Json* name = test.get("name");
            std::printf("  FAIL %s #%lld %s:%s\n", key.c_str(),
                        test.get("idx") ? (long long)test.get("idx")->integer() : -1LL,
                        name ? name->str.c_str() : "?", j.why.c_str());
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
  // By-design differences leave the status at 0; a failure or an unreadable file makes it 1.
  return total.failed == 0 && unreadable == 0 ? 0 : 1;
}
