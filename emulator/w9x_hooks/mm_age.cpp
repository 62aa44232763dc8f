// The ageing pass of the Windows 95/98 memory manager: it cleared the
// accessed bits of a 4 MB region's page table (shared arena) or of a
// context's private arena, so their cached mappings go.
#include "hook_support.h"
#include "w9x_services.h"

#include "paging/tlb.h"
#include "services/page_flush.h"
#include "patching/windows_version.h"
#include "startup/entry_frame.h"
#include "trace/trace_mask.h"

namespace {

constexpr uint32_t kPageDirectoryEnd = 0xAFABDFFF;  // entries above it lie in the self-mapped directory
constexpr uint32_t kHighArena = 0xA0000000;
constexpr uint32_t kPrivateArena = 0x400000, kPrivatePages = 0x7FC00;
constexpr uint32_t kPrivateTables = 0xAF801000, kPrivateTablePages = 0x1FF;

}  // namespace

int wnW95mmAge(DecodedInstruction*) {
  const EmEntryFrame& f = emFixedFrame();
  const bool traced = emTraced(EM_TRACE_W9X_MM);
  if (traced) emLog("wnW95mmAge: ebx = %x, esi = %x, ebp = %x edi = %x\n", f.ebx, f.esi, f.ebp, f.edi);
  const uint32_t base = IsOSR2OrLater() ? f.ebp : f.ebx;
  // The page below base and base's own; with base in the first page only that page.
  if (base >= 4096)
    wnFlushPages(base - 4096, 2);
  else
    wnFlushPages(0, 1);
  const uint32_t entry = IsWin98() ? f.edi : f.esi;
  const bool tables_too = f.ebp == 0 || IsWin98();
  if (entry > kPageDirectoryEnd) {
    // The directory entry's 4 MB region: its offset in the directory x 1 MB
    // (the 32-bit shift drops the directory's own address).
    const uint32_t region = entry << 20;
    if (traced) emLog("wnW95mmAge: Shared case: Page address = %x\n", region);
    wnFlushPages(region, 1024);
    if (tables_too) {
      // The region's page-table page in the self-map (entry x 1024, in 32 bits).
      if (traced) emLog("wnW95mmAge: Shared case: flushing PTE mappings: addr = %x\n", entry * 1024u);
      wnFlushContextPages(EM_CONTEXT_ALL, entry * 1024u, 1);
    }
    if (region >= kHighArena) {
      wnFlushContextPages(EM_CONTEXT_ALL, 0, 0x400);
      if (tables_too) wnFlushContextPages(EM_CONTEXT_ALL, EM_W95_PAGE_TABLES, 1);
    }
    return 0;
  }
  const uint32_t context = w9xLinearWord("wnW95mmAge", W95pcdAgerAddr);
  if (traced)
    emLog("wnW95mmAge: Private case: context = %x, addr %x, npages %x\n", context, kPrivateArena, kPrivatePages);
  wnFlushContextPages(context, kPrivateArena, kPrivatePages);
  if (f.ebp == 0 || IsOSR2OrLater()) {
    if (traced)
      emLog("wnW95mmAge: Private case: flushing PTE mappings: addr %x, nptepgs %x\n", kPrivateTables, kPrivateTablePages);
    wnFlushContextPages(context, kPrivateTables, kPrivateTablePages);
  }
  return 0;
}
