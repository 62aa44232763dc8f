/* Kernel memory: kmalloc, pages, user mappings. */
#ifndef HK_MM_H
#define HK_MM_H

#include "types.h"

HK_EXTERN_C_BEGIN

#define PAGE_SHIFT 12
#define PAGE_SIZE (1UL << PAGE_SHIFT)
#define PAGE_MASK (~(PAGE_SIZE - 1))

/* Allocation classes. */
#define GFP_ATOMIC 0x01u   /* never sleeps */
#define GFP_KERNEL 0x02u   /* may sleep */
#define GFP_DMA 0x80u      /* DMA-capable memory (modifier) */

/* Largest block kmalloc hands out. */
#define KMALLOC_MAX (128u * 1024u)

void *kmalloc(size_t size, unsigned int gfp);
void kfree(const void *block);

/* Whole pages (2^order of them), page aligned. */
unsigned long __get_free_pages(unsigned int gfp, unsigned long order);
unsigned long get_free_page(unsigned int gfp); /* one zeroed page */
void free_pages(unsigned long address, unsigned long order);
#define free_page(a) free_pages((a), 0)

struct vm_area_struct {
  unsigned long vm_start, vm_end;   /* user addresses of the mapping */
  unsigned long vm_offset;          /* file offset of vm_start */
  unsigned int vm_flags;            /* VM_READ ... */
  unsigned int vm_page_prot;        /* PROT_* bits */
};
#define VM_READ 0x1
#define VM_WRITE 0x2
#define VM_EXEC 0x4
#define VM_SHARED 0x8

/* Map physical memory [phys, phys+size) at user address from of the current mapping. */
int remap_page_range(unsigned long from, unsigned long phys, unsigned long size, unsigned int prot);

HK_EXTERN_C_END

#endif
