// I/O permission bitmaps. A set bit makes the port trap; a port runs on the
// real hardware only when both the module and Windows leave it clear.
#include <cstddef>

#include <hk/kernel.h>
#include <hk/nxe.h>
#include <hk/uaccess.h>

#include "core/kmem.h"
#include "core/session_table.h"
#include "iobmap.h"
#include "memory/guest_copy.h"

namespace {

constexpr u32 kHardwareLast = 0x3ff;  // the TSS bitmap covers these ports only
constexpr u16 kBaseOff = 0xdfff;      // beyond the TSS limit: every port traps
constexpr u32 kNoWindowsMap = 0xffffffff;

// The size bits from the port's bit on, out of the little-endian word at port / 8.
bool any_set(u16 word, u32 port, u32 size) { return (word >> (port % 8)) & (0xff >> (8 - size)); }

// The hardware ports' part of the TSS bitmap; null when the base does not
// leave it inside the TSS (one a session before left switched off).
u8* tss_bitmap(vm86* p) {
  u16 base = (p->vm86_mode & VM86MD_IOBM_OFF) ? p->v_iobm_saved : p->v_tss->io_bitmap_base;
  if (base < offsetof(nxe_tss, io_bitmap) || base + kHardwareLast / 8 + 1 > sizeof(nxe_tss)) return nullptr;
  return reinterpret_cast<u8*>(p->v_tss) + base;
}

}  // namespace

int _V_allocVxlIobmap(vm86* p) {
  auto* map = static_cast<u8*>(_vddi_getmem(p, VXL_IOBMAP_BYTES, nullptr));
  if (!map) return 0;
  for (u32 i = 0; i < VXL_IOBMAP_BYTES; ++i) map[i] = i < 257 ? 0xff : 0;
  p->vxl_iobmap = map;
  p->vxl_iobmmax = VXL_IOBMMAX;
  return 1;
}

int _V_chk_vxliobmap(vm86* p, u32 port, u32 size) {
  if (!p->vxl_iobmap || port + size - 1 > p->vxl_iobmmax) return 1;
  const u8* at = p->vxl_iobmap + port / 8;
  return any_set(u16(at[0] | at[1] << 8), port, size);
}

int _V_chk_winiobmap(vm86* p, u32 port, u32 size) {
  if (p->win_iobmap == kNoWindowsMap) return 0;
  if (p->win_iobmap == 0) return 2;
  if (port + size - 1 > p->win_iobmmax) return 1;
  u16 word = 0xffff;
  if (_V_guest_copy_in(&word, p->win_iobmap + port / 8, 2)) word = 0xffff;
  return any_set(word, port, size);
}

int _V_vmiobmap(u32 first, u32 last, int action) {
  vm86* p = _V_caller_session();
  if (first > last || !p || !p->vxl_iobmap || (action != 0 && action != 1)) return 1;
  if (last > p->vxl_iobmmax) return 2;
  for (u32 port = first; port <= last; ++port) {
    u8 bit = u8(1 << (port % 8));
    p->vxl_iobmap[port / 8] = action ? u8(p->vxl_iobmap[port / 8] | bit) : u8(p->vxl_iobmap[port / 8] & ~bit);
  }
  return _V_vxlCoalesceIOBitMaps(p, first, last);
}

int _V_vxlGetBmapStart(vm86* p, u32 highest, u32* start) {
  if (!p->v_tss || highest > kHardwareLast || !tss_bitmap(p)) return -1;
  *start = u32(reinterpret_cast<uintptr_t>(tss_bitmap(p)));
  return 0;
}

int _V_vxlCoalesceIOBitMaps(vm86* p, u32 first, u32 last) {
  if (!p->v_tss) return 1;
  if (last > kHardwareLast) last = kHardwareLast;
  if (first > last || !p->vxl_iobmap) return 0;
  u8* hw = tss_bitmap(p);
  if (!hw) return 1;
  u32 lo = first / 8, hi = last / 8;
  if (p->win_iobmap == 0 || p->win_iobmap == kNoWindowsMap) {
    for (u32 i = lo; i <= hi; ++i) hw[i] = p->vxl_iobmap[i];
    return 0;
  }
  u32 total = p->win_iobmmax / 8 + 1;
  if (total > 128) total = 128;
  u32 avail = total > lo ? total - lo : 0;
  u8 win[128];
  if (avail && _V_guest_copy_in(win, p->win_iobmap + lo, avail)) avail = 0;
  for (u32 i = lo; i <= hi; ++i) hw[i] = i - lo < avail ? u8(p->vxl_iobmap[i] | win[i - lo]) : 0xff;
  return 0;
}

int _V_vxlDisableBmap(vm86* p) {
  if (!p->v_tss) return -1;
  if (p->vm86_mode & VM86MD_IOBM_OFF) return 0;
  p->v_iobm_saved = p->v_tss->io_bitmap_base;
  p->v_tss->io_bitmap_base = kBaseOff;
  p->vm86_mode |= VM86MD_IOBM_OFF;
  return 0;
}

int _V_vxlEnableBmap(vm86* p) {
  if (!p->v_tss) return -1;
  if (!(p->vm86_mode & VM86MD_IOBM_OFF)) return 0;
  p->v_tss->io_bitmap_base = p->v_iobm_saved;
  p->v_iobm_saved = 0;
  p->vm86_mode &= ~VM86MD_IOBM_OFF;
  return 0;
}

int _V_set_viobmap(vm86* p, u32 start, u32 end, u32 disable) {
  p->win_iobmap = start;
  p->win_iobmmax = u16((end - start) * 8 - 1);
  if (start != kNoWindowsMap && disable) {
    _V_vxlDisableBmap(p);
  } else {
    _V_vxlCoalesceIOBitMaps(p, 0, kHardwareLast);
    _V_vxlEnableBmap(p);
  }
  return 0;
}
