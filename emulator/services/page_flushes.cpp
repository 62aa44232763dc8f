/*
 * Turns the guest's flush services into mapping flushes. Each ranged flush ends in
 * wnFlushContextPages, which rounds, clips and picks the page context, so handlers can pass on
 * guest numbers unchecked; wnFlushTLB alone goes straight to FlushTLB.
 */
#include "descriptors/host_form.h"
#include "descriptors/segment_registers.h"
#include "enhanced_mode.h"
#include "exceptions/recovery.h"
#include "guest_registers.h"
#include "high_vm_base.h"
#include "memory/segment_access.h"
#include "paging/tlb.h"
#include "page_flush.h"
#include "runtime/emlog.h"
#include "trace/trace_mask.h"

namespace {

constexpr uint64_t kPage = 4096;
constexpr uint64_t kV86Pages = 0x110;  // the first megabyte and the high memory area

}  // namespace

void wnFlushContextPages(uint32_t context, uint64_t address, uint64_t pages) {
  // Rounding does not raise the count: two pages from 0x1fff flush 0x1000 to 0x2fff.
  const uint64_t first = address & ~(kPage - 1);
  if (first >= EM_GUEST_TOP || pages == 0) return;
  // The return above keeps this subtraction from going below zero.
  const uint64_t room = (EM_GUEST_TOP - first) / kPage;
  const uint32_t count = uint32_t(pages < room ? pages : room);
  if (context == EM_CURRENT_PAGE_CONTEXT)
    FlushMapping(uint32_t(first), count);
  else
    FlushContextMapping(context, uint32_t(first), count);
}

void wnFlushPages(uint64_t address, uint64_t pages) { wnFlushContextPages(EM_CURRENT_PAGE_CONTEXT, address, pages); }

int wnPageDiscardPages(DecodedInstruction*) {
  const EmEntryFrame& r = wnRegs();
  uint32_t args[4] = {};
  // A fault while reading the arguments flushes nothing, and the service still answers 0.
  if (!emProbeCall("wnPageDiscardPages", [&] {
        emSegmentAccess(emSegs[EM_SS], r.ebp + 8, sizeof args, false, 12, args);
      }))
    return 0;
  if (emTraced(EM_TRACE_W9X_MM)) emLog("wnPageDiscardPages(%x,%x,%x,%x)\n", args[0], args[1], args[2], args[3]);
  // Widened before multiplying, since a page number above 0xfffff would wrap in 32 bits.
  wnFlushPages(uint64_t(args[0]) * kPage, args[1]);
  return 0;
}

int wnSub0357C(DecodedInstruction*) {
  const uint32_t edx = wnRegs().edx;
  if (emTraced(EM_TRACE_W9X_MM)) emLog("wnSub0357C called, edx = %x\n", edx);
  wnFlushPages(edx, 1);
  return 0;
}

int wnFlushV86Maps(DecodedInstruction*) {
  if (emTraced(EM_TRACE_W9X_MM)) emLog("wnFlushV86Maps called\n");
  wnFlushPages(0, kV86Pages);
  wnFlushHighVMArea();
  return 0;
}

int wnFlushTLB(DecodedInstruction*) {
  FlushTLB();
  return 0;
}

int wnSub04E23(DecodedInstruction*) {
  wnFlushHighVMArea();
  return 0;
}
