/*
 * Keeps a single break, emNewSBrk, that starts at the heap's floor. Requests to move it to a new
 * address pass through set_break, which checks the bounds; munmap alone lowers it directly, after
 * its own check.
 */
#include "heap.h"

#include "emlog.h"
#include "syscalls.h"

namespace emrt {

namespace {

char* emNewSBrk = emHeapFloor;

uint32_t floor_address() { return uint32_t(uintptr_t(emHeapFloor)); }

int set_break(int64_t target) {
  if (target < int64_t(floor_address()) || target >= int64_t(EndEmBrkP)) {
    emLog("brk fails: &end=%x, EndEmBrkP=%x, emNewSBrk=%x\n", floor_address(), EndEmBrkP, uint32_t(target));
    emLogFlush();
    em_errno = EM_ENOMEM;
    return -1;
  }
  emNewSBrk = reinterpret_cast<char*>(uintptr_t(target));
  return 0;
}

void* move_break(int64_t increment) {
  // The old break is the start of the region just gained, so it is saved before the move.
  char* old = emNewSBrk;
  if (set_break(int64_t(currentBreak()) + increment) != 0) return EM_MAP_FAILED;
  return old;
}

}  // namespace

uint32_t currentBreak() { return uint32_t(uintptr_t(emNewSBrk)); }

int brk(uint32_t address) { return set_break(address); }

void* sbrk(int32_t increment) { return move_break(increment); }

// The size is widened unsigned, so one above 0x7fffffff cannot turn into a shrink.
void* sbrkGrow(uint32_t size) { return move_break(int64_t(size)); }

void* mmap(void* addr, uint32_t length, int, int flags, int fd, int32_t) {
  constexpr int kAnonymousPrivate = EM_MAP_PRIVATE | EM_MAP_ANONYMOUS;
  if (addr || fd != -1 || (flags & kAnonymousPrivate) != kAnonymousPrivate) {
    em_errno = EM_EINVAL;
    return EM_MAP_FAILED;
  }
  return move_break(int64_t(length));
}

int munmap(void* addr, uint32_t length) {
  uint64_t start = uintptr_t(addr);
  // A region that does not end at the break stays where it is, and the answer is still 0.
  if (start >= floor_address() && start + length == currentBreak()) emNewSBrk = static_cast<char*>(addr);
  return 0;
}

}  // namespace emrt
