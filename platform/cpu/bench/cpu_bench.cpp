// cpu-bench DIR [--only-ours | --dosbox-normal RATE --dosbox-dynamic RATE]
// Runs the fixed benchmark workloads (DIR/workload32.bin, DIR/workload16.com,
// the floating-point DIR/fp32.bin) on this interpreter and on Unicorn, the
// 32-bit forms natively, and prints guest instructions per second side by
// side (DOSBox rates, measured by run-bench.sh, are passed in).
#include "cpu/cpu.h"

#include <unicorn/unicorn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" void bench_workload32(void* buffer);
extern "C" void bench_fp32(void* buffer);

namespace {

constexpr uint32_t MemSize = 0x200000;
constexpr uint32_t Code32At = 0x1000, Buffer32At = 0x100000;
constexpr uint16_t ComSeg = 0x1000;

// Instructions of one run, each REP element counted as one.
uint64_t count32() { return 2 + uint64_t(BENCH_OUTER) * (8 + 10ull * BENCH_INNER + 1024) + 1; }
uint64_t count16() { return 5 + uint64_t(BENCH_OUTER) * (8 + 10ull * BENCH_INNER + 2048) + 1; }
uint64_t count_fp() { return 5 + uint64_t(BENCH_FP_OUTER) * (5 + 9ull * BENCH_FP_INNER) + 1; }

double now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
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

struct Result {
  const char* engine;
  const char* form;
  uint64_t instructions;
  double seconds;
};

double ours(const std::vector<uint8_t>& code, bool form16) {
  std::vector<uint8_t> ram(MemSize);
  std::vector<uint8_t*> frames;
  for (uint32_t a = 0; a < MemSize; a += 4096) frames.push_back(ram.data() + a);
  cpu::Bus bus{};
  bus.frames = frames.data();
  bus.frame_count = uint32_t(frames.size());
  cpu::Cpu* c = cpu::create(bus);
  cpu::State& s = cpu::state(c);
  if (form16) {
    std::memcpy(&ram[ComSeg * 16 + 0x100], code.data(), code.size());
    // INT 20h ends the program: its vector points at a HLT.
    ram[0x80] = 0; ram[0x81] = 0; ram[0x82] = 0x00; ram[0x83] = 0xF0;
    ram[0xF0000] = 0xF4;
    for (int i = 0; i < 6; ++i) cpu::load_segment_real(s, cpu::SegIndex(i), ComSeg);
    s.eip = 0x100;
    s.r[cpu::ESP] = 0xFFFE;
  } else {
    std::memcpy(&ram[Code32At], code.data(), code.size());
    s.cr0 = cpu::Cr0PE | cpu::Cr0ET;
    s.cpl = 3;
    for (int i = 0; i < 6; ++i)
      s.seg[i] = cpu::Segment{uint16_t(i == cpu::SegCS ? 0x1B : 0x23),
                              uint16_t(0xF3 | cpu::AttrDB | cpu::AttrG | (i == cpu::SegCS ? 0x08 : 0)), 0,
                              0xFFFFFFFFu};
    s.eip = Code32At;
    s.r[cpu::ESP] = 0x8000;
  }
  double t0 = now();
  cpu::Event e;
  do e = cpu::run(c, ~0ull);
  while (e.stop == cpu::Stop::Budget);
  double t = now() - t0;
  // The 32-bit form ends with a HLT, which faults at CPL 3.
  bool at_end = form16 ? e.stop == cpu::Stop::Halt
                       : e.stop == cpu::Stop::Exception && s.eip == Code32At + code.size() - 1;
  if (!at_end)
    std::fprintf(stderr, "cpu-bench: interpreter stopped early (event %d, vector %d at %x)\n", int(e.stop),
                 e.vector, s.eip);
  cpu::destroy(c);
  return t;
}

void on_intr(uc_engine* uc, uint32_t, void*) { uc_emu_stop(uc); }

double unicorn(const std::vector<uint8_t>& code, bool form16) {
  uc_engine* uc;
  if (uc_open(UC_ARCH_X86, form16 ? UC_MODE_16 : UC_MODE_32, &uc) != UC_ERR_OK) return -1;
  uc_mem_map(uc, 0, MemSize, UC_PROT_ALL);
  uint32_t start = form16 ? 0x100 : Code32At;
  uc_mem_write(uc, start, code.data(), code.size());
  uc_hook h;
  uc_hook_add(uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(on_intr), nullptr, 1, 0);
  uint32_t sp = form16 ? 0xFFFE : 0x8000;
  uc_reg_write(uc, UC_X86_REG_ESP, &sp);
  double t0 = now();
  // The 32-bit form ends at its HLT (the last byte).
  uc_emu_start(uc, start, form16 ? 0 : start + uint32_t(code.size()) - 1, 0, 0);
  double t = now() - t0;
  uc_close(uc);
  return t;
}

double native(void (*workload)(void*), unsigned repeat) {
  std::vector<uint8_t> buf(16384);
  double t0 = now();
  for (unsigned i = 0; i < repeat; ++i) workload(buf.data());
  return now() - t0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: cpu-bench DIR [--only-ours | --dosbox-normal RATE --dosbox-dynamic RATE]\n");
    return 2;
  }
  std::string dir = argv[1];
  const bool only_ours = argc > 2 && std::strcmp(argv[2], "--only-ours") == 0;
  double dosbox_normal = 0, dosbox_dynamic = 0;
  for (int i = only_ours ? 3 : 2; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--dosbox-normal") == 0) dosbox_normal = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--dosbox-dynamic") == 0) dosbox_dynamic = std::atof(argv[i + 1]);
  }
  std::vector<uint8_t> w32, w16, fp32;
  if (!load(dir + "/workload32.bin", w32) || !load(dir + "/workload16.com", w16) || !load(dir + "/fp32.bin", fp32)) {
    std::fprintf(stderr, "cpu-bench: workload files missing in %s\n", dir.c_str());
    return 1;
  }
  const unsigned native_repeat = 20;
  std::vector<Result> results;
  results.push_back({"native i386", "32-bit", count32() * native_repeat, native(bench_workload32, native_repeat)});
  results.push_back({"this interpreter", "32-bit", count32(), ours(w32, false)});
  results.push_back({"this interpreter", "real mode", count16(), ours(w16, true)});
  if (!only_ours) {
    results.push_back({"Unicorn", "32-bit", count32(), unicorn(w32, false)});
    results.push_back({"Unicorn", "real mode", count16(), unicorn(w16, true)});
  }
  const size_t fp_native = results.size();
  results.push_back({"native i386", "x87", count_fp() * native_repeat, native(bench_fp32, native_repeat)});
  results.push_back({"this interpreter", "x87", count_fp(), ours(fp32, false)});
  if (!only_ours) results.push_back({"Unicorn", "x87", count_fp(), unicorn(fp32, false)});
  auto rate_of = [&](size_t i) { return results[i].instructions / results[i].seconds; };
  const double native_rate = rate_of(0), ours_rate = rate_of(1);
  const double fp_native_rate = rate_of(fp_native), fp_ours_rate = rate_of(fp_native + 1);
  std::printf("%-18s %-10s %14s %9s %12s %10s %10s\n", "engine", "form", "instructions", "seconds",
              "Minstr/s", "native/x", "x/ours");
  // Ratios against the native rate and the interpreter's rate of the same workload.
  auto ratios = [&](double rate, bool fp = false) {
    std::printf(" %12.1f %10.1f %10.2f\n", rate / 1e6, (fp ? fp_native_rate : native_rate) / rate,
                rate / (fp ? fp_ours_rate : ours_rate));
  };
  for (size_t i = 0; i < results.size(); ++i) {
    const Result& r = results[i];
    std::printf("%-18s %-10s %14llu %9.3f", r.engine, r.form, (unsigned long long)r.instructions, r.seconds);
    ratios(rate_of(i), i >= fp_native);
  }
  // DOSBox rates come measured by run-bench.sh (start-up cost subtracted).
  if (dosbox_normal > 0) {
    std::printf("%-18s %-10s %14s %9s", "DOSBox normal", "real mode", "-", "-");
    ratios(dosbox_normal);
  }
  if (dosbox_dynamic > 0) {
    std::printf("%-18s %-10s %14s %9s", "DOSBox dynamic", "real mode", "-", "-");
    ratios(dosbox_dynamic);
  }
  return 0;
}
