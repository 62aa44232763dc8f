/*
 * Probes a range page by page and then maps it with MAP_FIXED, which alone would silently replace
 * whatever is there.
 */
#include "fixed_map.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

bool range_unmapped(uintptr_t addr, size_t len) {
  const uintptr_t page = 4096;
  unsigned char present;
  // Rounds down to the page start: addr 0x1234 is probed from 0x1000.
  for (uintptr_t p = addr & ~(page - 1); p < addr + len; p += page) {
    // mincore fails with ENOMEM exactly for pages that are not mapped.
    if (mincore(reinterpret_cast<void *>(p), page, &present) == 0 || errno != ENOMEM) return false;
  }
  return true;
}

void *map_fixed(uintptr_t addr, size_t len, int prot, int flags, int fd, off_t offset) {
  if (!range_unmapped(addr, len)) {
    errno = EEXIST;
    return MAP_FAILED;
  }
  return mmap(reinterpret_cast<void *>(addr), len, prot, flags | MAP_FIXED, fd, offset);
}
