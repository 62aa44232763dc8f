// Hooks in pairs: the first remembers its routine's arguments, the second
// (after the routine changed the pages) flushes them.
#include "hook_support.h"
#include "w9x_services.h"

#include "host/alu_flags.h"
#include "paging/tlb.h"
#include "services/page_flush.h"
#include "startup/em_state.h"
#include "startup/entry_frame.h"
#include "trace/trace_mask.h"

// Page number and count, kept from wnW95PgFreeArgs to wnW95PgFreeFlush. The flush does not clear
// them.
uint32_t W95PgFreePage, W95PgFreeCount;
// Addresses in kilobytes; 0 means that no flush is pending.
uint32_t W95InstSwap1, W95InstSwap2;

namespace {

constexpr uint64_t kPage = 4096, kKilobyte = 1024;
constexpr uint64_t kRegionShift = 22, kRegions = 1024;
constexpr uint64_t kLowAddress = 0x3fffff;      // the offset within the 4 MB region
constexpr uint64_t kLowSwapLimit = 0x10000;     // below it the page is also seen 1 MB higher
constexpr uint64_t kHighMemoryAlias = 0x100000;
constexpr uint64_t kSharedArena = 0x80000000;

void trace(const char* fmt, uint64_t address) {
  if (emTraced(EM_TRACE_W9X_MM)) emLog(fmt, uint32_t(address));
}

}  // namespace

int wnW95PgFreeArgs(DecodedInstruction*) {
  EmEntryFrame& f = emFixedFrame();
  W95PgFreePage = f.edi;
  W95PgFreeCount = f.esi;
  f.eax = f.kernel.esp + 0x1c;
  if (emTraced(EM_TRACE_W9X_MM)) emLog("wnPgFreeArgs(%x,%x)\n", f.edi, f.esi);
  return 0;
}

int wnW95PgFreeFlush(DecodedInstruction*) {
  const uint64_t address = uint64_t(W95PgFreePage) * kPage;
  const uint64_t count = W95PgFreeCount;
  wnFlushPages(address, count);
  // With no pages the end computed below would fall before the start, and for address 0 it would
  // wrap.
  if (count == 0) return 0;
  // The page-table pages that map the range: one per 4 MB region it touches.
  uint64_t first = address >> kRegionShift, last = (address + count * kPage - 1) >> kRegionShift;
  // Tables exist only for the 1024 regions of the 4 GB space, so a range above it has none and a
  // range running past it is cut at the last. Example: page 0x803FF with count 2 covers 0x803FF000
  // to 0x80400FFF, regions 0x200 and 0x201, so two table pages from 0xAFA00000 are flushed.
  if (first >= kRegions) return 0;
  if (last >= kRegions) last = kRegions - 1;
  // From 2 GB up the tables are flushed in all contexts, below that only in the current one.
  const bool all = address >= kSharedArena;
  const uint64_t tables = EM_W95_PAGE_TABLES + first * kPage;
  if (emTraced(EM_TRACE_W9X_MM))
    emLog("wnPgFreeFlush(%x,%x), PTEflush (%s, %x, %x)\n", uint32_t(address), uint32_t(count), all ? "All" : "Current",
          uint32_t(tables), uint32_t(last - first + 1));
  wnFlushContextPages(all ? EM_CONTEXT_ALL : EM_CURRENT_PAGE_CONTEXT, tables, last - first + 1);
  return 0;
}

int wnW95InstSwapArgs(DecodedInstruction*) {
  const EmEntryFrame& f = emFixedFrame();
  if (emTraced(EM_TRACE_W9X_MM))
    emLog("wnW95InstSwapArgs: esi %x (addr: %x), edi %x (addr: %x)\n", f.esi, f.esi * 1024u, f.edi, f.edi * 1024u);
  // A nonzero value is a swap whose flush has not run yet. Overwriting it would lose those pages,
  // so the whole TLB goes first.
  if (W95InstSwap1 || W95InstSwap2) {
    if (emTraced(EM_TRACE_W9X_MM)) emLog("wnW95InstSwapArgs: REENTERED: doing FlushTLB()\n");
    FlushTLB();
  }
  W95InstSwap1 = f.esi;
  W95InstSwap2 = f.edi;
  emFlagsCmp(f.ecx, 0x100, 4);  // the instruction the trap replaced
  vflags = emNewFlags;
  return 0;
}

int wnW95InstSwapFlush(DecodedInstruction*) {
  if (W95InstSwap1) {
    // Example: 0x300008 gives address 0xC0002000 and low 0x2000. As low is under 0x10000,
    // 0xC0102000 and 0x102000 are flushed as well.
    const uint64_t address = W95InstSwap1 * kKilobyte, low = address & kLowAddress;
    trace("wnW95InstSwapFlush: pageaddr1 %x\n", address);
    wnFlushPages(address, 1);
    trace("wnW95InstSwapFlush: lowVmAddress1 %x\n", low);
    wnFlushContextPages(EM_CONTEXT_ALL, low, 1);
    if (low < kLowSwapLimit) {
      trace("wnW95InstSwapFlush: pageaddr2 %x\n", address + kHighMemoryAlias);
      wnFlushPages(address + kHighMemoryAlias, 1);
      trace("wnW95InstSwapFlush: lowVmAddress2 %x\n", low + kHighMemoryAlias);
      wnFlushContextPages(EM_CONTEXT_ALL, low + kHighMemoryAlias, 1);
    }
    // Cleared once flushed, or the next wnW95InstSwapArgs would take it for a pending swap and
    // flush the whole TLB.
    W95InstSwap1 = 0;
  }
  if (W95InstSwap2) {
    const uint64_t address = W95InstSwap2 * kKilobyte;
    trace("wnW95InstSwapFlush: pageaddr3 %x\n", address);
    wnFlushPages(address, 1);
    // The second page is flushed at its linear address and 1 MB above, without the low offsets
    // that the first page also gets.
    if ((address & kLowAddress) < kLowSwapLimit) {
      trace("wnW95InstSwapFlush: pageaddr4 %x\n", address + kHighMemoryAlias);
      wnFlushPages(address + kHighMemoryAlias, 1);
    }
    W95InstSwap2 = 0;
  }
  return 0;
}
