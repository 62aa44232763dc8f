#include "physmem.h"

#include "frames.h"

#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace hk {

namespace {

constexpr uint32_t kPageBytes = 4096;
constexpr uint32_t kPages = kPhysBytes / kPageBytes;
int g_fd = -1;
unsigned char* g_base = nullptr;
std::vector<bool> g_used(kPages, false);

}  // namespace

bool physmem_init() {
  g_fd = memfd_create("vexal-physmem", MFD_CLOEXEC);
  if (g_fd < 0 || ftruncate(g_fd, kPhysBytes) != 0) return false;
  void* p = mmap(nullptr, kPhysBytes, PROT_READ | PROT_WRITE, MAP_SHARED, g_fd, 0);
  if (p == MAP_FAILED) return false;
  g_base = static_cast<unsigned char*>(p);
  return frames_init(g_base, kPages);
}

int physmem_fd() { return g_fd; }

void* physmem_alloc(unsigned order) {
  uint32_t count = 1u << order;
  if (!g_base || count > kPages) return nullptr;
  // First fit, aligned to the block size as the buddy allocator would.
  for (uint32_t first = 0; first + count <= kPages; first += count) {
    bool free = true;
    for (uint32_t i = 0; i < count && free; ++i) free = !g_used[first + i];
    if (!free) continue;
    for (uint32_t i = 0; i < count; ++i) g_used[first + i] = true;
    return g_base + size_t(first) * kPageBytes;
  }
  return nullptr;
}

bool physmem_free(void* address, unsigned order) {
  long phys = physmem_phys(address);
  if (phys < 0 || phys % kPageBytes) return false;
  uint32_t first = uint32_t(phys) / kPageBytes;
  for (uint32_t i = 0; i < (1u << order) && first + i < kPages; ++i) g_used[first + i] = false;
  return true;
}

long physmem_phys(const void* address) {
  const unsigned char* p = static_cast<const unsigned char*>(address);
  if (!g_base || p < g_base || p >= g_base + kPhysBytes) return -1;
  return long(p - g_base);
}

}  // namespace hk
