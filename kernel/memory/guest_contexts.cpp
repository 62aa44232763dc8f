// Guest page contexts of a session: each kind's list with its active context
// first, the mapping and unmapping of guest pages in them, the ager that
// releases contexts inactive for two periods, and host memory pressure.
#include <hk/kernel.h>

#include "core/callouts.h"
#include "core/kmem.h"
#include "core/locks.h"
#include "core/module.h"
#include "handover/ldt_cache.h"
#include "guest_contexts.h"
#include "modbit.h"
#include "page_contexts.h"

// Mirrors the guest's page mappings in host contexts, one list for each of four adjoining linear
// ranges that run from 0 to 0xB1000000. The head of a list is the active context;
// _V_vpg_set_active reorders a list, and _V_vpg_load_active then hands the heads to the host.
// Pages are mapped on demand from the image view, and a missing context is made on the way.
// Inactive contexts go when a list reaches its cap or when the ager finds them idle twice; the
// timer and memory pressure only set request bits and wake the session.
const vpgspace_desc vpgspace[VPG_KINDS] = {
    {0, 0x400000},
    {0x400000, 0x7FC00000},
    {0x80000000, 0x2F800000},
    {0xAF800000, 0x1800000},
};

u32 _V_vpg_cnt_map_winpg, _V_vpg_cnt_flush_win_tlb;
int _V_trace_bogus_maps;
int _V_vpg_hard_age_freq = 500;
u32 _V_last_hard_request;
int _V_vpg_max_contexts = 8;

namespace {

constexpr s32 kAgerPeriodMs = 120000;
constexpr u32 kPage = 4096;
constexpr int kMapRead = VXL_PROT_READ | VXL_PROT_EXEC;
constexpr u32 kGuestWrite = 0x2, kGuestUser = 0x4;  // page-table entry bits of the protection argument

// A memory-pressure request came before (the first one never ages hard).
bool g_hard_request_seen;

bool paging(const vm86* p) { return (p->vm86_mode & VM86MD_PAGING) && p->v_pginfo; }

// One timer at a time. If none could be had the flag stays clear, and the next new context tries
// again.
void arm_ager(vm86* p) {
  vm_pgctx* pg = p->v_pginfo;
  if (pg->flags & PGI_AGER_ARMED) return;
  pg->ager_id = _V_timeout(p, _V_vpg_ager_tick, u32(uintptr_t(p)), kAgerPeriodMs, CALLOUT_TIMED);
  if (pg->ager_id) pg->flags |= PGI_AGER_ARMED;
}

int list_length(const vpg_context* c) {
  int n = 0;
  for (; c; c = c->next) ++n;
  return n;
}

// A kind at its cap gives up its least recently active context (the last; never the active one).
void make_room(vm86* p, int kind) {
  vpg_context** head = &p->v_pginfo->kinds[kind];
  // With a cap of 8, the eighth context makes room before a ninth is made. A lone context is
  // active and stays even if the cap is 1.
  if (!*head || list_length(*head) < _V_vpg_max_contexts || !(*head)->next) return;
  vpg_context** at = &(*head)->next;
  while ((*at)->next) at = &(*at)->next;
  vpg_context* oldest = *at;
  *at = nullptr;
  _V_vpg_release_context(p, oldest, kind);
}

// A new context of the kind for id, the ager armed; null when it cannot be made.
vpg_context* make_context(vm86* p, int kind, u32 id) {
  // The result is not linked yet: the caller decides whether it becomes the head or goes behind
  // it.
  make_room(p, kind);
  vpg_context* c = _V_vpg_alloc_context(p, id, vpgspace[kind].base, vpgspace[kind].length);
  if (c) arm_ager(p);
  return c;
}

void push_front(vpg_context** head, vpg_context* c) {
  c->next = *head;
  *head = c;
}

vpg_context* unlink_id(vpg_context** head, u32 id) {
  for (vpg_context** at = head; *at; at = &(*at)->next) {
    if ((*at)->id != id) continue;
    vpg_context* c = *at;
    *at = c->next;
    c->next = nullptr;
    return c;
  }
  return nullptr;
}

int kind_of(u32 linear) {
  for (int k = 0; k < VPG_KINDS; ++k)
    if (linear >= vpgspace[k].base && linear - vpgspace[k].base < vpgspace[k].length) return k;
  return VPG_KINDS;
}

// Keeps the first error.
void note(int* first, int err) {
  if (!*first) *first = err;
}

}  // namespace

// May be called repeatedly; an existing record is kept.
int _V_vpg_alloc_pginfo(vm86* p) {
  if (p->v_pginfo) return 0;
  auto* pg = static_cast<vm_pgctx*>(_vddi_getmem(p, sizeof(vm_pgctx), nullptr));
  if (!pg) return ENOMEM;
  *pg = vm_pgctx{};
  p->v_pginfo = pg;
  return 0;
}

vpg_context* _V_vpg_alloc_context(vm86*, u32 id, u32 base, u32 length) {
  auto* c = static_cast<vpg_context*>(_V_kmem_alloc(KMEM_MODULE_LIST, sizeof(vpg_context), KMEM_KIND_KERNEL));
  if (!c) return nullptr;
  c->ctx = nxe_alloc_context(base, length);
  if (!c->ctx) {
    _V_kmem_free(KMEM_MODULE_LIST, c, sizeof *c);
    return nullptr;
  }
  c->next = nullptr;
  c->id = id;
  c->aged = 0;
  return c;
}

void _V_vpg_release_context(vm86*, vpg_context* c, int kind) {
  // The mappings go while the context still exists.
  nxe_munmap(c->ctx, vpgspace[kind].base, vpgspace[kind].length);
  nxe_free_context(c->ctx);
  _V_kmem_free(KMEM_MODULE_LIST, c, sizeof *c);
}

// Kinds 0 and 2 ignore the id and answer with their active context. Null has two meanings: with
// *kind below VPG_KINDS a context can still be made, otherwise the address is in no range.
vpg_context* _V_vpg_find_context(vm86* p, u32 id, u32 linear, int* kind) {
  *kind = kind_of(linear);
  if (*kind == VPG_KINDS || !p->v_pginfo) return nullptr;
  vpg_context* active = p->v_pginfo->kinds[*kind];
  if (*kind == 0 || *kind == 2 || id == 0 || id == VPG_ALL_CONTEXTS) return active;
  for (vpg_context* c = active; c; c = c->next)
    if (c->id == id) return c;
  return nullptr;
}

int _V_map_winpg(vm86* p, u32 linear, u32 frame, u32 id, u32 protection) {
  if (linear >= VXL_IMAGE_VIEW) return EINVAL;
  if (!paging(p)) return EINVAL;
  const vm86_memimg& m = p->v_memimg;
  // A frame past guest memory gets the spare page, so a bad guest table entry cannot expose what
  // follows in the image.
  if (frame >= m.dos_size) {
    u32 spare = m.spare_off & ~(kPage - 1);
    if (_V_trace_bogus_maps)
      _V_debug_printf("Vexal: _V_map_winpg: Mapping for %x is bogus (%x), mapping to %x instead\n", linear, frame,
                      spare);
    frame = spare;
  }
  int prot = kMapRead;
  if (protection & kGuestWrite) prot |= VXL_PROT_WRITE;
  if (protection & kGuestUser) prot |= VXL_PROT_USER;
  ++_V_vpg_cnt_map_winpg;
  if ((prot & VXL_PROT_WRITE) && (p->vm86_mode & VM86MD_MODBIT)) _V_modbit_write_fault(p, linear, 1);
  int kind;
  vpg_context* c = _V_vpg_find_context(p, id, linear, &kind);
  if (!c) {
    if (kind == VPG_KINDS) return EINVAL;
    c = make_context(p, kind, id);
    if (!c) return ENOMEM;
    vpg_context** head = &p->v_pginfo->kinds[kind];
    // Mapping a page must not switch contexts, so a new one goes second and becomes active only on
    // an empty list.
    if (*head) push_front(&(*head)->next, c);
    else *head = c;
  }
  int err = 0;
  u32 source = VXL_IMAGE_VIEW + (frame & ~(kPage - 1));
  // The LDT cache hears of a writable mapping before it exists, so the descriptors of that page
  // stop being loadable before the guest can change them.
  if (p->v_ldtinfo) _V_mldt_page_mapped(p, linear, source, prot & VXL_PROT_WRITE);
  long at = nxe_mmap_like(c->ctx, source, linear & ~(kPage - 1), kPage, prot, VXL_MAP_SHARED_FIXED, &err);
  if (at == long(linear & ~(kPage - 1))) return 0;
  printk("Vexal: _V_map_winpg: mapping of %lx to %lx failed, prot = %x, err = %d\n", (unsigned long)linear,
         (unsigned long)source, protection, err);
  return err ? err : EFAULT;
}

// Splits the range at the kind borders: 0x2000 bytes at 0x3FF000 become one page of kind 0 and one
// of kind 1. Id 0 means the active contexts only. The end is 64-bit so it cannot wrap, and an
// error does not stop the rest from being unmapped.
int _V_vpg_context_unmap(vm86* p, u32 id, u32 linear, u32 bytes) {
  vm_pgctx* pg = p->v_pginfo;
  if (!pg) return 0;
  int first = 0;
  uint64_t end = uint64_t(linear) + bytes;
  for (int k = 0; k < VPG_KINDS; ++k) {
    uint64_t lo = vpgspace[k].base, hi = lo + vpgspace[k].length;
    if (end <= lo || linear >= hi) continue;
    u32 from = u32(linear > lo ? linear : lo);
    u32 length = u32((end < hi ? end : hi) - from);
    for (vpg_context* c = pg->kinds[k]; c; c = c->next) {
      bool named = id == VPG_ALL_CONTEXTS || (id == 0 ? c == pg->kinds[k] : c->id == id);
      if (named) note(&first, nxe_munmap(c->ctx, from, length));
      if (id == 0) break;
    }
  }
  return first;
}

int _V_unmap_winpg(vm86* p, u32 linear, int pages, u32 id) {
  // A negative count is accepted as nothing to do, while 0 is an error.
  if (pages < 0) return 0;
  uint64_t end = uint64_t(linear) + uint64_t(pages) * kPage;
  if (pages == 0 || end > VXL_IMAGE_VIEW) return EINVAL;
  return _V_vpg_context_unmap(p, id, linear, u32(end - linear));
}

int _V_flush_win_tlb(vm86* p, u32 id) {
  if (!paging(p)) return 0;
  ++_V_vpg_cnt_flush_win_tlb;
  return _V_unmap_winpg(p, 0, int(VXL_IMAGE_VIEW / kPage), id);
}

// Needs the page information record. This changes the list only; the processor uses the new
// context after _V_vpg_load_active.
int _V_vpg_set_active(vm86* p, int kind, u32 id) {
  vpg_context** head = &p->v_pginfo->kinds[kind];
  if (*head && (*head)->id == id) return 0;
  vpg_context* c = *head ? unlink_id(&(*head)->next, id) : nullptr;
  if (c) {
    // Forgets the idle mark, so that after its next turn as active the context again gets two full
    // ager passes.
    c->aged = 0;
  } else if (!(c = make_context(p, kind, id))) {
    return ENOMEM;
  }
  push_front(head, c);
  return 0;
}

int _V_vpg_init_context(vm86* p, u32 id) {
  vm_pgctx* pg = p->v_pginfo;
  for (int k = 0; k < VPG_KINDS; ++k) {
    vpg_context* c = make_context(p, k, id);
    if (c) {
      push_front(&pg->kinds[k], c);
      continue;
    }
    // Takes back the contexts this call pushed, which are still at the heads of their lists.
    for (int made = 0; made < k; ++made) {
      vpg_context* m = pg->kinds[made];
      pg->kinds[made] = m->next;
      _V_vpg_release_context(p, m, made);
    }
    return ENOMEM;
  }
  return 0;
}

int _V_vpg_load_active(vm86* p) { return _V_vpg_load_active_except(p, VPG_KINDS); }

int _V_vpg_load_active_except(vm86* p, int left_out) {
  // One place more than the kinds, for the process's own context, which is added last.
  nxe_context* set[VPG_KINDS + 1];
  int n = 0;
  for (int k = 0; k < VPG_KINDS; ++k)
    if (vpg_context* c = p->v_pginfo->kinds[k]; c && k != left_out) set[n++] = c->ctx;
  if (p->v_curctx) set[n++] = p->v_curctx;
  return nxe_load_context(set, n);
}

void _V_vpg_release_winvirt_contexts(vm86* p) {
  vm_pgctx* pg = p->v_pginfo;
  if (!pg) return;
  if (pg->flags & PGI_AGER_ARMED) _V_timeout_cancel(p, pg->ager_id);
  pg->flags &= ~u32(PGI_AGER_ARMED);
  _V_atomic_andl(&p->v_irbits, ~VI_AGER);
  // Loads the process's own context alone first, so that no context is freed while it is in use.
  if (p->v_curctx) nxe_load_context(&p->v_curctx, 1);
  for (int k = 0; k < VPG_KINDS; ++k) {
    while (vpg_context* c = pg->kinds[k]) {
      pg->kinds[k] = c->next;
      _V_vpg_release_context(p, c, k);
    }
  }
}

void _V_vpg_ager_tick(u32 session) {
  auto* p = reinterpret_cast<vm86*>(uintptr_t(session));
  if (!paging(p)) return;
  // The tick only leaves a request; _V_vpg_ager_process does the releasing.
  _V_atomic_orl(&p->v_irbits, VI_AGER);
  if (p->v_state <= VS_RUNNING && p->v_event) nxe_post_event(p->v_event);
}

void _V_vpg_ager_process(vm86* p) {
  vm_pgctx* pg = p->v_pginfo;
  if (!paging(p) || !(pg->flags & PGI_AGER_ARMED)) return;
  bool marked = false;
  for (int k = 0; k < VPG_KINDS; ++k) {
    if (!pg->kinds[k]) continue;
    // Starts behind the head, so the active context is never marked. The first pass marks a
    // context and the next releases it, which gives it between one and two periods of 120 seconds.
    for (vpg_context** at = &pg->kinds[k]->next; *at;) {
      vpg_context* c = *at;
      if (!c->aged) {
        c->aged = 1;
        marked = true;
        at = &c->next;
        continue;
      }
      *at = c->next;
      if (_V_vexaldebug) printk("<7>Vexal: inactive page context %x of kind %d released\n", c->id, k);
      _V_vpg_release_context(p, c, k);
    }
  }
  pg->flags &= ~u32(PGI_AGER_ARMED);
  // With nothing marked no inactive context is left, and the timer rests until make_context starts
  // it again.
  if (marked) arm_ager(p);
}

void _V_vpg_swap_reset() {
  g_hard_request_seen = false;
  _V_last_hard_request = 0;
}

int _V_nxe_swap(int priority) {
  if (!priority) return 0;
  LockHold hold(_V_vm_list_lock, LockHold::kPlain);
  u32 now = u32(jiffies);
  u32 mode = VMP_AGE;
  // Two requests less than 500 ticks apart ask for hard ageing: after one at 1000, one at 1400 is
  // hard and one at 1600 is not. The unsigned difference stays right when jiffies wraps.
  if (g_hard_request_seen && now - _V_last_hard_request < u32(_V_vpg_hard_age_freq)) mode |= VMP_AGE_HARD;
  _V_last_hard_request = now;
  g_hard_request_seen = true;
  for (nxe_vmp* r = nxe_vm_list; r; r = r->next) {
    _V_atomic_orl(&r->flags, mode);
    vm86* s = r->session;
    if (!s || s->v_state > VS_RUNNING) continue;
    _V_atomic_orl(&s->v_irbits, VI_MEM_PRESSURE);
    if (s->v_event) nxe_post_event(s->v_event);
  }
  return 0;
}

void _V_nxevm_age() { release_nxe_vmp(get_nxe_vmp()); }
