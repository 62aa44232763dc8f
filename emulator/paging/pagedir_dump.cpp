/*
 * Logs the page directory CR3 points to, reading guest physical memory word by word, and descends
 * into a table only when asked to or when it is the Windows 95/98 system one.
 */
#include "pagedir_dump.h"

#include <stdint.h>

#include "memory/linear_access.h"
#include "patching/windows_version.h"
#include "runtime/emlog.h"
#include "startup/em_state.h"

namespace {

constexpr uint32_t kFrame = 0xfffff000, kLowBits = 0xfff, kPresent = 0x1, kEntries = 1024;
constexpr uint32_t kW9xSystemTable = 0xaf800000 >> 22;  // directory index 702

uint32_t entry_at(uint32_t physical) {
  uint32_t word = 0;
  return emReadPhysicalWord(physical, &word) ? word : 0;
}

}  // namespace

void DumpPagedir(bool all) {
  const uint32_t directory = emCR3 & kFrame;
  emLog("Dumping Pagedir at 0x%x\n", directory);
  const bool w9x = IsWin9x();
  for (uint32_t d = 0; d < kEntries; ++d) {
    const uint32_t pde = entry_at(directory + d * 4);
    // Skips entries whose low 12 bits are all clear, but still logs a not-present entry that has
    // other bits set.
    if (!(pde & kLowBits)) continue;
    emLog("  0x%x: PDE %x\n", d << 22, pde);
    if (!(pde & kPresent) || !(all || (w9x && d == kW9xSystemTable))) continue;
    for (uint32_t t = 0; t < kEntries; ++t) {
      const uint32_t pte = entry_at((pde & kFrame) + t * 4);
      if (pte & kLowBits) emLog("      0x%x: PTE %x\n", d << 22 | t << 12, pte);
    }
  }
  emLog("------------------------------\n");
}
