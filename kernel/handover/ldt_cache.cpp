// The guest LDT cache. Three entries hold guest LDTs mapped at their slots;
// the current one is the process's LDT, the others are listed most recently
// used first and released after 9000 idle ticks by the pending work that the
// release timer asks for.
//
// The processor reads the current LDT from the module's own copy: each guest
// descriptor is checked (present code or data of DPL 2 or 3 that ends below
// the image view, else made not present), and the process's own entries,
// which its SET_LDT_DSCR and MAKE_LDTDSCR placed after their own checks, are
// kept over the guest's. The guest writes its LDT at will: its pages are
// write-protected in every context, a writable mapping of one (or a write to
// it on the flat view) makes that page's descriptors not present until they
// are checked again, and the segment fault that a load of one of them takes
// checks them, protects the page again and runs the instruction again.
#include <hk/kernel.h>
#include <hk/mm.h>

#include "core/locks.h"
#include "core/timeouts.h"
#include "core/module.h"
#include "descriptors.h"
#include "ldt_cache.h"
#include "memory/guest_contexts.h"
#include "memory/guest_pagewalk.h"
#include "memory/guest_paging.h"
#include "memory/modbit.h"

namespace {

constexpr u32 kPage = 4096;
constexpr u32 kShadowOrder = 4;  // 64 KB: the largest LDT
constexpr u32 kDescBytes = 8;
constexpr u32 kPresent = 0x8000, kSegment = 0x1000, kDplShift = 13;  // in the high word
constexpr u32 kRelease = ~u32(0);
constexpr u32 kAllAliases = LDT_MAX_ALIASES + 1;  // more writable mappings than kept: protect everything again

vm_ldtinfo* info(vm86* p) { return p->v_ldtinfo; }
bool paging(const vm86* p) { return p->vm86_mode & VM86MD_PAGING; }
bool in_vm_process(vm86* p) { return nxe_check_vm86() && nxe_get_vm86p() == p; }

bool paddr_eq(const u32* a, const u32* b, u32 n) {
  for (u32 i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

bool same_ldt(const ldt_cache_entry* e, u32 size, u32 base, u32 pages, const u32* page) {
  return e->size == size && e->base == base && e->pages == pages && paddr_eq(e->page, page, pages);
}

void unlink(vm_ldtinfo* li, ldt_cache_entry* e) {
  (e->prev ? e->prev->next : li->head) = e->next;
  (e->next ? e->next->prev : li->tail) = e->prev;
  e->next = e->prev = nullptr;
}

void push_head(vm_ldtinfo* li, ldt_cache_entry* e) {
  e->prev = nullptr;
  e->next = li->head;
  (li->head ? li->head->prev : li->tail) = e;
  li->head = e;
}

bool listed(const vm_ldtinfo* li, const ldt_cache_entry* e) {
  for (const ldt_cache_entry* x = li->head; x; x = x->next)
    if (x == e) return true;
  return false;
}

u32 index_of(const vm_ldtinfo* li, const ldt_cache_entry* e) { return u32(e - li->entry); }

// Maps the entry's pages at its slot, a run of consecutive pages at a time.
int cache_bind(vm86* p, vm_ldtinfo* li, ldt_cache_entry* e) {
  e->map_addr = LDT_SLOT_BASE + index_of(li, e) * LDT_SLOT_BYTES;
  u32 at = e->map_addr;
  for (u32 i = 0; i < e->pages;) {
    u32 run = 1;
    while (i + run < e->pages && e->page[i + run] == e->page[i] + run * kPage) ++run;
    int err = 0;
    long got = _V_mmap(at, run * kPage, VXL_PROT_ALL, VXL_MAP_SHARED_FIXED, p->v_memimg.memfd,
                       e->page[i] - VXL_IMAGE_VIEW, &err);
    if (got != long(at)) {
      if (at > e->map_addr) _V_munmap(e->map_addr, at - e->map_addr);
      return LDT_MAP_FAILED;
    }
    at += run * kPage;
    i += run;
  }
  return 0;
}

void cache_release(vm86* p, vm_ldtinfo* li, ldt_cache_entry* e) {
  if (e->map_addr && in_vm_process(p)) _V_munmap(e->map_addr, e->pages * kPage);
  bool was_listed = e->size && listed(li, e);
  e->map_addr = 0;
  e->size = e->base = e->offset = e->pages = e->last_used = 0;
  if (was_listed) --li->count;
}

// Bytes [from, to) of the entry's LDT into out; a part that cannot be read is zero.
void read_ldt(const ldt_cache_entry* e, u32 from, u32 to, u8* out) {
  while (from < to) {
    u32 at = e->offset + from, k = at / kPage, in_page = at % kPage;
    u32 n = kPage - in_page < to - from ? kPage - in_page : to - from;
    if (copy_from_user(out, reinterpret_cast<const void*>(uintptr_t(e->page[k] + in_page)), n))
      for (u32 i = 0; i < n; ++i) out[i] = 0;
    out += n;
    from += n;
  }
}

// Descriptors [first, last] of the current entry read again and checked.
bool own(const vm_ldtinfo* li, u32 index) { return index < LDT_OWN_ENTRIES && (li->own_mask & (1u << index)); }

void check_range(vm_ldtinfo* li, u32 first, u32 last) {
  const ldt_cache_entry* e = li->current_entry;
  read_ldt(e, first * kDescBytes, (last + 1) * kDescBytes, reinterpret_cast<u8*>(li->shadow + first));
  for (u32 i = first; i <= last; ++i) li->shadow[i] = own(li, i) ? li->own[i] : _V_mldt_checked(li->shadow[i]);
}

u32 entries(const ldt_cache_entry* e) { return e->size / kDescBytes; }

// The descriptors with a byte in page k of the current entry.
void page_range(const ldt_cache_entry* e, u32 k, u32* first, u32* last) {
  u32 lo = k * kPage > e->offset ? k * kPage - e->offset : 0;
  u32 hi = (k + 1) * kPage - e->offset;
  if (hi > entries(e) * kDescBytes) hi = entries(e) * kDescBytes;
  *first = lo / kDescBytes;
  *last = hi ? (hi - 1) / kDescBytes : 0;
}

// The guest's pages of the current LDT: writes fault (protection 1) or go
// through (3). Under guest paging its linear range in every context, on the
// flat view the guest pages themselves.
void protect_pages(vm86* p, const ldt_cache_entry* e, int protection) {
  if (paging(p)) {
    _V_protect(p, e->base & ~(kPage - 1), e->pages * kPage, protection);
    return;
  }
  for (u32 k = 0; k < e->pages; ++k) _V_protect(p, e->page[k] - VXL_IMAGE_VIEW, kPage, protection);
}

void forget_writes(vm_ldtinfo* li) {
  li->stale = 0;
  li->alias_count = 0;
}

// The current entry's pages are no longer watched.
void unwatch(vm86* p, vm_ldtinfo* li) {
  if (li->current_entry && !paging(p) && in_vm_process(p))
    protect_pages(p, li->current_entry, VXL_PROT_READ | VXL_PROT_WRITE);
  forget_writes(li);
  p->vm86_mode &= ~VM86MD_LDT_WATCH;
}

int cache_unload(vm86* p, vm_ldtinfo* li) {
  unwatch(p, li);
  return in_vm_process(p) ? -nxe_set_private_ldt(nullptr, 0) : 0;
}

// The entry's checked copy becomes the processor's LDT and its pages are watched.
int cache_load(vm86* p, vm_ldtinfo* li, ldt_cache_entry* e) {
  if (!li->shadow) li->shadow = reinterpret_cast<nxe_desc*>(__get_free_pages(GFP_KERNEL, kShadowOrder));
  if (!li->shadow) return ENOMEM;
  li->current_entry = e;
  forget_writes(li);
  if (entries(e)) check_range(li, 0, entries(e) - 1);
  if (int err = -nxe_set_private_ldt(li->shadow, entries(e))) return err;
  protect_pages(p, e, VXL_PROT_READ);
  p->vm86_mode |= VM86MD_LDT_WATCH;
  return 0;
}

// The current entry back at the head of the list (count + 1).
void shelve_current(vm86* p, vm_ldtinfo* li) {
  ldt_cache_entry* e = li->current_entry;
  if (!e) return;
  unwatch(p, li);
  li->current_entry = nullptr;
  e->last_used = u32(jiffies);
  push_head(li, e);
  ++li->count;
}

void arm_timer(vm86* p, vm_ldtinfo* li) {
  LockHold hold(p->vxl_v_vm86lock, LockHold::kMasked);
  if (li->count && !(li->flags & (LDTI_RELEASE_DUE | LDTI_FREEING)) && !li->timer_id)
    li->timer_id = timeout(_V_mldt_timeout, p, s32(LDT_IDLE_TICKS));
}

// The translated pages of the guest range, which must end at the image view
// without wrapping and lie in guest memory.
int translate(vm86* p, u32 base, u32 size, u32* page, u32* pages) {
  if (uint64_t(base) + size > LDT_GUEST_TOP) return EFAULT;
  int n = _V_win_vir2phys(p, base, s32(size), page, LDT_MAX_PAGES);
  if (n <= 0) return EFAULT;
  for (int i = 0; i < n; ++i)
    if (page[i] < VXL_IMAGE_VIEW || page[i] - VXL_IMAGE_VIEW >= p->v_memimg.dos_size) return EFAULT;
  *pages = u32(n);
  return 0;
}

// A listed entry holding a mapping becomes current; when its load fails it
// stays listed and no LDT is loaded.
int take_current(vm86* p, vm_ldtinfo* li, ldt_cache_entry* e) {
  int err = cache_load(p, li, e);
  if (!err) return 0;
  li->current_entry = nullptr;
  push_head(li, e);
  ++li->count;
  cache_unload(p, li);
  return err;
}

int make_current(vm86* p, vm_ldtinfo* li, u32 base, u32 size) {
  u32 page[LDT_MAX_PAGES], pages = 0;
  if (int err = translate(p, base, size, page, &pages)) return err;
  ldt_cache_entry* e;
  if (ldt_cache_entry* c = li->current_entry; c && c->base == base) {
    if (same_ldt(c, size, base, pages, page)) return 0;
    cache_unload(p, li);
    li->current_entry = nullptr;
    cache_release(p, li, c);
    e = c;
  } else {
    shelve_current(p, li);
    for (ldt_cache_entry* x = li->head; x; x = x->next) {
      if (!x->size || !same_ldt(x, size, base, pages, page)) continue;
      unlink(li, x);
      --li->count;
      return take_current(p, li, x);
    }
    e = li->tail;
    if (e->size) cache_release(p, li, e);
    unlink(li, e);
  }
  e->size = size;
  e->base = base;
  e->offset = base & (kPage - 1);
  e->pages = pages;
  for (u32 i = 0; i < pages; ++i) e->page[i] = page[i];
  if (int err = cache_bind(p, li, e)) {
    // The entry is free again, last in line.
    e->map_addr = 0;
    cache_release(p, li, e);
    e->prev = li->tail;
    (li->tail ? li->tail->next : li->head) = e;
    li->tail = e;
    cache_unload(p, li);
    return err;
  }
  return take_current(p, li, e);
}

}  // namespace

nxe_desc _V_mldt_checked(const nxe_desc& d) {
  if (!(d.high & kPresent)) return d;
  bool empty;
  uint64_t reach = _V_dscr_reach(d, &empty);
  bool loadable = (d.high & kSegment) && ((d.high >> kDplShift) & 3) >= 2 && (empty || reach < LDT_GUEST_TOP);
  if (loadable) return d;
  return nxe_desc{d.low, d.high & ~kPresent};
}

int _V_mldt_alloc_ldtinfo(vm86* p) {
  auto* li = static_cast<vm_ldtinfo*>(_vddi_getmem(p, sizeof(vm_ldtinfo), _V_mldt_free_ldtinfo));
  if (!li) return 0;
  *li = vm_ldtinfo{};
  for (int i = 0; i < LDT_CACHE_ENTRIES; ++i) {
    li->entry[i].prev = i ? &li->entry[i - 1] : nullptr;
    li->entry[i].next = i + 1 < LDT_CACHE_ENTRIES ? &li->entry[i + 1] : nullptr;
  }
  li->head = &li->entry[0];
  li->tail = &li->entry[LDT_CACHE_ENTRIES - 1];
  p->v_ldtinfo = li;
  return 1;
}

void _V_mldt_release_all(vm86* p) {
  vm_ldtinfo* li = info(p);
  if (!li) return;
  cache_unload(p, li);
  shelve_current(p, li);
  for (ldt_cache_entry& e : li->entry)
    if (e.size) cache_release(p, li, &e);
}

void _V_mldt_free_ldtinfo(vm86* p, void*) {
  vm_ldtinfo* li = info(p);
  if (!li) return;
  {
    LockHold hold(p->vxl_v_vm86lock, LockHold::kMasked);
    li->flags |= LDTI_FREEING;
  }
  _V_mldt_release_all(p);
  if (li->timer_id) untimeout(li->timer_id);
  li->timer_id = 0;
  if (li->shadow) free_pages(reinterpret_cast<unsigned long>(li->shadow), kShadowOrder);
  li->shadow = nullptr;
  p->v_ldtinfo = nullptr;
}

void _V_mldt_timeout(void* session) {
  auto* p = static_cast<vm86*>(session);
  vm_ldtinfo* li = info(p);
  if (!li) return;
  bool suspended;
  {
    LockHold hold(p->vxl_v_vm86lock, LockHold::kMasked);
    li->flags |= LDTI_RELEASE_DUE;
    li->timer_id = 0;
    _V_atomic_orl(&p->v_irbits, VI_LDT_CLEANUP);
    suspended = p->v_irbits & VI_SUSPENDED;
  }
  if (suspended) _V_vxlcv_wakeup(p->v_suspend_cv);
}

void _V_mldt_cleanup(vm86* p) {
  vm_ldtinfo* li = info(p);
  if (!li) return;
  if (li->count) {
    u32 now = u32(jiffies);
    for (ldt_cache_entry* e = li->head; e; e = e->next)
      if (e->size && now - e->last_used > LDT_IDLE_TICKS) cache_release(p, li, e);
  }
  LockHold hold(p->vxl_v_vm86lock, LockHold::kMasked);
  li->flags &= ~u32(LDTI_RELEASE_DUE);
  if (li->count && !li->timer_id && !(li->flags & LDTI_FREEING))
    li->timer_id = timeout(_V_mldt_timeout, p, s32(LDT_IDLE_TICKS));
}

int _V_set_unix_ldt_dscr(vm86* p, u32 base, u32 limit) {
  if (_V_ldt_aflag <= 1) return EACCES;
  if (!p) return ESRCH;
  vm_ldtinfo* li = info(p);
  if (!li) return ESRCH;
  if (!in_vm_process(p)) return EPERM;
  int err = 0;
  if (base == kRelease) {
    _V_mldt_release_all(p);
  } else if (base == 0) {
    shelve_current(p, li);
    err = cache_unload(p, li);
  } else {
    err = make_current(p, li, base, (limit & 0xffff) + 1);
  }
  arm_timer(p, li);
  return err;
}

void _V_mldt_own_entry(vm86* p, u32 selector, const nxe_desc& d) {
  vm_ldtinfo* li = info(p);
  u32 index = selector >> 3;
  if (!li || index >= LDT_OWN_ENTRIES) return;
  li->own[index] = d;
  li->own_mask |= 1u << index;
  if (li->current_entry && li->shadow && index < entries(li->current_entry)) li->shadow[index] = d;
}

void _V_mldt_page_mapped(vm86* p, u32 linear, u32 source, bool writable) {
  vm_ldtinfo* li = info(p);
  const ldt_cache_entry* e = li ? li->current_entry : nullptr;
  if (!e || !writable) return;
  for (u32 k = 0; k < e->pages; ++k) {
    if (e->page[k] != (source & ~(kPage - 1))) continue;
    u32 first, last;
    page_range(e, k, &first, &last);
    // The process's own entries (the emulator's ring-1 segments) stay loadable.
    for (u32 i = first; i <= last && i < entries(e); ++i)
      if (!own(li, i)) li->shadow[i].high &= ~kPresent;
    li->stale |= 1u << k;
    u32 at = linear & ~(kPage - 1);
    bool known = false;
    for (u32 a = 0; a < li->alias_count && a < LDT_MAX_ALIASES; ++a) known |= li->alias[a] == at;
    if (!known && li->alias_count < LDT_MAX_ALIASES) li->alias[li->alias_count++] = at;
    else if (!known) li->alias_count = kAllAliases;
  }
}

void _V_mldt_rewatch(vm86* p) {
  vm_ldtinfo* li = info(p);
  if (!li || !li->current_entry) return;
  protect_pages(p, li->current_entry, VXL_PROT_READ);
  p->vm86_mode |= VM86MD_LDT_WATCH;
}

int _V_mldt_write_fault(vm86* p, u32 address) {
  vm_ldtinfo* li = info(p);
  const ldt_cache_entry* e = li ? li->current_entry : nullptr;
  if (!e || paging(p) || address >= VXL_IMAGE_VIEW) return 0;
  u32 source = VXL_IMAGE_VIEW + (address & ~(kPage - 1));
  for (u32 k = 0; k < e->pages; ++k) {
    if (e->page[k] != source) continue;
    _V_mldt_page_mapped(p, address, source, true);
    _V_protect(p, address & ~(kPage - 1), kPage, VXL_PROT_READ | VXL_PROT_WRITE);
    return 1;
  }
  return 0;
}

int _V_mldt_segment_fault(vm86* p, u32 error) {
  constexpr u32 kTableLdt = 0x4;
  vm_ldtinfo* li = info(p);
  const ldt_cache_entry* e = li ? li->current_entry : nullptr;
  if (!e || !li->stale || !(error & kTableLdt)) return 0;
  u32 index = (error & 0xffff) >> 3;
  if (index >= entries(e)) return 0;
  u32 k = (e->offset + index * kDescBytes) / kPage, k_end = (e->offset + index * kDescBytes + kDescBytes - 1) / kPage;
  if (!(li->stale & (1u << k)) && !(li->stale & (1u << k_end))) return 0;
  for (u32 page = 0; page < e->pages; ++page) {
    if (!(li->stale & (1u << page))) continue;
    u32 first, last;
    page_range(e, page, &first, &last);
    if (first < entries(e)) check_range(li, first, last < entries(e) ? last : entries(e) - 1);
  }
  if (li->alias_count > LDT_MAX_ALIASES && paging(p)) {
    _V_flush_win_tlb(p, VPG_ALL_CONTEXTS);
  } else {
    for (u32 a = 0; a < li->alias_count && a < LDT_MAX_ALIASES; ++a) _V_protect(p, li->alias[a], kPage, VXL_PROT_READ);
  }
  protect_pages(p, e, VXL_PROT_READ);
  forget_writes(li);
  return 1;
}
