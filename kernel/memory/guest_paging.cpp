// Paging on: the range below the image view is unmapped on the host and the
// page layer switched on for the image view and up; one context of each kind
// for the guest's first memory context. Paging off: the contexts go and the
// flat view comes back.
#include <hk/kernel.h>

#include "core/module.h"
#include "devmem.h"
#include "ems_pages.h"
#include "guest_contexts.h"
#include "guest_copy.h"
#include "guest_paging.h"
#include "handover/ldt_cache.h"
#include "page_contexts.h"
#include "win95_switch.h"

namespace {

// 0xB1000000 + 0x0F000000 ends at 0xC0000000, where the kernel begins.
constexpr u32 kGlobalLength = 0x0F000000;  // the image view up to the kernel
constexpr int kDeviceProt = VXL_PROT_READ | VXL_PROT_WRITE | VXL_PROT_USER;

struct pte_pair {
  u32 linear, entry;
};
static_assert(sizeof(pte_pair) == 8, "LOAD_PTES pair");

// Bit 0 of the entry chooses between mapping a frame, with write and user access from bits 1 and
// 2, and unmapping a run of pages.
int load_pair(vm86* p, const pte_pair& pair, u32 id) {
  if (pair.linear >= VXL_IMAGE_VIEW) return EINVAL;
  if (pair.entry & 1) {
    u32 frame = pair.entry & ~0xfffu;
    if (frame >= 0x4000000) return EINVAL;
    return _V_map_winpg(p, pair.linear, frame, id, pair.entry & 0x6);
  }
  // The run length comes from the entry's upper 20 bits, else from the low 12 bits of linear, else
  // it is one page: entry 0 with linear 0x5002 unmaps two pages from 0x5000.
  u32 pages = pair.entry >> 12;
  if (!pages) pages = pair.linear & 0xfff;
  if (!pages) pages = 1;
  return _V_unmap_winpg(p, pair.linear & ~0xfffu, int(pages), id);
}

}  // namespace

int _V_errno(int error) { return error < 0 ? -error : error; }

// With a context in place, the VM process maps through it from the image view up; lower addresses
// fail with ESRCH because page contexts own that range. Other callers go straight to the host.
long _V_mmap(u32 address, u32 length, int prot, int flags, int fd, u32 offset, int* error) {
  auto* p = static_cast<vm86*>(nxe_get_vm86p());
  if (!p || !p->v_curctx || !nxe_check_vm86()) return mmap_k(address, length, prot, flags, fd, offset, error);
  if (address >= VXL_IMAGE_VIEW) return nxe_mmap(p->v_curctx, address, length, prot, flags, fd, offset, error);
  _V_debug_printf("Vexal: _V_mmap: No context: addr %x\n", address);
  *error = ESRCH;
  return -1;
}

int _V_munmap(u32 address, u32 length) {
  auto* p = static_cast<vm86*>(nxe_get_vm86p());
  if (!p || !p->v_curctx || !nxe_check_vm86()) return munmap_k(address, length);
  if (address >= VXL_IMAGE_VIEW) return nxe_munmap(p->v_curctx, address, length);
  _V_debug_printf("Vexal: _V_munmap: No context: addr %lx\n", (unsigned long)address);
  return ESRCH;
}

// Layers go down in order: the image first, then device regions over its pages, then the
// expanded-memory windows. The first error skips the rest.
int _V_vpg_restore_linear_map(vm86* p) {
  // While v_curctx is set, _V_mmap and _V_munmap refuse the guest's range, so it is cleared before
  // the flat view is rebuilt.
  if (p->v_curctx) {
    nxe_disable_context_cookies();
    p->v_curctx = nullptr;
  }
  const vm86_memimg& m = p->v_memimg;
  int err = _V_errno(munmap_k(0, VXL_IMAGE_VIEW));
  if (!err && mmap_k(0, m.dos_size, VXL_PROT_ALL, VXL_MAP_SHARED_FIXED, m.memfd, 0, &err) == -1 && !err) err = EFAULT;
  for (const vxl_devmem* r = p->v_pginfo ? p->v_pginfo->devmem : nullptr; r && !err; r = r->next)
    if (mmap_k(r->guest, r->length, kDeviceProt, VXL_MAP_SHARED_FIXED, m.sysfd, r->guest, &err) == -1 && !err)
      err = EFAULT;
  if (!err) err = _V_ems_remap(p);
  if (err) printk("Vexal: _V_vpg_restore_linear_map failure:  errno = %d", err);
  return err;
}

int _V_vpg_init_vmem_contexts(vm86* p) {
  // Without a registered image the process keeps its own mappings.
  if (p->v_memimg.memfd < 0 || !p->v_memimg.dos_size) return 0;
  return _V_vpg_restore_linear_map(p);
}

int _V_vpg_paging_off_to_on(vm86* p) {
  munmap_k(0, VXL_IMAGE_VIEW);
  nxe_range range{VXL_IMAGE_VIEW, kGlobalLength, nullptr};
  int err = nxe_enable_context_cookies(&range, 1, p->v_memimg.memfd);
  if (err) {
    printk("Vexal: _V_vpg_init_vmem_contexts: enable context cookies error %d\n", err);
    return err;
  }
  p->v_curctx = range.context;
  return 0;
}

int _V_win_page(vm86* p, u32 on, u32 context, u32 cr3) {
  // Stored even when paging is already on, since the page walks start from v_cr3; such a call
  // changes nothing else.
  p->v_cr3 = cr3;
  bool paging = p->vm86_mode & VM86MD_PAGING;
  if (!on) {
    if (paging) {
      _V_vpg_release_winvirt_contexts(p);
      p->vm86_mode &= ~VM86MD_PAGING;
      _V_vpg_restore_linear_map(p);
      // The rebuilt view maps the image with full access, so write protection on the guest LDT's
      // pages has to be set again.
      _V_mldt_rewatch(p);
      p->win_highvmbase = 0;
    }
    return 0;
  }
  if (paging) return 0;
  _V_munmap(0, VXL_IMAGE_VIEW);
  int err = _V_vpg_alloc_pginfo(p);
  if (!err) err = _V_vpg_paging_off_to_on(p);
  if (!err) err = _V_vpg_init_context(p, context);
  if (err) {
    // The guest keeps the view it had.
    _V_vpg_restore_linear_map(p);
    return _V_errno(err);
  }
  // Set only once every step has succeeded, so a failed switch leaves the guest in flat mode.
  p->vm86_mode |= VM86MD_PAGING;
  _V_win95_context_switch(p, context);
  return 0;
}

int _V_load_ptes(vm86* p, u32 entries, u32 count, u32 id) {
  s32 n = s32(count);
  if (n == 0) return EINVAL;
  // A null list with count 0xFFFFFFFF, -1 when signed, asks for a flush instead of a load.
  if (!entries && n == -1) return _V_errno(_V_flush_win_tlb(p, id));
  if (n < 0 || n > VXL_MAX_PTE_PAIRS) return EINVAL;
  if (!entries) return EFAULT;
  pte_pair one;
  pte_pair* pairs = n == 1 ? &one : static_cast<pte_pair*>(kmalloc(size_t(n) * sizeof(pte_pair), GFP_KERNEL));
  if (!pairs) return ENOMEM;
  // The whole list is copied before any pair is applied, so a copy fault changes no mapping. A bad
  // pair later stops the loop but leaves the earlier ones applied.
  int err = _V_guest_copy_in(pairs, entries, size_t(n) * sizeof(pte_pair)) ? EFAULT : 0;
  for (s32 i = 0; i < n && !err; ++i) err = load_pair(p, pairs[i], id);
  if (pairs != &one) kfree(pairs);
  return _V_errno(err);
}

// Unlike switching paging off, this does not rebuild the flat view. Regions and contexts are
// released while v_pginfo still points to their lists.
void _V_vpg_cleanup(vm86* p) {
  if (p->v_pginfo) {
    _V_vpg_cleanup_devmem(p);
    _V_vpg_release_winvirt_contexts(p);
  }
  nxe_disable_context_cookies();
  p->v_curctx = nullptr;
  p->v_pginfo = nullptr;
  p->vm86_mode &= ~VM86MD_PAGING;
}
