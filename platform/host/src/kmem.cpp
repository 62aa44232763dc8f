// kmalloc and whole pages.
#include <hk/mm.h>

#include <cstdlib>
#include <cstring>

#include "inject.h"

extern "C" {

void* kmalloc(size_t size, unsigned int) {
  if (size > KMALLOC_MAX || hk::inject_fail("kmalloc")) return nullptr;
  return std::malloc(size ? size : 1);
}

void kfree(const void* block) { std::free(const_cast<void*>(block)); }

unsigned long __get_free_pages(unsigned int, unsigned long order) {
  if (order > 9 || hk::inject_fail("pages")) return 0;
  size_t size = PAGE_SIZE << order;
  void* p = std::aligned_alloc(PAGE_SIZE, size);
  return reinterpret_cast<unsigned long>(p);
}

unsigned long get_free_page(unsigned int gfp) {
  unsigned long page = __get_free_pages(gfp, 0);
  if (page) std::memset(reinterpret_cast<void*>(page), 0, PAGE_SIZE);
  return page;
}

void free_pages(unsigned long address, unsigned long) { std::free(reinterpret_cast<void*>(address)); }

}  // extern "C"
