// kmalloc and whole pages.
#include <hk/mm.h>
#include <hk/nxe.h>
#include <hk/printk.h>

#include <cstdlib>
#include <cstring>

#include "inject.h"
#include "physmem.h"

extern "C" {

void* kmalloc(size_t size, unsigned int) {
  // A zero size still asks for one byte, so a null result means only failure: a request above
  // KMALLOC_MAX, an injected failure or malloc running out.
  if (size > KMALLOC_MAX || hk::inject_fail("kmalloc")) return nullptr;
  return std::malloc(size ? size : 1);
}

void kfree(const void* block) { std::free(const_cast<void*>(block)); }

unsigned long __get_free_pages(unsigned int, unsigned long order) {
  // Order counts in powers of two, so the limit of 9 allows blocks of up to 512 pages; 0 reports
  // failure.
  if (order > 9 || hk::inject_fail("pages")) return 0;
  return reinterpret_cast<unsigned long>(hk::physmem_alloc(unsigned(order)));
}

unsigned long get_free_page(unsigned int gfp) {
  unsigned long page = __get_free_pages(gfp, 0);
  if (page) std::memset(reinterpret_cast<void*>(page), 0, PAGE_SIZE);
  return page;
}

void free_pages(unsigned long address, unsigned long order) {
  // Address 0 is skipped quietly, matching the failure value of __get_free_pages.
  if (address && !hk::physmem_free(reinterpret_cast<void*>(address), unsigned(order)))
    printk("<2>hostkernel: free_pages of %#lx, not a page block\n", address);
}

long nxe_virt_to_phys(unsigned long address) { return hk::physmem_phys(reinterpret_cast<void*>(address)); }

}  // extern "C"
