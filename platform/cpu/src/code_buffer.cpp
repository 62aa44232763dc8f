// The translator's code buffer: a memory file with a writable and an
// executable mapping.
#include "code_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

namespace cpu {

// Both mappings must succeed before the caller's CodeBuffer is filled; on failure it stays zeroed.
// Its old contents are overwritten unreleased, so it must not hold an open buffer. Closing zeroes
// it again, which makes a second close do nothing.
bool code_open(CodeBuffer& b, uint32_t size) {
  b = CodeBuffer{};
  const int fd = memfd_create("vexal-code", MFD_CLOEXEC);
  if (fd < 0) return false;
  void* w = MAP_FAILED;
  void* x = MAP_FAILED;
  if (ftruncate(fd, size) == 0) {
    w = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    x = mmap(nullptr, size, PROT_READ | PROT_EXEC, MAP_SHARED, fd, 0);
  }
  // The mappings keep the memory file alive without its descriptor.
  close(fd);
  if (w == MAP_FAILED || x == MAP_FAILED) {
    if (w != MAP_FAILED) munmap(w, size);
    if (x != MAP_FAILED) munmap(x, size);
    return false;
  }
  b.w = static_cast<uint8_t*>(w);
  b.x = reinterpret_cast<uintptr_t>(x);
  b.size = size;
  return true;
}

void code_close(CodeBuffer& b) {
  if (!b.w) return;
  munmap(b.w, b.size);
  munmap(reinterpret_cast<void*>(b.x), b.size);
  b = CodeBuffer{};
}

}  // namespace cpu
