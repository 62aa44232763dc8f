// Module-wide allocation bitmaps of host ports, vectors and memory-I/O units.
#pragma once

#include <hk/types.h>

struct vxl_bmap {
  u8* bits;
  u32 entries;
};
static_assert(sizeof(vxl_bmap) == 8, "bitmap");

extern vxl_bmap _V_portmap;
extern vxl_bmap _V_vectmap;
extern vxl_bmap _V_memio_map;

void _V_setbmap(vxl_bmap* map, u32 first, u32 last);
void _V_clrbmap(vxl_bmap* map, u32 first, u32 last);
int _V_chkbmap(const vxl_bmap* map, u32 first, u32 last);

int _V_port_alloc(u32 first, u32 last);
int _V_vectalloc(u32 first, u32 last);
int _V_memio_alloc(u32 first, u32 last);
int _V_port_free(u32 first, u32 last);
int _V_vectfree(u32 first, u32 last);
int _V_memio_free(u32 first, u32 last);

// Marks what the host itself owns; answers the last reservation's result.
int _V_vmrsrc_init();
