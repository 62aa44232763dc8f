/*
 * Walks the guest's two-level page tables in software, from emCR3 to a directory entry and on to a
 * table entry, reading them anew on every call. An entry that cannot be read counts as zero and so
 * as not present. The lookups give host pointers into the memory image, or null after logging the
 * reason. emPhysCopy takes physical addresses and skips the walk.
 */
#include "page_tables.h"

#include "host/host_layer.h"
#include "memory/linear_access.h"
#include "pagedir_dump.h"
#include "runtime/emlog.h"
#include "runtime/strings.h"
#include "startup/em_state.h"
#include "trace/exception_report.h"
#include "trace/trace_mask.h"

namespace {

constexpr uint32_t kPage = 4096, kFrame = 0xfffff000, kPresent = 0x1, kLowBits = 0xfff;
constexpr uint32_t kPageFault = 14, kReportedError = 0x1234;

// With CR3 0x80000, address 0x405123 has directory index 1, so its entry is at 0x80004.
uint32_t pde_address(uint32_t address) { return (emCR3 & kFrame) + (address >> 22) * 4; }
uint32_t pte_address(uint32_t pde, uint32_t address) { return (pde & kFrame) + ((address >> 12) & 0x3ff) * 4; }

// The directory entry for address: 0 when it cannot be read.
uint32_t directory_entry(uint32_t address) {
  uint32_t pde = 0;
  return emReadPhysicalWord(pde_address(address), &pde) ? pde : 0;
}

// The present page-table entry for address, with its frame inside guest memory.
bool present_page(uint32_t address, uint32_t* pte) {
  // The tests run in order: *pte holds a usable entry only when the result is true.
  const uint32_t pde = directory_entry(address);
  return (pde & kPresent) && emReadPhysicalWord(pte_address(pde, address), pte) && (*pte & kPresent) &&
         emInPhysicalMemory(*pte & kFrame, kPage);
}

}  // namespace

bool emGuestPaging() { return (emCR0 & EM_CR0_PE) && (emCR0 & EM_CR0_PG); }

uint32_t* VaddrToWinPTE(uint32_t address) {
  if (!emGuestPaging()) return nullptr;
  const uint32_t pde = directory_entry(address);
  // Only the directory entry must be present; the table entry handed back may itself be not
  // present.
  if ((pde & kPresent) && emInPhysicalMemory(pte_address(pde, address), 4))
    return reinterpret_cast<uint32_t*>(guestPhysical(pte_address(pde, address)));
  emLog("VaddrToWinPTE: addr=%x not present, pde=%x\n", address, pde);
  if (emTraced(EM_TRACE_PAGING) && (pde & kLowBits) == 0) {
    DumpPagedir(false);
    emExceptionTrace(kPageFault, kReportedError);
  }
  return nullptr;
}

uint8_t* emLinToWinPhys(uint32_t address, uint32_t length) {
  if (!emGuestPaging()) return guestLinear(address);
  uint32_t first;
  if (!present_page(address, &first)) {
    emLog("emLinToWinPhys(%x, %x): invalid base page\n", address, length);
    return nullptr;
  }
  // Kept in 64 bits so that a range running past 4 GB does not wrap to low pages; length 0 is
  // treated as one byte.
  const uint64_t last = uint64_t(address) + (length ? length - 1 : 0);
  uint32_t previous = first;
  for (uint64_t page = (address & kFrame) + uint64_t(kPage); page <= (last & ~uint64_t(kLowBits)); page += kPage) {
    uint32_t pte;
    if (page > 0xffffffffu || !present_page(uint32_t(page), &pte)) {
      emLog("emLinToWinPhys(%x, %x): invalid page for %x\n", address, length, uint32_t(page));
      return nullptr;
    }
    // Only frames are compared: after frame 0x30000 the next page must be at 0x31000, or one host
    // pointer could not cover the range.
    if ((pte & kFrame) != (previous & kFrame) + kPage) {
      emLog("emLinToWinPhys(%x, %x): not contiguous at %x\n", address, length, uint32_t(page));
      return nullptr;
    }
    previous = pte;
  }
  return guestPhysical((first & kFrame) + (address & kLowBits));
}

bool emPhysCopy(uint32_t destination, uint32_t source, uint32_t length) {
  if (!emInPhysicalMemory(destination, length) || !emInPhysicalMemory(source, length)) return false;
  emrt::memmove(guestPhysical(destination), guestPhysical(source), length);
  return true;
}
