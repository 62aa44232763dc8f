#include "tlb.h"

#include <sysdev.h>

#include "descriptors/host_form.h"
#include "host/vxlcall.h"
#include "runtime/emlog.h"
#include "runtime/syscalls.h"
#include "startup/em_exit.h"
#include "startup/em_state.h"
#include "trace/trace_mask.h"

uint32_t emTLBFlushes;

namespace {

constexpr uint32_t kPage = 4096;
constexpr uint32_t kUnmapRange = 1, kFlushAll = 0xffffffffu;

// The range the module is asked to unmap: {page-aligned address, bytes}.
struct PteRange {
  uint32_t address, length;
};
static_assert(sizeof(PteRange) == 8, "LOAD_PTES range of 8 bytes");

// The page range clipped to guest linear space (computed in 64 bits: pages
// x 4096 may pass 32 bits); false when nothing of it is left.
bool clipped_range(uint32_t address, uint32_t pages, PteRange* range) {
  const uint64_t from = address & ~(kPage - 1);
  uint64_t to = from + uint64_t(pages) * kPage;
  if (to > EM_GUEST_TOP) to = EM_GUEST_TOP;  // guest linear pages end below the memory image
  if (from >= to) return false;
  *range = PteRange{uint32_t(from), uint32_t(to - from)};
  return true;
}

// LOAD_PTES unmapping the range in context: the command's result (0 when
// nothing was left to send).
int32_t unmap(uint32_t context, uint32_t address, uint32_t pages) {
  PteRange range;
  if (!clipped_range(address, pages, &range)) return 0;
  sysCallT call{LOAD_PTES, uint32_t(uintptr_t(&range)), kUnmapRange, context, 0};
  return vxlCall(&call);
}

}  // namespace

void FlushMapping(uint32_t address, uint32_t pages) {
  if (emTraced(EM_TRACE_VERBOSE | EM_TRACE_W9X_MM)) emLog("Flushmapping: Unmapping %x, numPages %x\n", address, pages);
  if (unmap(EM_CURRENT_PAGE_CONTEXT, address, pages) == -1)
    emLog("FlushMapping: Error unmapping address %x, numPages = %x\n", address, pages);
}

void FlushContextMapping(uint32_t context, uint32_t address, uint32_t pages) {
  if (emTraced(EM_TRACE_VERBOSE)) emLog("Flushmapping: Unmapping %x, numPages %x\n", address, pages);
  if (unmap(context, address, pages) == -1)
    emLog("FlushContextMapping: Error unmapping address %x, numPages = %x, context = %x\n", address, pages, context);
}

void FlushTLB() {
  ++emTLBFlushes;
  if (!(emCR0 & EM_CR0_PG)) return;
  sysCallT call{LOAD_PTES, 0, kFlushAll, EM_CURRENT_PAGE_CONTEXT, 0};
  if (vxlCall(&call) == -1) {
    emLog("FlushTLB: Error flushing TLB. errno=%d\n", emrt::em_errno);
    emExit(1);
  }
}
