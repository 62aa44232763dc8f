// Resource bitmaps: bit n is bit n%8 of byte n/8; a set bit is taken.
#include <cstring>

#include <hk/kernel.h>

#include "bitmaps.h"
#include "locks.h"

namespace {

// Tracks which host ports, vectors and memory units are taken, in three bitmaps that share one set
// of routines. The public allocate and free calls go through alloc and release, which hold the
// map's own lock around the unlocked check, set and clear routines. _V_vmrsrc_init empties the
// maps and then reserves the host's share through those same calls, so it needs the global locks
// to exist and must run before any other reservation, which it would wipe out.
u8 _V_portmapb[129];
u8 _V_vectmapb[13];
u8 _V_memiomapb[32];

// The entries first..last that lie inside the map; false when none do.
bool clip(const vxl_bmap* map, u32 first, u32* last) {
  // An inverted range or one starting past the end is refused, while one that only runs over the
  // end is cut: ports 1000..1100 become 1000..1023.
  if (first > *last || first >= map->entries) return false;
  if (*last >= map->entries) *last = map->entries - 1;
  return true;
}

int alloc(vxl_bmap* map, vxllock* lock, u32 first, u32 last) {
  // Check and mark share one lock hold, so two callers cannot both get the same entry. One taken
  // entry refuses the whole range, with nothing marked.
  LockHold hold(lock, LockHold::kMasked);
  if (_V_chkbmap(map, first, last)) return 0;
  _V_setbmap(map, first, last);
  return 1;
}

int release(vxl_bmap* map, vxllock* lock, u32 first, u32 last) {
  LockHold hold(lock, LockHold::kMasked);
  _V_clrbmap(map, first, last);
  return 1;
}

}  // namespace

vxl_bmap _V_portmap = {_V_portmapb, 1024};
vxl_bmap _V_vectmap = {_V_vectmapb, 100};
vxl_bmap _V_memio_map = {_V_memiomapb, 255};

void _V_setbmap(vxl_bmap* map, u32 first, u32 last) {
  if (!clip(map, first, &last)) return;
  // Entry 14 is bit 6 of byte 1.
  for (u32 n = first; n <= last; ++n) map->bits[n / 8] |= u8(1u << (n % 8));
}

void _V_clrbmap(vxl_bmap* map, u32 first, u32 last) {
  if (!clip(map, first, &last)) return;
  for (u32 n = first; n <= last; ++n) map->bits[n / 8] &= u8(~(1u << (n % 8)));
}

int _V_chkbmap(const vxl_bmap* map, u32 first, u32 last) {
  // A range wholly outside the map has nothing to conflict with and counts as free.
  if (!clip(map, first, &last)) return 0;
  for (u32 n = first; n <= last; ++n)
    if (map->bits[n / 8] & (1u << (n % 8))) return 1;
  return 0;
}

int _V_port_alloc(u32 first, u32 last) { return alloc(&_V_portmap, _V_portlock, first, last); }
int _V_vectalloc(u32 first, u32 last) { return alloc(&_V_vectmap, _V_vectlock, first, last); }
int _V_memio_alloc(u32 first, u32 last) { return alloc(&_V_memio_map, _V_memio_lock, first, last); }
int _V_port_free(u32 first, u32 last) { return release(&_V_portmap, _V_portlock, first, last); }
int _V_vectfree(u32 first, u32 last) { return release(&_V_vectmap, _V_vectlock, first, last); }
int _V_memio_free(u32 first, u32 last) { return release(&_V_memio_map, _V_memio_lock, first, last); }

int _V_vmrsrc_init() {
  std::memset(_V_portmapb, 0, sizeof _V_portmapb);
  std::memset(_V_vectmapb, 0, sizeof _V_vectmapb);
  std::memset(_V_memiomapb, 0, sizeof _V_memiomapb);
  static const struct {
    int (*alloc)(u32, u32);
    u32 first, last;
  } host_owned[] = {
      {_V_vectalloc, 1, 1},       {_V_vectalloc, 8, 8},       {_V_vectalloc, 14, 14},
      {_V_port_alloc, 0x00, 0x1f}, {_V_port_alloc, 0x20, 0x3f}, {_V_port_alloc, 0x70, 0x7f},
      {_V_port_alloc, 0x80, 0x9f}, {_V_port_alloc, 0xc0, 0xdf}, {_V_port_alloc, 0xf0, 0xff},
      {_V_port_alloc, 0x1f0, 0x1f8}, {_V_memio_alloc, 0, 127},
  };
  int r = 0;
  for (const auto& h : host_owned) r = h.alloc(h.first, h.last);
  return r;
}
