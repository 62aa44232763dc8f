#include "physmem.h"

#include "frames.h"

#include <map>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace hk {

namespace {

constexpr uint32_t kPageBytes = 4096;
constexpr uint32_t kPages = kPhysBytes / kPageBytes;

struct Block {
  int fd;
  uint32_t pages;
};

unsigned char* g_base = nullptr;
std::vector<bool> g_used(kPages, false);
std::map<uint32_t, Block> g_blocks;  // by first page

// Zero pages of no file at [first, first + count): what a free range reads as.
bool clear_pages(uint32_t first, uint32_t count) {
  void* at = g_base + size_t(first) * kPageBytes;
  return mmap(at, size_t(count) * kPageBytes, PROT_READ | PROT_WRITE,
              MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0) == at;
}

// The block's own memory file, mapped over its pages.
bool back_block(uint32_t first, uint32_t count) {
  size_t bytes = size_t(count) * kPageBytes;
  int fd = memfd_create("vexal-phys", MFD_CLOEXEC);
  if (fd < 0) return false;
  void* at = g_base + size_t(first) * kPageBytes;
  if (ftruncate(fd, off_t(bytes)) != 0 ||
      mmap(at, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0) != at) {
    close(fd);
    return false;
  }
  g_blocks[first] = Block{fd, count};
  return true;
}

}  // namespace

bool physmem_init() {
  void* p = mmap(nullptr, kPhysBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return false;
  g_base = static_cast<unsigned char*>(p);
  return frames_init(g_base, kPages);
}

void* physmem_alloc(unsigned order) {
  uint32_t count = 1u << order;
  if (!g_base || count > kPages) return nullptr;
  // First fit, aligned to the block size as the buddy allocator would.
  for (uint32_t first = 0; first + count <= kPages; first += count) {
    bool free = true;
    for (uint32_t i = 0; i < count && free; ++i) free = !g_used[first + i];
    if (!free) continue;
    if (!back_block(first, count)) return nullptr;
    for (uint32_t i = 0; i < count; ++i) g_used[first + i] = true;
    return g_base + size_t(first) * kPageBytes;
  }
  return nullptr;
}

bool physmem_free(void* address, unsigned order) {
  long phys = physmem_phys(address);
  if (phys < 0 || phys % kPageBytes) return false;
  uint32_t first = uint32_t(phys) / kPageBytes;
  auto it = g_blocks.find(first);
  if (it == g_blocks.end() || it->second.pages != (1u << order)) return false;
  // A process that still maps the block keeps its pages; the next block here is a new file.
  clear_pages(first, it->second.pages);
  close(it->second.fd);
  for (uint32_t i = 0; i < it->second.pages; ++i) g_used[first + i] = false;
  g_blocks.erase(it);
  return true;
}

long physmem_phys(const void* address) {
  const unsigned char* p = static_cast<const unsigned char*>(address);
  if (!g_base || p < g_base || p >= g_base + kPhysBytes) return -1;
  return long(p - g_base);
}

bool physmem_file(uint32_t phys, PhysFile* out) {
  if (phys >= kPhysBytes) return false;
  uint32_t page = phys / kPageBytes;
  auto it = g_blocks.upper_bound(page);
  if (it == g_blocks.begin()) return false;
  --it;
  uint32_t end = it->first + it->second.pages;
  if (page >= end) return false;
  out->fd = it->second.fd;
  out->offset = phys - it->first * kPageBytes;
  out->left = end * kPageBytes - phys;
  return true;
}

}  // namespace hk
