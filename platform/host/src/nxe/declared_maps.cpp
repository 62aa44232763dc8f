/*
 * Adds and removes regions of a task's simulated address space inside the window from
 * kDeclaredBase to kDeclaredTop. Both paths round to whole pages and change the regions first,
 * then drop the page-table entries and flush a running CPU, so the next access faults in what the
 * regions now say. If the region change fails, the entries stay.
 */
#include "declared_maps.h"

#include <hkproto/protocol.h>
#include <cpu/cpu.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>

#include "memory/pagetables.h"

namespace hk {

namespace {

uint32_t page_down(uint64_t a) { return uint32_t(a & ~uint64_t(kPage - 1)); }
uint64_t page_up(uint64_t a) { return (a + kPage - 1) & ~uint64_t(kPage - 1); }

// The entries of the range go; a running CPU forgets them too.
void forget(Task& task, uint32_t start, uint32_t length) {
  pages_drop(task.pages, start, length);
  if (task.vm_cpu) cpu::flush_tlb(task.vm_cpu);
}

}  // namespace

int declared_map(Task& task, uint32_t start, uint32_t length, int prot, uint32_t offset, int fd) {
  if (fd < 0) return -EBADF;
  // The sum is made in 64 bits: 0xFFFFF000 + 0x2000 would wrap to 0x1000 and pass the check
  // against the top.
  uint64_t end = page_up(uint64_t(start) + length);
  if (length == 0 || start % kPage || offset % kPage || start < hkproto::kDeclaredBase ||
      end > hkproto::kDeclaredTop)
    return -EINVAL;
  int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return -errno;
  // Pages of a native process's own mapping: ring 3 reaches them as well.
  int access = (prot & (PROT_READ | PROT_WRITE | PROT_EXEC)) | kProtUser;
  uint32_t pages = uint32_t(end - start);
  if (int err = task.aspace.map(start, pages, access, MAP_SHARED, own, offset)) return -err;
  forget(task, start, pages);
  return 0;
}

int declared_unmap(Task& task, uint32_t start, uint32_t length) {
  // A range that straddles the window is trimmed to it; one wholly outside ends up with first >=
  // end.
  uint64_t first = start < hkproto::kDeclaredBase ? hkproto::kDeclaredBase : page_down(start);
  uint64_t end = page_up(uint64_t(start) + length);
  if (end > hkproto::kDeclaredTop) end = hkproto::kDeclaredTop;
  if (length == 0 || first >= end) return -EINVAL;
  uint32_t pages = uint32_t(end - first);
  if (int err = task.aspace.unmap(uint32_t(first), pages)) return -err;
  forget(task, uint32_t(first), pages);
  return 0;
}

}  // namespace hk
