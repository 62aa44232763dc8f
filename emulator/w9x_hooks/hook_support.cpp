/*
 * Guest memory reaches the hooks through two reads that run inside emProbeCall and turn a fault
 * into zeros, so a hook always goes on with defined values. The stack helpers look at the SS
 * descriptor on each call to choose between ESP and SP.
 */
#include "hook_support.h"

#include "descriptors/segment_registers.h"
#include "exceptions/recovery.h"
#include "memory/linear_access.h"
#include "memory/segment_access.h"
#include "memory/stack.h"
#include "services/page_flush.h"
#include "runtime/strings.h"
#include "startup/em_state.h"
#include "startup/entry_frame.h"
#include "trace/trace_mask.h"

namespace {

constexpr uint64_t kPage = 4096;
constexpr uint64_t kLowVmBytes = 0x110000;  // the first megabyte and the high memory area
constexpr uint64_t kRegion = 0x400000;

uint32_t stack_pointer() {
  uint32_t esp = emFixedFrame().kernel.esp;
  // A 16-bit stack is addressed by SP alone, so the high half of ESP is dropped: 0x1234FFF0 reads
  // at 0xFFF0.
  return emBig(emSegs[EM_SS]) ? esp : esp & 0xffff;
}

}  // namespace

void w9xStackWords(const char* label, uint32_t offset, uint32_t* words, int n) {
  const uint32_t at = stack_pointer() + offset;
  if (!emProbeCall(label, [=] { emSegmentAccess(emSegs[EM_SS], at, uint32_t(n) * 4, false, EM_STACK_FAULT, words); }))
    emrt::memset(words, 0, uint32_t(n) * 4);
}

uint32_t w9xLinearWord(const char* label, uint32_t address) {
  uint32_t word = 0;
  uint32_t* out = &word;
  if (!emProbeCall(label, [=] { emLinearAccess(address, 4, emCPL, false, out); })) word = 0;
  return word;
}

void w9xPopStack(uint32_t bytes) {
  uint32_t& esp = emFixedFrame().kernel.esp;
  // On a 16-bit stack SP wraps without a carry: 0x1234FFFC plus 8 gives 0x12340004.
  if (emBig(emSegs[EM_SS]))
    esp += bytes;
  else
    esp = (esp & 0xffff0000u) | ((esp + bytes) & 0xffff);
}

void W95FlushPlusVM(uint64_t address, uint64_t pages) {
  if (emTraced(EM_TRACE_W9X_MM))
    emLog("W95FlushPlusVM: pageAddr %x, numpages 0x%x\n", uint32_t(address), uint32_t(pages));
  wnFlushPages(address, pages);
  const uint64_t offset = address % kRegion;
  if (address < kRegion || offset >= kLowVmBytes) return;
  // Clipped at the end of low memory: address 0xC010E000 has offset 0x10E000, so at most 2 pages
  // are flushed there.
  uint64_t low_pages = (kLowVmBytes - offset) / kPage;
  if (pages < low_pages) low_pages = pages;
  if (emTraced(EM_TRACE_W9X_MM))
    emLog("W95FlushPlusVM: low_vmaddr %x, numpages 0x%x\n", uint32_t(offset), uint32_t(low_pages));
  wnFlushPages(offset, low_pages);
}
