// Board memory is the expanded-memory area of the memory image; a window is
// mapped twice, in the guest's view (or left to the guest's tables while it
// pages) and in the image view.
#include <hk/kernel.h>

#include "ems_pages.h"
#include "guest_contexts.h"
#include "guest_paging.h"

namespace {

// Maps the window's view at address from the image; false when it lands elsewhere.
bool map_window(const vm86* p, u32 address, u32 source) {
  int err = 0;
  return _V_mmap(address, EMS_WINDOW_BYTES, VXL_PROT_ALL, VXL_MAP_SHARED_FIXED, p->v_memimg.memfd, source, &err) ==
         long(address);
}

u32 source_of(const vm86* p, u16 page) {
  return page == EMS_NO_PAGE ? p->v_memimg.emsgap_off : p->v_memimg.ems_off + u32(page) * EMS_WINDOW_BYTES;
}

}  // namespace

int _V_alloc_ems(u32*, u32 pages) {
  auto* p = static_cast<vm86*>(nxe_get_vm86p());
  if (!p) return ESRCH;
  return uint64_t(pages) * EMS_WINDOW_BYTES == p->v_memimg.ems_size ? 0 : EINVAL;
}

int _V_pagemap(vm86* p, vems* board, u32 entry, u16 page) {
  // Windows lie in the first megabyte, so both views stay where guest memory is.
  if (!p || !board || entry >= EMS_WINDOWS) return 0;
  if (page != EMS_NO_PAGE && page > board->last_page) return 0;
  u32 source = source_of(p, page), guest = entry * EMS_WINDOW_BYTES;
  bool failed = false;
  if (!(p->vm86_mode & VM86MD_PAGING)) {
    failed = !map_window(p, guest, source);
  } else {
    _V_flush_win_tlb(p, 0);  // the guest's tables reach the window through the image view
  }
  if (!map_window(p, VXL_IMAGE_VIEW + guest, source)) failed = true;
  if (failed) return 0;
  if (!_V_vpg_alloc_pginfo(p)) p->v_pginfo->ems = board;
  return 1;
}

int _V_ems_remap(vm86* p) {
  const vems* board = p->v_pginfo ? p->v_pginfo->ems : nullptr;
  if (!board) return 0;
  for (u32 e = 0; e < EMS_WINDOWS; ++e)
    if (board->pagemap[e] != EMS_NO_PAGE && !map_window(p, e * EMS_WINDOW_BYTES, source_of(p, board->pagemap[e])))
      return EFAULT;
  return 0;
}
