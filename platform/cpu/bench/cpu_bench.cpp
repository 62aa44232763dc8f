// cpu-bench: the benchmark workloads on this CPU (per engine and guest
// mode), on Unicorn and natively; prints figures, asserts nothing.
//
//   cpu-bench DIR round [--engines E,...] [--workloads W,...] [--no-unicorn]
//       one run of every workload on every engine, one line each:
//       "run WORKLOAD FORM ENGINE SECONDS INSTRUCTIONS"
//   cpu-bench DIR plan [--workloads W,...]   the outer counts and instruction counts of the
//       DOSBox runs (run-bench.sh): "plan WORKLOAD FORM LONG SHORT COUNT"
//   cpu-bench report FILE  the table of the "run" lines in FILE: median and
//       best rate per workload, form and engine, the ratio to native and the
//       geometric means
//   cpu-bench DIR one WORKLOAD FORM MODE OUTER [ENGINE]
//       a single run on this CPU (for a profiler)
//
// DIR holds WORKLOAD16.com and WORKLOAD32.bin for every workload. Engines
// of this CPU are chosen by VEXAL_CPU_ENGINE, set here before each
// cpu::create(); "default" leaves it unset.
#include "cpu/cpu.h"

#include <sys/mman.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

struct Workload {
  const char* name;
  unsigned outer;        // this CPU's outer count
  unsigned unicorn_div;  // Unicorn runs outer / unicorn_div
  unsigned native_mul;   // natively outer * native_mul
};
const Workload workloads[] = {
    {"alu", 8000, 8, 20},   {"mem", 1000, 8, 20},  {"branch", 8000, 8, 20}, {"segs", 20000, 8, 2},
    {"flags", 5000, 8, 20}, {"smc", 2800, 8, 4},  {"fp", 500, 1, 20},
};

// What this CPU's 32-bit runs and the native runs share: the buffer size.
constexpr uint32_t Buffer32 = 0x101000;

double now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

uint64_t fnv(const uint8_t* p, size_t n, uint64_t h = 1469598103934665603ull) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

bool load(const std::string& path, std::vector<uint8_t>& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return true;
}

struct Outcome {
  double seconds;
  uint64_t instructions;
  uint64_t checksum;  // memory the workload wrote
  bool ok;
};

// ---- this CPU ----
// 16-bit forms: the .COM at ComSeg:0100, its command line in the PSP, its
// data up to ComSeg + 8000h. 32-bit forms: the image at Image32, called
// with the return address HltAt and the buffer at Buffer32At, the GDT and
// (with paging) identity page tables of the 4 MiB.
constexpr uint32_t MemSize = 0x400000;
constexpr uint16_t ComSeg = 0x0800;
constexpr uint32_t ComEnd = (ComSeg + 0x8000) * 16;
constexpr uint32_t HltAt = 0x400, GdtAt = 0x800, StackTop = 0x9000, Image32 = 0x10000;
constexpr uint32_t Buffer32At = 0x100000, PageDir = 0x3FE000, PageTable = 0x3FF000;

void put32(std::vector<uint8_t>& m, uint32_t at, uint32_t v) { std::memcpy(&m[at], &v, 4); }

// What a workload leaves in memory: the 16-bit form's segment (its stack
// at the top left out) and data, the 32-bit form's image and buffer.
uint64_t memory_sum(const uint8_t* ram, bool form16, size_t image_size) {
  if (form16) {
    const uint32_t psp = ComSeg * 16u;
    return fnv(ram + psp + 0x10000, ComEnd - psp - 0x10000, fnv(ram + psp, 0xFF00));
  }
  return fnv(ram + Buffer32At, Buffer32, fnv(ram + Image32, image_size));
}

void command_line(std::vector<uint8_t>& m, uint32_t psp, unsigned outer) {
  char tail[32];
  const int n = std::snprintf(tail, sizeof tail, " %08u\r", outer);
  m[psp + 0x80] = uint8_t(n - 1);
  std::memcpy(&m[psp + 0x81], tail, size_t(n));
}

Outcome ours(const std::vector<uint8_t>& image, bool form16, const std::string& mode, unsigned outer,
             const std::string& engine) {
  std::vector<uint8_t> ram(MemSize);
  std::vector<uint8_t*> frames;
  for (uint32_t a = 0; a < MemSize; a += 4096) frames.push_back(ram.data() + a);
  cpu::Bus bus{};
  bus.frames = frames.data();
  bus.frame_count = uint32_t(frames.size());
  if (engine == "default") unsetenv("VEXAL_CPU_ENGINE");
  else setenv("VEXAL_CPU_ENGINE", engine.c_str(), 1);
  cpu::Cpu* c = cpu::create(bus);
  cpu::State& s = cpu::state(c);
  if (form16) {
    const uint32_t psp = ComSeg * 16u;
    std::memcpy(&ram[psp + 0x100], image.data(), image.size());
    command_line(ram, psp, outer);
    // INT 20h: in real mode its vector leads to a HLT; in virtual-8086 mode
    // (no IDT) it stops run().
    put32(ram, 0x20 * 4, 0xF0000000u);
    ram[0xF0000] = 0xF4;
    s.eip = 0x100;
    s.r[cpu::ESP] = 0xFFFE;
    if (mode == "v86") {
      s.cr0 = cpu::Cr0PE | cpu::Cr0ET;
      s.eflags = cpu::FlagVM | cpu::FlagIOPL | cpu::FlagIF | 2;
      s.idtr.limit = 0;
      for (int i = 0; i < 6; ++i) cpu::load_segment_v86(s, cpu::SegIndex(i), ComSeg);
    } else {
      for (int i = 0; i < 6; ++i) cpu::load_segment_real(s, cpu::SegIndex(i), ComSeg);
    }
  } else {
    std::memcpy(&ram[Image32], image.data(), image.size());
    ram[HltAt] = 0xF4;  // the return address: HLT faults at CPL 3
    static const uint8_t code3[8] = {0xFF, 0xFF, 0, 0, 0, 0xFA, 0xCF, 0}, data3[8] = {0xFF, 0xFF, 0, 0, 0, 0xF2, 0xCF, 0};
    std::memcpy(&ram[GdtAt + 0x18], code3, 8);
    std::memcpy(&ram[GdtAt + 0x20], data3, 8);
    s.gdtr = cpu::TableReg{GdtAt, 0x27};
    s.cr0 = cpu::Cr0PE | cpu::Cr0ET;
    s.cpl = 3;
    for (int i = 0; i < 6; ++i)
      s.seg[i] = cpu::Segment{uint16_t(i == cpu::SegCS ? 0x1B : 0x23),
                              uint16_t(0xF3 | cpu::AttrDB | cpu::AttrG | (i == cpu::SegCS ? 0x08 : 0)), 0,
                              0xFFFFFFFFu};
    s.eip = Image32;
    s.r[cpu::ESP] = StackTop - 12;
    put32(ram, StackTop - 12, HltAt);
    put32(ram, StackTop - 8, Buffer32At);
    put32(ram, StackTop - 4, outer);
    if (mode == "paging") {
      put32(ram, PageDir, PageTable | 7);
      for (uint32_t i = 0; i < 1024; ++i) put32(ram, PageTable + 4 * i, (i << 12) | 7);
      s.cr3 = PageDir;
      s.cr0 |= cpu::Cr0PG;
    }
  }
  const double t0 = now();
  cpu::Event e;
  do e = cpu::run(c, ~0ull);
  while (e.stop == cpu::Stop::Budget);
  Outcome o{};
  o.seconds = now() - t0;
  o.instructions = s.icount;
  if (form16) {
    o.ok = mode == "v86" ? e.stop == cpu::Stop::SoftInt && e.vector == 0x20 : e.stop == cpu::Stop::Halt;
  } else {
    o.ok = e.stop == cpu::Stop::Exception && s.eip == HltAt;
  }
  o.checksum = memory_sum(ram.data(), form16, image.size());
  if (!o.ok)
    std::fprintf(stderr, "cpu-bench: this CPU stopped early (event %d, vector %d at %04x:%08x)\n", int(e.stop),
                 e.vector, s.seg[cpu::SegCS].sel, s.eip);
  cpu::destroy(c);
  return o;
}

// ---- Unicorn ----
void on_intr(uc_engine* uc, uint32_t, void*) { uc_emu_stop(uc); }

Outcome unicorn(const std::vector<uint8_t>& image, bool form16, unsigned outer) {
  Outcome o{};
  uc_engine* uc;
  if (uc_open(UC_ARCH_X86, form16 ? UC_MODE_16 : UC_MODE_32, &uc) != UC_ERR_OK) return o;
  std::vector<uint8_t> ram(MemSize);
  uc_mem_map_ptr(uc, 0, MemSize, UC_PROT_ALL, ram.data());
  uint32_t start, until;
  if (form16) {
    const uint32_t psp = ComSeg * 16u;
    std::memcpy(&ram[psp + 0x100], image.data(), image.size());
    command_line(ram, psp, outer);
    uint32_t seg = ComSeg, sp = 0xFFFE;
    for (int r : {UC_X86_REG_CS, UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_SS, UC_X86_REG_FS, UC_X86_REG_GS})
      uc_reg_write(uc, r, &seg);
    uc_reg_write(uc, UC_X86_REG_ESP, &sp);
    uc_hook h;
    uc_hook_add(uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(on_intr), nullptr, 1, 0);
    start = psp + 0x100;
    until = 0;
  } else {
    std::memcpy(&ram[Image32], image.data(), image.size());
    // Ring 0 here: selectors 18h and 20h of DPL 0 (the far calls need a GDT).
    static const uint8_t code0[8] = {0xFF, 0xFF, 0, 0, 0, 0x9A, 0xCF, 0}, data0[8] = {0xFF, 0xFF, 0, 0, 0, 0x92, 0xCF, 0};
    std::memcpy(&ram[GdtAt + 0x18], code0, 8);
    std::memcpy(&ram[GdtAt + 0x20], data0, 8);
    uc_x86_mmr gdtr{};
    gdtr.base = GdtAt;
    gdtr.limit = 0x27;
    uc_reg_write(uc, UC_X86_REG_GDTR, &gdtr);
    uint32_t cs = 0x18, ds = 0x20, sp = StackTop - 12;
    uc_reg_write(uc, UC_X86_REG_CS, &cs);
    for (int r : {UC_X86_REG_SS, UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_FS, UC_X86_REG_GS}) uc_reg_write(uc, r, &ds);
    uc_reg_write(uc, UC_X86_REG_ESP, &sp);
    put32(ram, StackTop - 12, HltAt);
    put32(ram, StackTop - 8, Buffer32At);
    put32(ram, StackTop - 4, outer);
    start = Image32;
    until = HltAt;
  }
  const double t0 = now();
  const uc_err err = uc_emu_start(uc, start, until, 0, 0);
  o.seconds = now() - t0;
  uint32_t eip = 0;
  uc_reg_read(uc, UC_X86_REG_EIP, &eip);
  o.ok = err == UC_ERR_OK && (form16 || eip == HltAt);
  if (!o.ok) std::fprintf(stderr, "cpu-bench: Unicorn stopped early (%s at %08x)\n", uc_strerror(err), eip);
  o.checksum = memory_sum(ram.data(), form16, image.size());
  uc_close(uc);
  return o;
}

// ---- natively: the 32-bit image copied into executable memory ----
Outcome native(const std::vector<uint8_t>& image, unsigned outer) {
  Outcome o{};
  void* code = mmap(nullptr, 0x10000, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (code == MAP_FAILED) return o;
  std::memcpy(code, image.data(), image.size());
  std::vector<uint8_t> buffer(Buffer32);
  auto fn = reinterpret_cast<void (*)(void*, unsigned)>(code);
  const double t0 = now();
  fn(buffer.data(), outer);
  o.seconds = now() - t0;
  o.ok = true;
  o.checksum = fnv(buffer.data(), Buffer32, fnv(static_cast<uint8_t*>(code), image.size()));
  munmap(code, 0x10000);
  return o;
}

// ---- instruction counts ----
// A run's count is a + b * outer: measured on this CPU at outer 1 and 2.
// The memory that the run at outer 1 leaves is what Unicorn and the native
// run must leave too.
struct Count {
  uint64_t a, b;
  uint64_t sum1;
  uint64_t at(unsigned outer) const { return a + b * outer; }
};
Count calibrate(const std::vector<uint8_t>& image, bool form16) {
  const std::string mode = form16 ? "real" : "flat";
  const Outcome one = ours(image, form16, mode, 1, "default");
  const uint64_t two = ours(image, form16, mode, 2, "default").instructions;
  return Count{2 * one.instructions - two, two - one.instructions, one.checksum};
}

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= s.size()) {
    size_t comma = s.find(',', at);
    if (comma == std::string::npos) comma = s.size();
    if (comma > at) out.push_back(s.substr(at, comma - at));
    at = comma + 1;
  }
  return out;
}

struct Images {
  std::vector<uint8_t> form[2];  // 0: 16-bit .COM, 1: 32-bit image
};
bool load_images(const std::string& dir, const Workload& w, Images& im) {
  return load(dir + "/" + w.name + "16.com", im.form[0]) && load(dir + "/" + w.name + "32.bin", im.form[1]);
}

void print_run(const char* w, const char* form, const std::string& engine, double seconds, uint64_t n) {
  std::printf("run %s %s %s %.6f %llu\n", w, form, engine.c_str(), seconds, (unsigned long long)n);
  std::fflush(stdout);
}

struct Options {
  std::vector<std::string> engines{"default"}, only;
  bool with_unicorn = true;
  bool wanted(const Workload& w) const {
    return only.empty() || std::find(only.begin(), only.end(), w.name) != only.end();
  }
};
Options options(int argc, char** argv) {
  Options o;
  for (int i = 0; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--engines") && i + 1 < argc) o.engines = split(argv[++i]);
    else if (!std::strcmp(argv[i], "--workloads") && i + 1 < argc) o.only = split(argv[++i]);
    else if (!std::strcmp(argv[i], "--no-unicorn")) o.with_unicorn = false;
  }
  return o;
}

int round(const std::string& dir, const Options& opt) {
  for (const Workload& w : workloads) {
    if (!opt.wanted(w)) continue;
    Images im;
    if (!load_images(dir, w, im)) {
      std::fprintf(stderr, "cpu-bench: images of %s missing in %s\n", w.name, dir.c_str());
      return 1;
    }
    for (int f = 0; f < 2; ++f) {
      const bool form16 = f == 0;
      const char* form = form16 ? "16" : "32";
      const Count count = calibrate(im.form[f], form16);
      uint64_t reference = 0;  // the checksum every engine of this CPU must leave
      auto check = [&](const char* who, uint64_t sum, uint64_t expected) {
        if (sum != expected)
          std::fprintf(stderr, "cpu-bench: %s %s on %s left other memory than this CPU\n", w.name, form, who);
      };
      if (!form16) {
        check("native", native(im.form[f], 1).checksum, count.sum1);
        const Outcome o = native(im.form[f], w.outer * w.native_mul);
        if (o.ok) print_run(w.name, form, "native", o.seconds, count.at(w.outer * w.native_mul));
      }
      std::map<std::string, uint64_t> counted;  // per guest mode, by the first engine
      for (const std::string& e : opt.engines)
        for (const char* mode : form16 ? std::vector<const char*>{"real", "v86"} : std::vector<const char*>{"flat", "paging"}) {
          const Outcome o = ours(im.form[f], form16, mode, w.outer, e);
          if (!o.ok) continue;
          if (!counted.count(mode)) counted[mode] = o.instructions;
          if (o.instructions != counted[mode])
            std::fprintf(stderr, "cpu-bench: %s %s counted %llu instructions on %s/%s, %llu on the first engine\n",
                         w.name, form, (unsigned long long)o.instructions, e.c_str(), mode,
                         (unsigned long long)counted[mode]);
          if (!reference) reference = o.checksum;
          check((e + "/" + mode).c_str(), o.checksum, reference);
          print_run(w.name, form, e + "/" + mode, o.seconds, o.instructions);
        }
      if (opt.with_unicorn) {
        check("unicorn", unicorn(im.form[f], form16, 1).checksum, count.sum1);
        const unsigned n = std::max(1u, w.outer / w.unicorn_div);
        const Outcome o = unicorn(im.form[f], form16, n);
        if (o.ok) print_run(w.name, form, "unicorn", o.seconds, count.at(n));
      }
    }
  }
  return 0;
}

// DOSBox runs the 16-bit .COM and the protected-mode .COM of the 32-bit
// image: twice this CPU's count in the long run, a tenth in the short one.
int plan(const std::string& dir, const Options& opt) {
  for (const Workload& w : workloads) {
    if (!opt.wanted(w)) continue;
    Images im;
    if (!load_images(dir, w, im)) return 1;
    for (int f = 0; f < 2; ++f) {
      const Count count = calibrate(im.form[f], f == 0);
      const unsigned lng = 2 * w.outer, shrt = std::max(1u, w.outer / 10);
      std::printf("plan %s %s %u %u %llu\n", w.name, f == 0 ? "16" : "32", lng, shrt,
                  (unsigned long long)(count.at(lng) - count.at(shrt)));
    }
  }
  return 0;
}

// ---- the report ----
int engine_rank(const std::string& e) {
  if (e == "native") return 0;
  if (e == "unicorn") return 2;
  if (e.rfind("dosbox", 0) == 0) return 3;
  return 1;
}

int report(const char* path) {
  FILE* f = std::fopen(path, "r");
  if (!f) {
    std::fprintf(stderr, "cpu-bench: cannot read %s\n", path);
    return 1;
  }
  // (form, workload, engine) -> rates of the runs
  std::map<std::string, std::map<std::string, std::map<std::string, std::vector<double>>>> rates;
  char w[64], form[16], engine[64];
  double seconds;
  unsigned long long n;
  char line[512];
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "run %63s %15s %63s %lf %llu", w, form, engine, &seconds, &n) == 5 && seconds > 0)
      rates[form][w][engine].push_back(double(n) / seconds / 1e6);
  std::fclose(f);
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
  };
  // Native of each workload is its 32-bit form's.
  std::map<std::string, double> native_rate;
  for (auto& [wl, by_engine] : rates["32"])
    if (by_engine.count("native")) native_rate[wl] = median(by_engine["native"]);
  for (auto& [fm, by_workload] : rates) {
    std::vector<std::string> cols;
    for (auto& [wl, by_engine] : by_workload)
      for (auto& [e, v] : by_engine)
        if (std::find(cols.begin(), cols.end(), e) == cols.end()) cols.push_back(e);
    std::stable_sort(cols.begin(), cols.end(),
                     [](const std::string& a, const std::string& b) { return engine_rank(a) < engine_rank(b); });
    std::printf("\n%s-bit forms: million instructions per second, median of the runs (native/x), best run\n",
                fm.c_str());
    std::printf("%-9s", "workload");
    for (const std::string& e : cols) std::printf(" %24s", e.c_str());
    std::printf("\n");
    std::map<std::string, std::vector<double>> logs;  // engine -> log(native/x) per workload
    std::map<std::string, std::vector<double>> log_rates;
    for (auto& [wl, by_engine] : by_workload) {
      std::printf("%-9s", wl.c_str());
      for (const std::string& e : cols) {
        auto it = by_engine.find(e);
        if (it == by_engine.end()) {
          std::printf(" %24s", "-");
          continue;
        }
        const double med = median(it->second), best = *std::max_element(it->second.begin(), it->second.end());
        char cell[64];
        if (native_rate.count(wl)) {
          const double ratio = native_rate[wl] / med;
          std::snprintf(cell, sizeof cell, "%.1f (%.1f) %.1f", med, ratio, best);
          logs[e].push_back(std::log(ratio));
        } else {
          std::snprintf(cell, sizeof cell, "%.1f %.1f", med, best);
        }
        log_rates[e].push_back(std::log(med));
        std::printf(" %24s", cell);
      }
      std::printf("\n");
    }
    std::printf("%-9s", "geomean");
    for (const std::string& e : cols) {
      char cell[64] = "-";
      const auto& lr = log_rates[e];
      if (!lr.empty()) {
        double s = 0, r = 0;
        for (double x : lr) s += x;
        for (double x : logs[e]) r += x;
        if (logs[e].size() == lr.size())
          std::snprintf(cell, sizeof cell, "%.1f (%.1f)", std::exp(s / lr.size()), std::exp(r / lr.size()));
        else
          std::snprintf(cell, sizeof cell, "%.1f", std::exp(s / lr.size()));
      }
      std::printf(" %24s", cell);
    }
    std::printf("\n");
  }
  return 0;
}

int one(const std::string& dir, int argc, char** argv) {
  if (argc < 4) return 2;
  const Workload* w = nullptr;
  for (const Workload& x : workloads)
    if (!std::strcmp(x.name, argv[0])) w = &x;
  Images im;
  if (!w || !load_images(dir, *w, im)) return 1;
  const bool form16 = !std::strcmp(argv[1], "16");
  const Outcome o = ours(im.form[form16 ? 0 : 1], form16, argv[2], unsigned(std::atoi(argv[3])),
                         argc > 4 ? argv[4] : "default");
  std::printf("%s %s %s: %llu instructions in %.3f s, %.1f M/s\n", argv[0], argv[1], argv[2],
              (unsigned long long)o.instructions, o.seconds, o.instructions / o.seconds / 1e6);
  return o.ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && !std::strcmp(argv[1], "report")) return report(argv[2]);
  if (argc >= 3 && !std::strcmp(argv[2], "round")) return round(argv[1], options(argc - 3, argv + 3));
  if (argc >= 3 && !std::strcmp(argv[2], "plan")) return plan(argv[1], options(argc - 3, argv + 3));
  if (argc >= 3 && !std::strcmp(argv[2], "one")) return one(argv[1], argc - 3, argv + 3);
  std::fprintf(stderr,
               "usage: cpu-bench DIR round [--engines E,...] [--workloads W,...] [--no-unicorn]\n"
               "       cpu-bench DIR plan [--workloads W,...]\n"
               "       cpu-bench report FILE\n"
               "       cpu-bench DIR one WORKLOAD 16|32 MODE OUTER [ENGINE]\n");
  return 2;
}
