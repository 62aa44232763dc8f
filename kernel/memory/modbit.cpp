// Tracked ranges: their pages are made read-only, the first write to a page
// faults and records it and makes the page writable again; a check reports
// the written pages and may re-arm them.
#include <hk/kernel.h>

#include "guest_contexts.h"
#include "modbit.h"

namespace {

constexpr u32 kPage = 4096;

u32& slot(vm86* p, int i) { return i == MODBIT_LOWMOD ? p->v_lowmod : p->v_winmod; }
modbit_rec* record_in(vm86* p, int i) { return reinterpret_cast<modbit_rec*>(uintptr_t(slot(p, i))); }

bool holds(const modbit_rec* r, u32 address) { return r && address >= r->start && address - r->start < r->length; }

vm86* caller_session() { return static_cast<vm86*>(nxe_get_vm86p()); }

}  // namespace

int _V_protect(vm86* p, u32 start, u32 length, int protection) {
  bool write = protection & VXL_PROT_WRITE;
  if (!(p->vm86_mode & VM86MD_PAGING)) {
    // The flat view stays executable and ring 3's.
    return -mprotect_k(start, length, write ? VXL_PROT_ALL : VXL_PROT_ALL & ~VXL_PROT_WRITE);
  }
  // The next access faults and maps the page again, and a writable mapping records the write.
  if (!write) return _V_unmap_winpg(p, start, int(length / kPage), VPG_ALL_CONTEXTS);
  return 0;
}

modbit_rec* _V_modbit_track_in(vm86* p, int i, u32 start, u32 length) {
  if (!p || slot(p, i) || length == 0 || length > MODBIT_MAX_PAGES * kPage) return nullptr;
  auto* r = static_cast<modbit_rec*>(kmalloc(sizeof(modbit_rec), GFP_KERNEL));
  if (!r) return nullptr;
  *r = modbit_rec{start, length, 0};
  slot(p, i) = u32(uintptr_t(r));
  _V_protect(p, start, length, VXL_PROT_READ);
  p->vm86_mode |= VM86MD_MODBIT;
  return r;
}

void _V_modbit_cancel_in(vm86* p, modbit_rec* r, u32 start, u32 length) {
  if (!p || !r) return;
  int i = record_in(p, MODBIT_LOWMOD) == r ? MODBIT_LOWMOD : record_in(p, MODBIT_WINMOD) == r ? MODBIT_WINMOD : -1;
  if (i < 0) return;
  _V_protect(p, start, length, VXL_PROT_READ | VXL_PROT_WRITE);
  kfree(r);
  slot(p, i) = 0;
  if (!slot(p, 1 - i)) p->vm86_mode &= ~VM86MD_MODBIT;
}

void _V_modbit_check_in(vm86* p, modbit_rec* r, u32 start, u32 length, u32* mask, int reset) {
  u32 n = length / kPage;
  // The n lowest bits; 32 pages fill the word.
  uint64_t wide = n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1;
  u32 m = u32(wide);
  bool inside = r && start >= r->start && uint64_t(start) + length <= uint64_t(r->start) + r->length;
  if (!inside) {
    *mask &= ~m;  // nothing written there
    return;
  }
  u32 first = (start - r->start) / kPage;
  *mask = (*mask & ~m) | ((r->written >> first) & m);
  if (!reset) return;
  r->written &= ~u32(wide << first);
  if (p) _V_protect(p, start, length, VXL_PROT_READ);
}

modbit_rec* nxe_modbit_track(u32 start, u32 length) {
  vm86* p = caller_session();
  if (!p) return nullptr;
  int i = !p->v_lowmod ? MODBIT_LOWMOD : MODBIT_WINMOD;
  return _V_modbit_track_in(p, i, start, length);
}

void nxe_modbit_cancel(modbit_rec* r, u32 start, u32 length) {
  _V_modbit_cancel_in(caller_session(), r, start, length);
}

void nxe_modbit_check(modbit_rec* r, u32 start, u32 length, u32* mask, int reset) {
  _V_modbit_check_in(caller_session(), r, start, length, mask, reset);
}

modbit_rec* _V_find_modbit_range(vm86* p, u32 address) {
  for (int i = MODBIT_LOWMOD; i <= MODBIT_WINMOD; ++i)
    if (holds(record_in(p, i), address)) return record_in(p, i);
  return nullptr;
}

void _V_modbit_write_fault(vm86* p, u32 address, int mapping) {
  modbit_rec* r = _V_find_modbit_range(p, address);
  if (!r) return;
  u32 bit = 1u << ((address - r->start) / kPage);
  if (r->written & bit) return;
  if (!mapping) _V_protect(p, address & ~(kPage - 1), kPage, VXL_PROT_READ | VXL_PROT_WRITE);
  r->written |= bit;
}
