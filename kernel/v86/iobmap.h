// The session's I/O permission bitmaps: the module's, the one Windows keeps
// for its virtual machines, and their combination in the private TSS.
#pragma once

#include <hk/types.h>

#include "core/session.h"

constexpr u32 VXL_IOBMAP_BYTES = 261;
constexpr u16 VXL_IOBMMAX = 0x800;
constexpr u32 VM86MD_IOBM_OFF = 0x10;  // the hardware bitmap is switched off

int _V_allocVxlIobmap(vm86* vm86p);
int _V_chk_vxliobmap(vm86* vm86p, u32 port, u32 size);
int _V_chk_winiobmap(vm86* vm86p, u32 port, u32 size);
int _V_vmiobmap(u32 first, u32 last, int action);
int _V_vxlGetBmapStart(vm86* vm86p, u32 highest, u32* start);
int _V_vxlCoalesceIOBitMaps(vm86* vm86p, u32 first, u32 last);
int _V_vxlDisableBmap(vm86* vm86p);
int _V_vxlEnableBmap(vm86* vm86p);
// SET_VIOBMAP: the guest TSS's bitmap from start to end; disable switches the hardware bitmap off.
int _V_set_viobmap(vm86* vm86p, u32 start, u32 end, u32 disable);
