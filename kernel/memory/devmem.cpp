// The device-memory list lives in the session's page information record.
#include <hk/kernel.h>

#include "core/kmem.h"
#include "devmem.h"
#include "guest_contexts.h"

namespace {

// Keeps a session's device regions on a singly linked list, newest first, and remembers the last
// one found so that repeated lookups skip the walk. Adding creates the page information record
// when needed; the other calls accept its absence. Whatever frees a region must also clear that
// remembered pointer.
constexpr u32 kPage = 4096;

// The subtraction cannot wrap once address >= guest, whereas guest + length could.
bool holds(const vxl_devmem* r, u32 address) { return address >= r->guest && address - r->guest < r->length; }

}  // namespace

int _V_vpg_add_devmem(vm86* p, u32 address, u32 pages, u32 base, u32 kind) {
  if (_V_vpg_alloc_pginfo(p)) return ENOMEM;
  vm_pgctx* pg = p->v_pginfo;
  u32 length = pages * kPage;
  // The same range registered again is updated in place. Ranges that merely overlap stay separate,
  // and a walk finds the newer first.
  for (vxl_devmem* r = pg->devmem; r; r = r->next) {
    if (r->guest != address || r->length != length) continue;
    r->base = base;
    r->kind = kind;
    return 0;
  }
  auto* r = static_cast<vxl_devmem*>(
      _V_kmem_alloc(KMEM_SESSION_LIST | KMEM_ZERO, sizeof(vxl_devmem), KMEM_KIND_KERNEL));
  if (!r) return ENOMEM;
  *r = vxl_devmem{pg->devmem, address, length, kind, base};
  pg->devmem = r;
  return 0;
}

void _V_vpg_del_devmem(vm86* p, u32 address, u32 pages) {
  vm_pgctx* pg = p->v_pginfo;
  if (!pg) return;
  u32 length = pages * kPage;
  for (vxl_devmem** at = &pg->devmem; *at; at = &(*at)->next) {
    vxl_devmem* r = *at;
    if (r->guest != address || r->length != length) continue;
    *at = r->next;
    // Otherwise the next lookup would read freed memory.
    if (pg->devmem_found == r) pg->devmem_found = nullptr;
    _V_kmem_free(KMEM_SESSION_LIST, r, sizeof *r);
    return;
  }
}

vxl_devmem* _V_vpg_find_devmem(vm86* p, u32 address) {
  vm_pgctx* pg = p ? p->v_pginfo : nullptr;
  if (!pg) return nullptr;
  if (pg->devmem_found && holds(pg->devmem_found, address)) return pg->devmem_found;
  for (vxl_devmem* r = pg->devmem; r; r = r->next) {
    if (!holds(r, address)) continue;
    pg->devmem_found = r;
    return r;
  }
  return nullptr;
}

void _V_vpg_cleanup_devmem(vm86* p) {
  vm_pgctx* pg = p->v_pginfo;
  if (!pg) return;
  while (vxl_devmem* r = pg->devmem) {
    pg->devmem = r->next;
    _V_kmem_free(KMEM_SESSION_LIST, r, sizeof *r);
  }
  pg->devmem_found = nullptr;
}
