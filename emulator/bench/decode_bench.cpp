// Decodes per second over a mixed instruction stream of 32-bit protected-mode
// code, in the native build of one image's configuration (the release
// build's 8-byte opcode records or the trace build's 12-byte records with
// their counts). Prints figures; asserts nothing.
//   emulator-decode-bench-{release,trace} [ROUNDS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decoder/decoder.h"
#include "decoder/instruction_stats.h"
#include "decoder/opcode_record.h"
#include "descriptors/segment_registers.h"
#include "exceptions/recovery.h"
#include "host/host_layer.h"
#include "runtime/build_kind.h"
#include "startup/em_state.h"

namespace {

constexpr uint32_t kCodeBase = 0x20000, kStreamBytes = 0x8000;

// A mix of what guests hand the emulator and what single-stepping meets.
const std::vector<std::vector<uint8_t>> kMix = {
    {0x8b, 0x44, 0x24, 0x08},                    // mov eax, [esp+8]
    {0x89, 0x84, 0xb3, 0x34, 0x12, 0x00, 0x00},  // mov [ebx+esi*4+1234], eax
    {0x0f, 0x20, 0xc0},                          // mov eax, cr0
    {0x0f, 0x22, 0xd8},                          // mov cr3, eax
    {0xfa}, {0xfb}, {0x9c}, {0x9d}, {0xcf},      // cli sti pushfd popfd iretd
    {0xcd, 0x21},                                // int 21
    {0xe4, 0x60}, {0xee}, {0xf3, 0x6d},          // in al,60 / out dx,al / rep insd
    {0xf0, 0x5f, 0x16},                          // the service trap
    {0xf0, 0x50, 0xc8},                          // str eax (trap encoding)
    {0x66, 0x8e, 0xd8},                          // mov ds, ax
    {0x0f, 0x01, 0x15, 0x00, 0x10, 0x00, 0x00},  // lgdt [1000]
    {0xea, 0x00, 0x10, 0x00, 0x00, 0x08, 0x00},  // jmp 0008:00001000
    {0x81, 0x64, 0x24, 0x04, 0xff, 0xfd, 0xff, 0xff},  // and dword [esp+4], fffffdff
    {0x9b, 0xdd, 0x7d, 0xfc},                    // fstsw [ebp-4]
    {0xd9, 0xc9}, {0xdc, 0xc2},                  // fxch / fadd st(2),st
    {0x26, 0x67, 0x8b, 0x07},                    // mov eax, es:[bx]
    {0x74, 0x10}, {0xe8, 0x00, 0x01, 0x00, 0x00},  // je / call
    {0xf4},                                      // hlt
};

std::vector<uint8_t> stream() {
  std::vector<uint8_t> s;
  for (size_t i = 0; s.size() + 16 < kStreamBytes; i = (i + 1) % kMix.size())
    s.insert(s.end(), kMix[i].begin(), kMix[i].end());
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const long rounds = argc > 1 ? std::atol(argv[1]) : 200;
  const std::vector<uint8_t> code = stream();
  std::memcpy(guestLinear(kCodeBase), code.data(), code.size());
  emCR0 = EM_CR0_ET | EM_CR0_PE;
  vflags = 0x2;
  emSegs[EM_CS] = SegmentCache{0x08, 0x9b, EM_FLAG_DB, kCodeBase, 0, 0xffff};
  emSegs[EM_SS] = SegmentCache{0x10, 0x93, EM_FLAG_DB, 0x60000, 0, 0xffff};
  if (emSetjmp(&emMainRecovery)) {
    std::fprintf(stderr, "guest exception %u while decoding\n", emRaisedVector);
    return 1;
  }
  emMainRecoveryArmed = true;
  uint64_t decoded = 0, bytes = 0;
  const auto start = std::chrono::steady_clock::now();
  for (long r = 0; r < rounds; ++r) {
    for (uint32_t at = 0; at < code.size();) {
      DecodedInstruction insn;
      insn.cs = emSegs[EM_CS];
      insn.eip = at;
      emFetchInstruction(&insn);
      emCountInstruction(&insn);
      at = insn.eip;
      bytes += insn.count;
      ++decoded;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  emMainRecoveryArmed = false;
  std::printf("%s build, %zu-byte opcode records: %llu decodes in %.3f s, %.2f million decodes/s, %.1f bytes each\n",
              kTraceBuild ? "trace" : "release", sizeof(OpcodeRecord), static_cast<unsigned long long>(decoded),
              seconds, double(decoded) / seconds / 1e6, double(bytes) / double(decoded));
  return 0;
}
