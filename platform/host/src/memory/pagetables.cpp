#include "pagetables.h"

#include <sys/mman.h>

#include <cstring>

#include "frames.h"
#include "physmem.h"

namespace hk {

namespace {

uint32_t* zeroed_page() {
  void* p = physmem_alloc(0);
  if (p) std::memset(p, 0, kPage);
  return static_cast<uint32_t*>(p);
}

// The table for directory index i, made when missing. A directory slot that
// somebody else filled (the module plugging in its own tables) is left alone;
// one it emptied again gets the host's own table back.
uint32_t* table_for(PageTables& pt, unsigned i) {
  uint32_t own = pt.tables[i] ? uint32_t(physmem_phys(pt.tables[i])) : 0;
  if (pt.dir[i] & kPtePresent) return own && (pt.dir[i] & ~0xfffu) == own ? pt.tables[i] : nullptr;
  if (own) {
    pt.dir[i] = own | kPtePresent | kPteWrite | kPteUser;
    return pt.tables[i];
  }
  uint32_t* t = zeroed_page();
  if (!t) return nullptr;
  pt.tables[i] = t;
  pt.dir[i] = uint32_t(physmem_phys(t)) | kPtePresent | kPteWrite | kPteUser;
  return t;
}

const Region* region_at(const AddressSpace& as, uint32_t address) {
  for (const Region& r : as.regions())
    if (address >= r.start && address - r.start < r.length) return &r;
  return nullptr;
}

// The kernel's view of physical memory at kKernelBase, shared by every directory.
constexpr unsigned kKernelTables = kPhysBytes >> 22;
uint32_t g_kernel_dir[kKernelTables] = {};

bool kernel_tables() {
  if (g_kernel_dir[kKernelTables - 1]) return true;
  for (unsigned i = 0; i < kKernelTables; ++i) {
    uint32_t* t = zeroed_page();
    if (!t) return false;
    for (unsigned e = 0; e < 1024; ++e) t[e] = ((i * 1024 + e) << 12) | kPtePresent | kPteWrite;
    g_kernel_dir[i] = uint32_t(physmem_phys(t)) | kPtePresent | kPteWrite;
  }
  return true;
}

}  // namespace

uint32_t* pages_dir(PageTables& pt) {
  if (pt.dir || !kernel_tables()) return pt.dir;
  pt.dir = zeroed_page();
  if (pt.dir) std::memcpy(pt.dir + (kKernelBase >> 22), g_kernel_dir, sizeof g_kernel_dir);
  return pt.dir;
}

bool pages_fault(PageTables& pt, const AddressSpace& as, uint32_t address, bool write, bool user) {
  const Region* r = region_at(as, address);
  if (!r || r->fd < 0 || !(r->prot & (PROT_READ | PROT_WRITE))) return false;
  if ((write && !(r->prot & PROT_WRITE)) || (user && !(r->prot & kProtUser))) return false;
  if (!pages_dir(pt)) return false;
  uint32_t* table = table_for(pt, address >> 22);
  if (!table) return false;
  uint32_t& entry = table[(address >> 12) & 0x3ff];
  if (entry & kPtePresent) {
    // Present already: the fault was the protection, and the region allows it now.
    return (!write || (entry & kPteWrite)) && (!user || (entry & kPteUser));
  }
  bool writable = false;
  uint32_t pgoff = r->offset / kPage + (address - r->start) / kPage;
  uint32_t pfn = frame_of_file(r->fd, pgoff, &writable);
  if (!pfn) return false;
  if (write && !writable) {
    frame_put(pfn);
    return false;
  }
  entry = (pfn << 12) | kPtePresent;
  if ((r->prot & PROT_WRITE) && writable) entry |= kPteWrite;
  if (r->prot & kProtUser) entry |= kPteUser;
  return true;
}

uint32_t pages_entry(const PageTables& pt, uint32_t address) {
  const uint32_t* table = pt.tables[address >> 22];
  if (!pt.dir || !table) return 0;
  return table[(address >> 12) & 0x3ff];
}

void pages_drop(PageTables& pt, uint32_t start, uint32_t length) {
  uint64_t end = uint64_t(start) + length;
  for (uint64_t a = start & ~(kPage - 1); a < end;) {
    uint32_t* table = pt.tables[a >> 22];
    if (!table) {
      a = (a | 0x3fffff) + 1;
      continue;
    }
    uint32_t& entry = table[(a >> 12) & 0x3ff];
    if (entry & kPtePresent) frame_put(entry >> 12);
    entry = 0;
    a += kPage;
  }
}

void pages_clear(PageTables& pt) {
  pages_drop(pt, 0, 0xfffff000u);
  pages_drop(pt, 0xfffff000u, kPage);  // the last page, beyond a 32-bit length
  for (unsigned i = 0; i < 1024; ++i) {
    if (!pt.tables[i]) continue;
    physmem_free(pt.tables[i], 0);
    pt.tables[i] = nullptr;
  }
  if (pt.dir) physmem_free(pt.dir, 0);
  pt.dir = nullptr;
}

}  // namespace hk
