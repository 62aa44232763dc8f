// The page-context layer over the host's page services. Every present entry
// of a context's tables holds one page reference on the page its shadow slot
// names; unmapping, ageing and freeing give that reference back.
#include <hk/kernel.h>

#include "core/cpu_regs.h"
#include "core/kmem.h"
#include "core/locks.h"
#include "core/module.h"
#include "page_contexts.h"

// Gives a process page tables of its own, grouped in contexts, and puts them into or takes them
// out of its page directory. Enabling the layer puts a record for the process on this list, and
// the nxe_ calls find it again through the current task, so enabling comes first. Mapping a page
// fills a slot in a table made on demand; loading a context only copies directory entries, so
// switching leaves its pages alone. The list is walked and changed under _V_vm_list_lock. Mapping
// and unmapping in a context hold the in-use bit, and an ageing pass asked for runs when they
// release it.
nxe_vmp* nxe_vm_list;

namespace {

constexpr u32 kRegion = 0x400000;  // what one directory entry covers
constexpr u32 kPage = 4096;
constexpr uint64_t kUserTop = 0xC0000000u;
constexpr u32 kImageView = 0xB1000000u;
// On x86 a page is writable or open to user code only if the directory entry and the table entry
// both allow it. The directory entry grants everything, so each page's own entry decides.
constexpr u32 kPdeBits = 0x7;  // present, writable, user
constexpr u32 kPtePresent = 0x1, kPteWrite = 0x2, kPteUser = 0x4, kPteAccessed = 0x20;
constexpr int kProtWrite = 0x2, kProtUser = 0x8;
constexpr int kEntries = 1024;

u32* pagedir() { return static_cast<u32*>(nxe_get_pagedir()); }

// The calling process's record, looked up without marking it.
nxe_vmp* find_vmp() {
  LockHold hold(_V_vm_list_lock, LockHold::kPlain);
  for (nxe_vmp* r = nxe_vm_list; r; r = r->next)
    if (r->task == current) return r;
  return nullptr;
}

// The source is an image-view address, and the last argument is its offset in the view: 0xB1005000
// gives 0x5000.
void give_back(const nxe_vmp* record, u32 source, u32 entry) {
  nxe_remove_page_ref(source, entry, record->cookie, source - kImageView);
}

// Drops slot i of the table: its reference, entry and shadow slot.
void drop_entry(const nxe_vmp* record, vpt_rec* t, int i) {
  // The reference goes back first, since that needs the shadow address and the entry cleared
  // below. Callers check that the entry is present; otherwise count would fall below the real
  // number.
  give_back(record, t->shadow[i], t->table[i]);
  t->table[i] = 0;
  t->shadow[i] = 0;
  --t->count;
}

void free_record(vpt_rec* t) {
  free_page(reinterpret_cast<unsigned long>(t->table));
  free_page(reinterpret_cast<unsigned long>(t->shadow));
  _V_kmem_free(KMEM_MODULE_LIST, t, sizeof *t);
}

void unlink_record(vpt_rec** list, vpt_rec* t) {
  if (t->prev) t->prev->next = t->next; else *list = t->next;
  if (t->next) t->next->prev = t->prev;
}

bool unlink_context(nxe_vmp* record, nxe_context* c) {
  for (nxe_context** at = &record->contexts; *at; at = &(*at)->next) {
    if (*at != c) continue;
    *at = c->next;
    return true;
  }
  return false;
}

void unlink_loaded(nxe_vmp* record, nxe_context* c) {
  for (nxe_context** at = &record->loaded; *at; at = &(*at)->next_loaded) {
    if (*at != c) continue;
    *at = c->next_loaded;
    c->next_loaded = nullptr;
    return;
  }
}

// Does not flush the TLB: both callers do so once, after their last take_out.
void take_out(nxe_vmp* record, nxe_context* c) {
  if (u32* dir = pagedir()) _V_vpg_unload_context(dir, c);
  unlink_loaded(record, c);
  c->flags &= ~CTX_LOADED;
}

void free_context(nxe_vmp* record, nxe_context* c) {
  _V_vpg_process_page_tables(record, &c->tables, VPT_FREE, 0);
  kfree(c);
}

// The end is computed in 64 bits: base 0x80000000 with length 0x80000000 ends at 0x100000000 and
// is refused, where a 32-bit sum would wrap to 0 and pass. A range may end exactly at kUserTop.
bool aligned_range(u32 base, u32 length) {
  uint64_t end = uint64_t(base) + length;
  return base % kRegion == 0 && length % kRegion == 0 && base < kUserTop && end <= kUserTop;
}

}  // namespace

nxe_vmp* get_nxe_vmp() {
  LockHold hold(_V_vm_list_lock, LockHold::kPlain);
  for (nxe_vmp* r = nxe_vm_list; r; r = r->next) {
    if (r->task != current) continue;
    _V_atomic_orl(&r->flags, VMP_IN_USE);
    return r;
  }
  return nullptr;
}

void release_nxe_vmp(nxe_vmp* record) {
  if (!record) return;
  u32 flags = record->flags;
  // The pass runs with the in-use bit still set. The request bits are cleared before it, so a
  // request made during the pass stays for the next release.
  if (flags & VMP_AGE) {
    _V_atomic_andl(&record->flags, ~u32(VMP_AGE | VMP_AGE_HARD));
    _V_vpg_age_contexts(record, (flags & VMP_AGE_HARD) != 0);
  }
  _V_atomic_andl(&record->flags, ~u32(VMP_IN_USE));
}

void set_nxe_vmp(nxe_vmp* record) {
  LockHold hold(_V_vm_list_lock, LockHold::kPlain);
  if (!record) {
    for (nxe_vmp** at = &nxe_vm_list; *at; at = &(*at)->next) {
      if ((*at)->task != current) continue;
      *at = (*at)->next;
      return;
    }
    return;
  }
  record->task = current;
  record->next = nxe_vm_list;
  nxe_vm_list = record;
}

int within_global_context(u32 address, u32 length) {
  nxe_vmp* r = find_vmp();
  if (!r || !r->global) return 0;
  uint64_t end = uint64_t(address) + length;
  return address >= r->global->base && end <= uint64_t(r->global->base) + r->global->length;
}

nxe_context* do_alloc_context(u32 base, u32 length, int* error) {
  if (!aligned_range(base, length)) {
    *error = -EINVAL;
    return nullptr;
  }
  auto* c = static_cast<nxe_context*>(kmalloc(sizeof(nxe_context), GFP_KERNEL));
  if (!c) {
    *error = -ENOMEM;
    return nullptr;
  }
  *c = nxe_context{nullptr, nullptr, base, length, nullptr, 0};
  *error = 0;
  return c;
}

int nxe_enable_context_cookies(nxe_range* range, int count, int fd) {
  if (count != 1) return -EINVAL;
  if (find_vmp()) return -EBUSY;
  auto* r = static_cast<nxe_vmp*>(kmalloc(sizeof(nxe_vmp), GFP_KERNEL));
  if (!r) return -ENOMEM;
  *r = nxe_vmp{};
  r->cookie = nxe_get_file_cookie(fd);
  if (!r->cookie) {
    kfree(r);
    return -EBADF;
  }
  range->context = nullptr;
  int err = 0;
  nxe_context* global = do_alloc_context(range->base, range->length, &err);
  if (!global) {
    nxe_put_file_cookie(r->cookie);
    kfree(r);
    return err;
  }
  // The host's mappings outside the range go, because loading a context overwrites directory
  // entries without looking at them. For base 0xB1000000 and length 0x4000000 that is 0 to
  // 0xB1000000 and 0xB5000000 to 0xC0000000. This follows the last step that can return an error,
  // so a refused call leaves the address space as it was.
  uint64_t end = uint64_t(range->base) + range->length;
  if (range->base) munmap_k(0, range->base);
  if (end < kUserTop) munmap_k(u32(end), u32(kUserTop - end));
  r->global = r->contexts = global;
  r->session = static_cast<vm86*>(nxe_get_vm86p());
  r->last_age = u32(jiffies);
  set_nxe_vmp(r);
  range->context = global;
  return 0;
}

void nxe_disable_context_cookies() {
  nxe_vmp* r = find_vmp();
  if (!r) return;
  u32* dir = pagedir();
  for (nxe_context* c = r->loaded; c; c = c->next_loaded) {
    // The global range is mapped by the host, through mmap_k, so its directory entries are not
    // this layer's to clear.
    if (c == r->global) continue;
    if (dir) _V_vpg_unload_context(dir, c);
    c->flags &= ~CTX_LOADED;
  }
  r->loaded = nullptr;
  r->global = nullptr;
  // Off the list first: the memory-pressure hook never sees a record being freed.
  set_nxe_vmp(nullptr);
  while (nxe_context* c = r->contexts) {
    r->contexts = c->next;
    free_context(r, c);
  }
  // The cookie outlives the contexts because give_back passes it along with each page reference.
  nxe_put_file_cookie(r->cookie);
  kfree(r);
  _V_flushtlb();
}

nxe_context* nxe_alloc_context(u32 base, u32 length) {
  nxe_vmp* r = find_vmp();
  if (!r) return nullptr;
  int err;
  nxe_context* c = do_alloc_context(base, length, &err);
  if (!c) return nullptr;
  c->next = r->contexts;
  r->contexts = c;
  return c;
}

void nxe_free_context(nxe_context* c) {
  nxe_vmp* r = find_vmp();
  if (!r || !c || !unlink_context(r, c)) {
    printk("nxe_free_context: Attempt to free unknown context!\n");
    return;
  }
  // Only the context itself is freed here, as the host maps the global range. With r->global null,
  // later nxe_mmap and nxe_mmap_like calls are refused.
  if (c == r->global) {
    r->global = nullptr;
    if (c->flags & CTX_LOADED) unlink_loaded(r, c);
    kfree(c);
    return;
  }
  if (c->flags & CTX_LOADED) {
    printk("nxe_free_context: freeing LOADED context?\?!!");
    take_out(r, c);
    _V_flushtlb();
  }
  free_context(r, c);
}

int nxe_load_context(nxe_context* const* contexts, int count) {
  nxe_vmp* r = find_vmp();
  if (!r) return -EBUSY;
  for (int i = 0; i < count; ++i)
    if (contexts[i]) contexts[i]->flags |= CTX_MARKED;
  // Old contexts leave before new ones enter: if both cover the same region, clearing afterwards
  // would wipe the new entries. With A and B loaded and B and C asked for, A goes, B is not
  // touched and C comes in. take_out clears next_loaded, hence the saved next.
  for (nxe_context* c = r->loaded; c;) {
    nxe_context* next = c->next_loaded;
    if (!(c->flags & CTX_MARKED)) take_out(r, c);
    c = next;
  }
  u32* dir = pagedir();
  for (int i = 0; i < count; ++i) {
    nxe_context* c = contexts[i];
    // The flag also catches a context listed twice; linking it again could make the loaded list
    // point back at itself.
    if (!c || (c->flags & CTX_LOADED)) continue;
    if (dir) _V_vpg_load_context(dir, c);
    c->flags |= CTX_LOADED;
    c->next_loaded = r->loaded;
    r->loaded = c;
  }
  for (int i = 0; i < count; ++i)
    if (contexts[i]) contexts[i]->flags &= ~CTX_MARKED;
  _V_flushtlb();
  return 0;
}

long nxe_mmap(nxe_context*, u32 address, u32 length, int prot, int flags, int fd, u32 offset, int* error) {
  // The context argument plays no part: the address range alone decides.
  if (!within_global_context(address, length)) {
    printk("nxe_mmap: Use with non-global context no longer supported\n");
    *error = -EINVAL;
    return -1;
  }
  long at = mmap_k(address, length, prot | kProtUser, flags, fd, offset, error);
  // The host reports a positive number: the layer's errors are negative.
  if (at == -1 && *error > 0) *error = -*error;
  return at;
}

long nxe_mmap_like(nxe_context* c, u32 source, u32 linear, u32, int prot, int, int* error) {
  nxe_vmp* r = get_nxe_vmp();
  if (!r) {
    *error = -EBUSY;
    return -1;
  }
  vpt_rec* t = _V_vpg_findvpti(linear, c, VPTI_MAKE);
  // Only pages of the global range (the memory image's view) are mapped.
  bool inside = r->global && source >= r->global->base && source - r->global->base < r->global->length;
  // The new reference is taken before the slot is examined, and each branch below leaves exactly
  // one for the slot. On failure a table just made stays listed with count 0; an ageing pass would
  // free it.
  unsigned long phys = t && inside ? nxe_add_page_ref(source) : 0;
  if (!t || !(phys & 1)) {
    *error = t ? -EFAULT : -ENOMEM;
    release_nxe_vmp(r);
    return -1;
  }
  // Bits 12 to 21 choose the slot, the bits above them the table: 0x00403000 is slot 3 of the
  // table with index 1.
  int i = int((linear >> 12) & 0x3ff);
  if (!(t->table[i] & kPtePresent)) {
    ++t->count;
  } else if (t->shadow[i] == source) {
    // Mapped again (another protection): the page keeps its one reference.
    give_back(r, source, u32(phys));
  } else {
    // Another page into a present slot: the old one's reference goes first.
    give_back(r, t->shadow[i], t->table[i]);
  }
  t->shadow[i] = source;
  // The accessed bit is set from the start, so the first normal ageing pass only clears it and the
  // page is not dropped before the pass after that.
  u32 entry = (u32(phys) & ~0xfffu) | kPtePresent | kPteAccessed;
  if (prot & kProtWrite) entry |= kPteWrite;
  if (prot & kProtUser) entry |= kPteUser;
  t->table[i] = entry;
  if (c->flags & CTX_LOADED) _V_invlpg(linear);
  *error = 0;
  release_nxe_vmp(r);
  return long(linear);
}

int nxe_munmap(nxe_context* c, u32 address, u32 length) {
  if (address % kPage || length % kPage) return EINVAL;
  if (within_global_context(address, length)) return munmap_k(address, length);
  nxe_vmp* r = get_nxe_vmp();
  if (!r) return -EBUSY;
  uint64_t end = uint64_t(address) + length;
  // Works table by table: 0x3FF000 with length 0x2000 drops slot 1023 of table 0, then slot 0 of
  // table 1. VPTI_NEXT jumps over regions without a table, and a count of 0 ends a region early.
  // Emptied tables stay on the list.
  for (uint64_t at = address; at < end;) {
    vpt_rec* t = _V_vpg_findvpti(u32(at), c, VPTI_NEXT);
    if (!t) break;
    uint64_t region = uint64_t(t->index) * kRegion;
    if (region >= end) break;
    if (region > at) at = region;
    uint64_t region_end = region + kRegion;
    while (at < end && at < region_end) {
      if (!t->count) {
        at = region_end;
        break;
      }
      int i = int((at >> 12) & 0x3ff);
      if (t->table[i] & kPtePresent) drop_entry(r, t, i);
      at += kPage;
    }
  }
  if (c->flags & CTX_LOADED) {
    if (length == kPage) _V_invlpg(address);
    else _V_flushtlb();
  }
  release_nxe_vmp(r);
  return 0;
}

vpt_rec* _V_vpg_findvpti(u32 linear, nxe_context* c, int mode) {
  u16 index = u16(linear >> 22);
  vpt_rec* before = nullptr;
  vpt_rec* t = c->tables;
  // The list ascends by index, so the walk ends at the match or at the first later region, with
  // before as the place to insert.
  for (; t && t->index < index; t = t->next) before = t;
  if (t && t->index == index) return t;
  if (mode == VPTI_NEXT) return t;
  if (mode != VPTI_MAKE) return nullptr;
  auto* rec = static_cast<vpt_rec*>(_V_kmem_alloc(KMEM_MODULE_LIST, sizeof(vpt_rec), KMEM_KIND_KERNEL));
  auto* table = reinterpret_cast<u32*>(get_free_page(GFP_KERNEL));
  auto* shadow = reinterpret_cast<u32*>(get_free_page(GFP_KERNEL));
  long phys = table ? nxe_virt_to_phys(reinterpret_cast<unsigned long>(table)) : -1;
  // Nothing is linked until every piece is there, so a partial failure only has to free what was
  // obtained.
  if (!rec || !table || !shadow || phys == -1) {
    if (table) free_page(reinterpret_cast<unsigned long>(table));
    if (shadow) free_page(reinterpret_cast<unsigned long>(shadow));
    if (rec) _V_kmem_free(KMEM_MODULE_LIST, rec, sizeof *rec);
    printk("_V_vpg_findvpti: Page table allocation failure!!\n");
    return nullptr;
  }
  *rec = vpt_rec{t, before, index, 0, u32(phys) | kPdeBits, table, shadow};
  if (before) before->next = rec; else c->tables = rec;
  if (t) t->prev = rec;
  // Loading copied only the tables that existed then. One made afterwards must enter the directory
  // here, or the processor would not reach it before the next load.
  if (c->flags & CTX_LOADED) {
    if (u32* dir = pagedir()) dir[index] = rec->pde;
    _V_flushtlb();
  }
  return rec;
}

int _V_vpg_process_page_tables(nxe_vmp* record, vpt_rec** list, int mode, int loaded) {
  int freed = 0;
  u32* dir = loaded ? pagedir() : nullptr;
  for (vpt_rec* t = *list; t;) {
    vpt_rec* next = t->next;
    // The count is copied because drop_entry lowers it. The scan stops once that many present
    // entries were seen.
    for (int i = 0, seen = 0, present = t->count; i < kEntries && seen < present; ++i) {
      if (!(t->table[i] & kPtePresent)) continue;
      ++seen;
      // A page used since the last pass is spared once. Of three entries with one accessed, the
      // first pass drops two; if the third stays unused, the next pass drops it with the record
      // and answers 1 + 2 = 3.
      if (mode == VPT_AGE && (t->table[i] & kPteAccessed)) {
        t->table[i] &= ~kPteAccessed;
        continue;
      }
      drop_entry(record, t, i);
      ++freed;
    }
    if (mode == VPT_FREE || t->count == 0) {
      // The directory entry goes before the table is freed, or the processor could walk a page
      // that has been given to another owner.
      if (dir) dir[t->index] = 0;
      unlink_record(list, t);
      free_record(t);
      freed += 2;
    }
    t = next;
  }
  return freed;
}

void _V_vpg_age_contexts(nxe_vmp* record, int hard) {
  int dropped = 0;
  for (nxe_context* c = record->contexts; c; c = c->next)
    if (c->tables)
      dropped += _V_vpg_process_page_tables(record, &c->tables, hard ? VPT_DROP : VPT_AGE,
                                            (c->flags & CTX_LOADED) != 0);
  record->last_age = u32(jiffies);
  // The processor sets an accessed bit when it loads a translation. Without the flush, a page used
  // through a cached one would look idle to the next pass.
  _V_flushtlb();
  if (_V_vexaldebug)
    printk("<7>Vexal: page contexts aged%s: %d pages and tables dropped\n", hard ? " hard" : "", dropped);
}

void _V_vpg_load_context(u32* dir, nxe_context* c) {
  for (vpt_rec* t = c->tables; t; t = t->next) dir[t->index] = t->pde;
}

void _V_vpg_unload_context(u32* dir, nxe_context* c) {
  for (vpt_rec* t = c->tables; t; t = t->next) dir[t->index] = 0;
}
