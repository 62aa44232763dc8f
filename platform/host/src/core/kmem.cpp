// kmalloc and whole pages. Kernel memory is simulated physical memory, as on
// the host being modelled: every block has a physical address, and every VM
// process's CPU sees it at kKernelBase + that address (from rings 0-2).
#include <hk/mm.h>
#include <hk/nxe.h>
#include <hk/printk.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "inject.h"
#include "memory/physmem.h"
#include "nxe/nxe_hooks.h"

namespace hk {

namespace {

constexpr uint32_t kMagic = 0x6b6d656du;
constexpr uint32_t kWhole = 0x80000000u;  // the block is a page block of this order
constexpr size_t kPageBytes = 4096;
constexpr unsigned kBuckets = 7;           // blocks of 32 to 2048 bytes, header included
constexpr unsigned long kReclaimPriority = 6;  // the first pass of page reclaim

// In front of every block; keeps the caller's memory 16-byte aligned.
struct Header {
  uint32_t magic;
  uint32_t kind;  // bucket, or kWhole | page order
  uint32_t size;
  uint32_t spare;
};
static_assert(sizeof(Header) == 16, "block header");

struct FreeBlock {
  FreeBlock* next;
};
FreeBlock* g_free[kBuckets];

size_t bucket_bytes(unsigned b) { return size_t(32) << b; }

void* small_block(unsigned b) {
  if (!g_free[b]) {
    auto* page = static_cast<unsigned char*>(physmem_alloc(0));
    if (!page) return nullptr;
    for (size_t at = 0; at + bucket_bytes(b) <= kPageBytes; at += bucket_bytes(b)) {
      auto* f = reinterpret_cast<FreeBlock*>(page + at);
      f->next = g_free[b];
      g_free[b] = f;
    }
  }
  FreeBlock* f = g_free[b];
  g_free[b] = f->next;
  return f;
}

}  // namespace

}  // namespace hk

using namespace hk;

extern "C" {

void* kmalloc(size_t size, unsigned int) {
  if (size > KMALLOC_MAX || inject_fail("kmalloc")) return nullptr;
  size_t need = size + sizeof(Header);
  void* block = nullptr;
  uint32_t kind = 0;
  for (unsigned b = 0; b < kBuckets && !block; ++b)
    if (need <= bucket_bytes(b)) {
      block = small_block(b);
      kind = b;
      if (!block) return nullptr;
    }
  if (!block) {
    unsigned order = 0;
    while ((kPageBytes << order) < need) ++order;
    block = physmem_alloc(order);
    if (!block) return nullptr;
    kind = kWhole | order;
  }
  auto* h = static_cast<Header*>(block);
  *h = Header{kMagic, kind, uint32_t(size), 0};
  return h + 1;
}

void kfree(const void* p) {
  if (!p) return;
  auto* h = const_cast<Header*>(static_cast<const Header*>(p) - 1);
  if (h->magic != kMagic) {
    printk("<2>hostkernel: kfree of %p, not a kmalloc block\n", p);
    return;
  }
  h->magic = 0;
  if (h->kind & kWhole) {
    physmem_free(h, h->kind & ~kWhole);
    return;
  }
  auto* f = reinterpret_cast<FreeBlock*>(h);
  f->next = g_free[h->kind];
  g_free[h->kind] = f;
}

unsigned long __get_free_pages(unsigned int, unsigned long order) {
  if (order > 9) return 0;
  auto take = [order] { return inject_fail("pages") ? nullptr : physmem_alloc(unsigned(order)); };
  void* pages = take();
  if (!pages) {
    // Reclaim: whoever keeps pages it can give back is asked first.
    nxe_run_hook(NXE_HOOK_MEM_PRESSURE, kReclaimPriority);
    pages = take();
  }
  return reinterpret_cast<unsigned long>(pages);
}

unsigned long get_free_page(unsigned int gfp) {
  unsigned long page = __get_free_pages(gfp, 0);
  if (page) std::memset(reinterpret_cast<void*>(page), 0, PAGE_SIZE);
  return page;
}

void free_pages(unsigned long address, unsigned long order) {
  if (address && !physmem_free(reinterpret_cast<void*>(address), unsigned(order)))
    printk("<2>hostkernel: free_pages of %#lx, not a page block\n", address);
}

long nxe_virt_to_phys(unsigned long address) { return physmem_phys(reinterpret_cast<void*>(address)); }

unsigned long nxe_kernel_linear(const void* address) {
  long phys = physmem_phys(address);
  return phys < 0 ? 0 : kKernelBase + static_cast<unsigned long>(phys);
}

}  // extern "C"
