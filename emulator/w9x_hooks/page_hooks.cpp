// The page-table hooks: each flushes the pages its VMM routine changed, with
// the routine's arguments read from the guest's stack at the distance of
// its layout (Windows 95, OSR2, Windows 98).
#include "hook_support.h"
#include "w9x_services.h"

#include "paging/tlb.h"
#include "services/page_flush.h"
#include "startup/entry_frame.h"
#include "trace/trace_mask.h"

namespace {

constexpr uint64_t kPage = 4096;

// A hook whose arguments start with a page number and a page count.
struct PageHook {
  const char* label;  // the catcher's label
  uint32_t offset;    // of the first argument above ESP
  int words;          // arguments read (the trace line shows them)
  bool plus_vm;       // W95FlushPlusVM, else a page flush of count pages
  const char* trace;
};

constexpr PageHook kLinPageUnlock95{"wnW95LinPageUnlock", 0x18, 3, true, "wnW95LinPageUnlock(%x,%x,%x)\n"};
constexpr PageHook kLinPageUnlock98{"wnW98LinPageUnlock", 0x20, 3, true, "wnW98LinPageUnlock(%x,%x,%x)\n"};
constexpr PageHook kMapPhys{"wnW95MMapPhys", 0x1c, 4, true, "wnW95MMMapPhys(%x,%x,%x,%x)\n"};
constexpr PageHook kDecommit95{"wnW95PageDecommit", 0x1c, 3, true, "wnW95PageDecommit(%x,%x,%x)\n"};
constexpr PageHook kDecommitOsr2{"wnOSR2PageDecommit", 0x20, 3, true, "wnOSR2PageDecommit(%x,%x,%x)\n"};
constexpr PageHook kPageFlush{"wnW95PageFlush", 0x18, 2, false, "wnW95PageFlush(%x,%x)\n"};
constexpr PageHook kCommitPhys{"wnW95PageCommitPhys", 0x28, 4, false, "wnW95PageCommitPhys(%x,%x,%x,%x)\n"};
constexpr PageHook kModPerms95{"wnW95ModPerms", 0x24, 4, false, "wnW95ModPerms(%x,%x,%x,%x)\n"};
constexpr PageHook kModPerms98{"wnW98ModPerms", 0x28, 4, false, "wnW95ModPerms(%x,%x,%x,%x)\n"};
constexpr PageHook kCommit{"wnW95PageCommit", 0x4c, 2, false, "wnW95PageCommit(%x,%x, ...)\n"};

int run(const PageHook& hook) {
  uint32_t w[4] = {};
  w9xStackWords(hook.label, hook.offset, w, hook.words);
  if (emTraced(EM_TRACE_W9X_MM)) emLog(hook.trace, w[0], w[1], w[2], w[3]);
  if (hook.plus_vm)
    W95FlushPlusVM(uint64_t(w[0]) * kPage, w[1]);
  else
    wnFlushPages(uint64_t(w[0]) * kPage, w[1]);
  return 0;
}

// A hook whose routine changed the page tables of every context and the
// pages as the VM sees them at its high linear address.
void flush_with_vm(uint32_t page, uint32_t high, uint32_t count) {
  const uint64_t address = uint64_t(page) * kPage;
  wnFlushContextPages(EM_CONTEXT_ALL, address, count);
  wnFlushPages(address + high, count);
}

}  // namespace

int wnW95LinPageUnlock(DecodedInstruction*) { return run(kLinPageUnlock95); }
int wnW98LinPageUnlock(DecodedInstruction*) { return run(kLinPageUnlock98); }
int wnW95MMMapPhys(DecodedInstruction*) { return run(kMapPhys); }
int wnW95PageDecommit(DecodedInstruction*) { return run(kDecommit95); }
int wnOSR2PageDecommit(DecodedInstruction*) { return run(kDecommitOsr2); }
int wnW95PageFlush(DecodedInstruction*) { return run(kPageFlush); }
int wnW95PageCommitPhys(DecodedInstruction*) { return run(kCommitPhys); }
int wnW95ModPerms(DecodedInstruction*) { return run(kModPerms95); }
int wnW98ModPerms(DecodedInstruction*) { return run(kModPerms98); }
int wnW95PageCommit(DecodedInstruction*) { return run(kCommit); }

int wnW95mmFlushTLB(DecodedInstruction*) {
  if (emTraced(EM_TRACE_W9X_MM)) {
    uint32_t ret;
    w9xStackWords("wnW95mmFlushTLB", 0, &ret, 1);
    emLog("wnW95FlushTLB: Retaddr = %x\n", ret);
  }
  FlushTLB();
  return 0;
}

int wnW95UnMapPgrAlias(DecodedInstruction*) {
  const EmEntryFrame& f = emFixedFrame();
  const uint64_t address = ((uint64_t(f.ecx) * 4 + f.eax) * 1024) & ~(kPage - 1);
  if (emTraced(EM_TRACE_W9X_MM)) emLog("wnW95UnMapPgrAlias: FLush %x\n", uint32_t(address));
  wnFlushPages(address, 1);
  return 0;
}

int wnW95MMAlias(DecodedInstruction*) {
  uint32_t w[3];  // source page, page, count
  w9xStackWords("wnW95MMAlias", 0x30, w, 3);
  if (emTraced(EM_TRACE_W9X_MM)) emLog("wnW95MMAlias(%x,%x,%x)\n", w[0] * 4096u, w[1] * 4096u, w[2]);
  W95FlushPlusVM(uint64_t(w[1]) * kPage, w[2]);
  return 0;
}

int wnW95UnmapTmpAlias(DecodedInstruction*) {
  uint32_t address;
  w9xStackWords("wnW95UnmapTmpAlias", 4, &address, 1);
  if (emTraced(EM_TRACE_W9X_MM)) emLog("wnUnmapTmpAlias(%x)\n", address);
  wnFlushPages(address, 1);
  return 0;
}

int wnW95DonateToCache(DecodedInstruction*) {
  const uint32_t page = emFixedFrame().esi;
  if (emTraced(EM_TRACE_W9X_MM)) emLog("wnW95DonateToCache(%x)\n", page);
  wnFlushPages(uint64_t(page) * kPage, 1);
  return 0;
}

int wnW95PageDiscardPages(DecodedInstruction*) {
  uint32_t w[4];  // page, VM, count, flags
  w9xStackWords("wnW95PageDiscardPages", 0x28, w, 4);
  const uint32_t high = w9xLinearWord("wnW95PageDiscardPages", w[1] + 4);
  if (emTraced(EM_TRACE_W9X_MM))
    emLog("wnW95PageDiscardPages(%x,%x,%x,%x); highlinaddr=%x\n", w[0], w[1], w[2], w[3], high);
  flush_with_vm(w[0], high, w[2]);
  return 0;
}

int wnW95ModPageBits(DecodedInstruction*) {
  uint32_t w[7];  // VM, page, count and four more
  w9xStackWords("wnW95ModPageBits", 0x14, w, 7);
  if (emTraced(EM_TRACE_W9X_MM))
    emLog("wnW95ModPageBits(%x,%x,%x,%x,%x,%x,%x)\n", w[0], w[1], w[2], w[3], w[4], w[5], w[6]);
  const uint32_t high = w9xLinearWord("wnW95ModPageBits", w[0] + 4);
  if (emTraced(EM_TRACE_W9X_MM)) emLog("wnW95ModPageBits: high linear address = %x\n", high);
  flush_with_vm(w[1], high, w[2]);
  return 0;
}

int wnW95DestroyVM(DecodedInstruction*) {
  if (emTraced(EM_TRACE_W9X_MM)) emLog("wnW95DestroyVM: VMCB %x\n", emFixedFrame().esi);
  wnFlushContextPages(EM_CONTEXT_ALL, 0, 0x400);
  wnFlushPages(EM_W95_PAGE_TABLES, 0x1800);
  w9xPopStack(8);
  return 0;
}
