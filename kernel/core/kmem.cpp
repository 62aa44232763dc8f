// Tracked allocation on two lists, and the bump-allocated session pool.
#include <cstring>

#include <hk/kernel.h>

#include "kmem.h"
#include "locks.h"
#include "module.h"
#include "session.h"

// Hands out kernel memory in two ways. Tracked blocks carry a header that links them into the
// session or module list, so a whole list can be freed at once; the session list is shared by all
// sessions. On top of that, each session has a chain of pool pages from which _vddi_getmem cuts
// pieces that are not freed one by one. Pieces with an exit function are also chained for
// _V_run_exit_list, which has to run while the pool pages still exist.
kmem_list _V_listheads[2];

namespace {

unsigned host_class(int kind) {
  switch (kind) {
    case KMEM_KIND_DMA:
      return GFP_KERNEL | GFP_DMA;
    case KMEM_KIND_DMA_ATOMIC:
      return GFP_ATOMIC | GFP_DMA;
    case KMEM_KIND_KERNEL:
      return GFP_KERNEL;
    case KMEM_KIND_ATOMIC:
      return GFP_ATOMIC;
    default:
      // An unknown kind is reported but still served as an ordinary kernel allocation.
      printk("_V_kmem_alloc invalid flags %d.\n", kind);
      return GFP_KERNEL;
  }
}

// The lists are locked once the global locks exist.
unsigned long lock_lists() { return _V_init_done ? _V_lock_plain(_V_memlist_lock) : 0; }
void unlock_lists(unsigned long flags) {
  if (_V_init_done) _V_unlock(_V_memlist_lock, flags);
}

}  // namespace

void* _V_kmem_alloc(u32 flags, u32 size, int kind) {
  u32 list = flags & 0xf;
  // The size limit keeps the addition of the header from wrapping round to a tiny block.
  if (list > KMEM_MODULE_LIST || size > 0xffffffffu - sizeof(kmem_hdr)) return nullptr;
  auto* h = static_cast<kmem_hdr*>(kmalloc(size + sizeof(kmem_hdr), host_class(kind)));
  if (!h) return nullptr;
  if (flags & KMEM_ZERO) std::memset(h, 0, size + sizeof(kmem_hdr));
  h->size = size;
  h->next = nullptr;
  unsigned long f = lock_lists();
  kmem_list& l = _V_listheads[list];
  h->prev = l.tail;
  if (l.tail) l.tail->next = h; else l.head = h;
  l.tail = h;
  unlock_lists(f);
  return h + 1;
}

// The list must be the one the block was allocated on, because removing a first or last block
// rewrites that list's head or tail.
void _V_kmem_free(int list, void* memory, u32) {
  if (!memory || list < 0 || list > int(KMEM_MODULE_LIST)) return;
  kmem_hdr* h = static_cast<kmem_hdr*>(memory) - 1;
  unsigned long f = lock_lists();
  kmem_list& l = _V_listheads[list];
  if (h->prev) h->prev->next = h->next; else l.head = h->next;
  if (h->next) h->next->prev = h->prev; else l.tail = h->prev;
  unlock_lists(f);
  kfree(h);
}

void _V_kmem_freeall(int list) {
  if (list < 0 || list > int(KMEM_MODULE_LIST)) return;
  unsigned long f = lock_lists();
  kmem_hdr* h = _V_listheads[list].head;
  // The chain is detached under the lock and then freed without holding it.
  _V_listheads[list] = kmem_list{};
  unlock_lists(f);
  while (h) {
    kmem_hdr* next = h->next;
    kfree(h);
    h = next;
  }
}

vmpage* _V_vmpage_get() {
  // The atomic kind is needed because _vddi_getmem calls this with the session's spin lock held,
  // where sleeping is not allowed.
  auto* page = static_cast<vmpage*>(_V_kmem_alloc(KMEM_SESSION_LIST | KMEM_ZERO, sizeof(vmpage), KMEM_KIND_ATOMIC));
  if (!page) return nullptr;
  page->free = VMPAGE_BYTES;
  page->cur = page->mem;
  return page;
}

void _V_vmpage_delete(vmpage* first) {
  while (first) {
    vmpage* next = first->next;
    _V_kmem_free(KMEM_SESSION_LIST, first, sizeof(vmpage));
    first = next;
  }
}

void* _vddi_getmem(vm86* vm86p, s32 size, vddi_exit_fn exit_fn) {
  if (!vm86p || size <= 0 || size > s32(VMPAGE_BYTES)) return nullptr;
  s32 n = size + (exit_fn ? s32(sizeof(vddi_exit_rec)) : 0);
  // Rounding to 4 keeps the next piece aligned: 10 bytes with an exit function take 10 + 8 = 18,
  // rounded to 20.
  n = (n + 3) & ~3;
  if (n > s32(VMPAGE_BYTES)) return nullptr;
  // During its own allocation the session is not yet shared.
  bool live = vm86p->v_refcnt > 0;
  unsigned long f = live ? _V_lock_plain(vm86p->vxl_v_vm86lock) : 0;
  vmpage* page = vm86p->v_pool;
  vmpage* last = nullptr;
  // First fit: earlier pages are tried again for small pieces, and last remembers where a new page
  // is to be linked.
  while (page && page->free < n) {
    last = page;
    page = page->next;
  }
  if (!page) {
    page = _V_vmpage_get();
    if (page) {
      if (last) last->next = page; else vm86p->v_pool = page;
    }
  }
  void* memory = nullptr;
  if (page) {
    u8* at = page->cur;
    page->cur += n;
    page->free -= n;
    if (exit_fn) {
      auto* rec = reinterpret_cast<vddi_exit_rec*>(at);
      rec->next = vm86p->v_exitlist;
      rec->fn = exit_fn;
      // Pushing at the front gives the newest-first order at exit.
      vm86p->v_exitlist = rec;
      at += sizeof(vddi_exit_rec);
    }
    memory = at;
  }
  if (live) _V_unlock(vm86p->vxl_v_vm86lock, f);
  return memory;
}

void _V_run_exit_list(vm86* vm86p) {
  vddi_exit_rec* rec;
  {
    LockHold hold(vm86p->vxl_v_vm86lock, LockHold::kPlain);
    rec = vm86p->v_exitlist;
    vm86p->v_exitlist = nullptr;
  }
  // Runs unlocked, so an exit function may take the session lock. The link is read after the
  // function returns, so the function must leave its record intact.
  for (; rec; rec = rec->next) rec->fn(vm86p, rec + 1);
}
